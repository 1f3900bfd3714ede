// The engine's object model "FHModel" and the relationship accessors of the record classes.
#include "model/FHEngineModel.h"

#include "fhapi/FHEvent.h"
#include "fhapi/FHImage.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHReminder.h"
#include "fhapi/FHResource.h"
#include "fhapi/FHService.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHShare.h"
#include "fhapi/FHTask.h"
#include "fhapi/FHTaskList.h"
#include "fhapi/FHUser.h"

namespace {

using Kind = FHPropertyDescription::Kind;
using Type = FHAttributeType;

FHEntitySpec::Property attr(const char* name, Type type, bool indexed = false) {
  return FHEntitySpec::Property::attribute(name, type, indexed);
}

FHEntitySpec::Property rel(const char* name, Kind kind, const char* destination,
                           const char* inverse, bool indexed = false, bool keepsKey = true) {
  return FHEntitySpec::Property::relationship(name, kind, destination, inverse, indexed, keepsKey);
}

// The bookkeeping attributes of every synchronised entity.
std::vector<FHEntitySpec::Property> commonAttributes(bool changeTracked) {
  std::vector<FHEntitySpec::Property> out = {
      attr("remoteID", Type::String, true), attr("clientID", Type::String, true),
      attr("createdAt", Type::Date),        attr("updatedAt", Type::Date),
      attr("deletedAt", Type::Date),        attr("syncStateInt", Type::Integer16, true),
  };
  if (changeTracked) out.push_back(attr("changesData", Type::Transformable));
  return out;
}

template <class T>
FHRecordFactory factory() {
  return [] { return std::static_pointer_cast<FHStoredObject>(std::make_shared<T>()); };
}

}  // namespace

// The current model version. Raise it with every change of entities or stored properties;
// stores of older versions are migrated in place when they open.
static constexpr int kFHModelVersion = 1;

std::shared_ptr<const FHManagedObjectModel> FHEngineModel() {
  static const std::shared_ptr<const FHManagedObjectModel> model = [] {
    std::vector<FHEntitySpec> entities;
    {
      FHEntitySpec e;
      e.name = "Resource";
      e.number = 4;
      e.abstract = true;
      e.properties = commonAttributes(true);
      e.properties.insert(e.properties.end(),
                          {
                              attr("title", Type::String),
                              attr("orderIndexDouble", Type::Double),
                              attr("createdBy", Type::String),
                              rel("creator", Kind::ToOne, "User", "createdResources"),
                              rel("shares", Kind::ToMany, "Share", "resource"),
                          });
      entities.push_back(std::move(e));
    }
    {
      FHEntitySpec e;
      e.name = "Task";
      e.number = 5;
      e.superentity = "Resource";
      e.factory = factory<FHTask>();
      e.properties = {
          attr("dueDate", Type::Date),
          attr("completedAt", Type::Date),
          attr("starred", Type::Boolean),
          attr("note", Type::String),
          attr("recurrenceTypeInt", Type::Integer16),
          attr("recurrenceCountInt", Type::Integer16),
          rel("taskList", Kind::ToOne, "TaskList", "tasks", true),
          rel("parentTask", Kind::ToOne, "Task", "subTasks", true),
          rel("subTasks", Kind::ToMany, "Task", "parentTask"),
          rel("reminders", Kind::ToMany, "Reminder", "task"),
          rel("owner", Kind::ToOne, "User", "tasks"),
          rel("assignee", Kind::ToOne, "User", "assignedTasks"),
      };
      // The smart lists read open top-level tasks by due day and by list position.
      const char* open =
          "Z_ENT = 5 AND completedAt IS NULL AND parentTask IS NULL AND deletedAt IS NULL";
      // The smart lists read open top-level tasks only. A list that selects a few of them
      // (starred, assigned to someone) needs an index of its own: through the due-date one
      // SQLite would visit every open task.
      e.indexes = {{"Resource_openTasks_dueDate", {"dueDate"}, open},
                   {"Resource_openTasks_taskList", {"taskList", "orderIndexDouble"}, open},
                   {"Resource_openTasks_starred", {"starred"}, open},
                   {"Resource_openTasks_assignee", {"assignee"}, open}};
      entities.push_back(std::move(e));
    }
    {
      FHEntitySpec e;
      e.name = "TaskList";
      e.number = 6;
      e.superentity = "Resource";
      e.factory = factory<FHTaskList>();
      e.properties = {
          attr("prePopulated", Type::Boolean),
          attr("hasSyncedTasks", Type::Boolean),
          attr("hasSyncedShares", Type::Boolean),
          rel("owner", Kind::ToOne, "User", "taskLists"),
          rel("tasks", Kind::ToMany, "Task", "taskList"),
      };
      entities.push_back(std::move(e));
    }
    {
      FHEntitySpec e;
      e.name = "Reminder";
      e.number = 3;
      e.factory = factory<FHReminder>();
      e.properties = commonAttributes(true);
      e.properties.insert(e.properties.end(),
                          {
                              attr("date", Type::Date),
                              rel("task", Kind::ToOne, "Task", "reminders", true),
                              rel("owner", Kind::ToOne, "User", "reminders"),
                          });
      entities.push_back(std::move(e));
    }
    {
      FHEntitySpec e;
      e.name = "User";
      e.number = 10;
      e.factory = factory<FHUser>();
      e.properties = commonAttributes(false);
      e.properties.insert(e.properties.end(),
                          {
                              attr("name", Type::String),
                              attr("email", Type::String),
                              attr("emailConfirmed", Type::Boolean),
                              attr("facebookID", Type::String),
                              attr("providerID", Type::String),
                              attr("providerType", Type::String),
                              attr("authToken", Type::String),
                              attr("avatar", Type::String),
                              attr("me", Type::Boolean),
                              attr("registered", Type::Boolean),
                              rel("picture", Kind::ToOne, "Image", "pictureOf", false, false),
                              rel("settings", Kind::ToOne, "Settings", "owner", false, false),
                              rel("taskLists", Kind::ToMany, "TaskList", "owner"),
                              rel("tasks", Kind::ToMany, "Task", "owner"),
                              rel("assignedTasks", Kind::ToMany, "Task", "assignee"),
                              rel("createdResources", Kind::ToMany, "Resource", "creator"),
                              rel("reminders", Kind::ToMany, "Reminder", "owner"),
                              rel("ownedShares", Kind::ToMany, "Share", "owner"),
                              rel("receivedShares", Kind::ToMany, "Share", "recipient"),
                              rel("services", Kind::ToMany, "Service", "owner"),
                              rel("triggeredEvents", Kind::ToMany, "Event", "triggeredBy"),
                          });
      entities.push_back(std::move(e));
    }
    {
      FHEntitySpec e;
      e.name = "Share";
      e.number = 9;
      e.factory = factory<FHShare>();
      e.properties = commonAttributes(false);
      e.properties.insert(e.properties.end(),
                          {
                              attr("acceptedAt", Type::Date),
                              attr("resourceID", Type::String, true),
                              attr("resourceType", Type::String),
                              attr("minisiteURL", Type::String),
                              rel("owner", Kind::ToOne, "User", "ownedShares"),
                              rel("recipient", Kind::ToOne, "User", "receivedShares"),
                              rel("resource", Kind::ToOne, "Resource", "shares", true),
                              rel("events", Kind::ToMany, "Event", "share"),
                          });
      entities.push_back(std::move(e));
    }
    {
      FHEntitySpec e;
      e.name = "Service";
      e.number = 7;
      e.factory = factory<FHService>();
      e.properties = commonAttributes(false);
      e.properties.insert(e.properties.end(), {
                                                  attr("providerID", Type::String),
                                                  attr("providerType", Type::String),
                                                  attr("userName", Type::String),
                                                  attr("userID", Type::String),
                                                  attr("accessToken", Type::String),
                                                  rel("owner", Kind::ToOne, "User", "services"),
                                              });
      entities.push_back(std::move(e));
    }
    {
      FHEntitySpec e;
      e.name = "Settings";
      e.number = 8;
      e.factory = factory<FHSettings>();
      e.properties = commonAttributes(true);
      e.properties.insert(e.properties.end(), {
                                                  attr("settingsData", Type::Transformable),
                                                  rel("owner", Kind::ToOne, "User", "settings"),
                                              });
      entities.push_back(std::move(e));
    }
    {
      FHEntitySpec e;
      e.name = "Event";
      e.number = 1;
      e.factory = factory<FHEvent>();
      e.properties = commonAttributes(true);
      e.properties.insert(e.properties.end(),
                          {
                              attr("message", Type::String),
                              attr("links", Type::Transformable),
                              attr("trigger", Type::String),
                              attr("resourceType", Type::String),
                              attr("dataData", Type::Transformable),
                              attr("readBool", Type::Boolean),
                              attr("notifyBool", Type::Boolean),
                              attr("systemBool", Type::Boolean),
                              attr("orderIndexDouble", Type::Double),
                              attr("attributedStringCache", Type::Transformable),
                              attr("attributedStringHeightCache", Type::Transformable),
                              rel("share", Kind::ToOne, "Share", "events", true),
                              rel("triggeredBy", Kind::ToOne, "User", "triggeredEvents"),
                          });
      entities.push_back(std::move(e));
    }
    {
      FHEntitySpec e;
      e.name = "Image";
      e.number = 2;
      e.factory = factory<FHImage>();
      e.properties = {
          attr("imageData", Type::Binary),
          attr("imageURL", Type::String),
          attr("syncStateInt", Type::Integer16),
          rel("pictureOf", Kind::ToOne, "User", "picture"),
      };
      entities.push_back(std::move(e));
    }
    return FHManagedObjectModel::modelWithEntities(std::move(entities), kFHModelVersion);
  }();
  return model;
}

std::shared_ptr<FHUser> FHResource::creator() const {
  return std::dynamic_pointer_cast<FHUser>(relatedObjectForKey("creator"));
}
void FHResource::setCreator(const std::shared_ptr<FHUser>& v) {
  setRelatedObjectForKey(v, "creator");
}
std::vector<std::shared_ptr<FHShare>> FHResource::shares() const {
  return FHMutableRelationship<FHShare>(const_cast<FHResource*>(this), "shares").items();
}
const std::optional<std::map<std::string, std::string>>&
FHResource::remoteToLocalAttributeMapping() {
  static const std::optional<std::map<std::string, std::string>> map =
      std::map<std::string, std::string>{
          {"id", "remoteID"},          {"local_identifier", "clientID"},
          {"created_at", "createdAt"}, {"updated_at", "updatedAt"},
          {"deleted_at", "deletedAt"}, {"position", "orderIndexDouble"},
          {"title", "title"},
      };
  return map;
}

std::shared_ptr<FHTaskList> FHTask::taskList() const {
  return std::dynamic_pointer_cast<FHTaskList>(relatedObjectForKey("taskList"));
}
void FHTask::setTaskList(const std::shared_ptr<FHTaskList>& v) {
  setRelatedObjectForKey(v, "taskList");
}
std::shared_ptr<FHTask> FHTask::parentTask() const {
  return std::dynamic_pointer_cast<FHTask>(relatedObjectForKey("parentTask"));
}
void FHTask::setParentTask(const std::shared_ptr<FHTask>& v) {
  setRelatedObjectForKey(v, "parentTask");
}
std::vector<std::shared_ptr<FHTask>> FHTask::subTasks() const {
  return FHMutableRelationship<FHTask>(const_cast<FHTask*>(this), "subTasks").items();
}
std::vector<std::shared_ptr<FHReminder>> FHTask::reminders() const {
  return FHMutableRelationship<FHReminder>(const_cast<FHTask*>(this), "reminders").items();
}
std::shared_ptr<FHUser> FHTask::owner() const {
  return std::dynamic_pointer_cast<FHUser>(relatedObjectForKey("owner"));
}
void FHTask::setOwner(const std::shared_ptr<FHUser>& v) {
  setRelatedObjectForKey(v, "owner");
}
std::shared_ptr<FHUser> FHTask::assignee() const {
  return std::dynamic_pointer_cast<FHUser>(relatedObjectForKey("assignee"));
}
void FHTask::setAssignee(const std::shared_ptr<FHUser>& v) {
  setRelatedObjectForKey(v, "assignee");
}
const std::optional<std::map<std::string, std::string>>& FHTask::remoteToLocalAttributeMapping() {
  static const std::optional<std::map<std::string, std::string>> map =
      std::map<std::string, std::string>{
          {"id", "remoteID"},
          {"local_identifier", "clientID"},
          {"created_at", "createdAt"},
          {"updated_at", "updatedAt"},
          {"deleted_at", "deletedAt"},
          {"position", "orderIndexDouble"},
          {"title", "title"},
          {"list_id", "taskList"},
          {"parent_id", "parentTask"},
          {"assignee_id", "assignee"},
          {"starred", "starred"},
          {"due_date", "dueDate"},
          {"completed_at", "completedAt"},
          {"note", "note"},
          {"recurrence_type", "recurrenceTypeInt"},
          {"recurrence_count", "recurrenceCountInt"},
          {"user_id", "owner"},
      };
  return map;
}

std::shared_ptr<FHUser> FHTaskList::owner() const {
  return std::dynamic_pointer_cast<FHUser>(relatedObjectForKey("owner"));
}
void FHTaskList::setOwner(const std::shared_ptr<FHUser>& v) {
  setRelatedObjectForKey(v, "owner");
}
std::vector<std::shared_ptr<FHTask>> FHTaskList::tasks() const {
  return FHMutableRelationship<FHTask>(const_cast<FHTaskList*>(this), "tasks").items();
}
const std::optional<std::map<std::string, std::string>>&
FHTaskList::remoteToLocalAttributeMapping() {
  static const std::optional<std::map<std::string, std::string>> map =
      std::map<std::string, std::string>{
          {"id", "remoteID"},
          {"local_identifier", "clientID"},
          {"created_at", "createdAt"},
          {"updated_at", "updatedAt"},
          {"deleted_at", "deletedAt"},
          {"position", "orderIndexDouble"},
          {"title", "title"},
          {"owner_id", "owner"},
          {"prepopulated", "prePopulated"},
      };
  return map;
}

std::shared_ptr<FHTask> FHReminder::task() const {
  return std::dynamic_pointer_cast<FHTask>(relatedObjectForKey("task"));
}
void FHReminder::setTask(const std::shared_ptr<FHTask>& v) {
  setRelatedObjectForKey(v, "task");
}
std::shared_ptr<FHUser> FHReminder::owner() const {
  return std::dynamic_pointer_cast<FHUser>(relatedObjectForKey("owner"));
}
void FHReminder::setOwner(const std::shared_ptr<FHUser>& v) {
  setRelatedObjectForKey(v, "owner");
}
const std::optional<std::map<std::string, std::string>>&
FHReminder::remoteToLocalAttributeMapping() {
  static const std::optional<std::map<std::string, std::string>> map =
      std::map<std::string, std::string>{
          {"id", "remoteID"},
          {"local_identifier", "clientID"},
          {"date", "date"},
          {"created_at", "createdAt"},
          {"updated_at", "updatedAt"},
          {"deleted_at", "deletedAt"},
          {"task_id", "task"},
          {"owner_id", "owner"},
      };
  return map;
}

std::shared_ptr<FHImage> FHUser::picture() const {
  return std::dynamic_pointer_cast<FHImage>(relatedObjectForKey("picture"));
}
void FHUser::setPicture(const std::shared_ptr<FHImage>& v) {
  setRelatedObjectForKey(v, "picture");
}
std::shared_ptr<FHSettings> FHUser::settings() const {
  return std::dynamic_pointer_cast<FHSettings>(relatedObjectForKey("settings"));
}
void FHUser::setSettings(const std::shared_ptr<FHSettings>& v) {
  setRelatedObjectForKey(v, "settings");
}
std::vector<std::shared_ptr<FHTaskList>> FHUser::taskLists() const {
  return FHMutableRelationship<FHTaskList>(const_cast<FHUser*>(this), "taskLists").items();
}
std::vector<std::shared_ptr<FHTask>> FHUser::tasks() const {
  return FHMutableRelationship<FHTask>(const_cast<FHUser*>(this), "tasks").items();
}
std::vector<std::shared_ptr<FHTask>> FHUser::assignedTasks() const {
  return FHMutableRelationship<FHTask>(const_cast<FHUser*>(this), "assignedTasks").items();
}
std::vector<std::shared_ptr<FHResource>> FHUser::createdResources() const {
  return FHMutableRelationship<FHResource>(const_cast<FHUser*>(this), "createdResources").items();
}
std::vector<std::shared_ptr<FHReminder>> FHUser::reminders() const {
  return FHMutableRelationship<FHReminder>(const_cast<FHUser*>(this), "reminders").items();
}
std::vector<std::shared_ptr<FHShare>> FHUser::ownedShares() const {
  return FHMutableRelationship<FHShare>(const_cast<FHUser*>(this), "ownedShares").items();
}
std::vector<std::shared_ptr<FHShare>> FHUser::receivedShares() const {
  return FHMutableRelationship<FHShare>(const_cast<FHUser*>(this), "receivedShares").items();
}
std::vector<std::shared_ptr<FHService>> FHUser::services() const {
  return FHMutableRelationship<FHService>(const_cast<FHUser*>(this), "services").items();
}
std::vector<std::shared_ptr<FHEvent>> FHUser::triggeredEvents() const {
  return FHMutableRelationship<FHEvent>(const_cast<FHUser*>(this), "triggeredEvents").items();
}

std::shared_ptr<FHUser> FHShare::owner() const {
  return std::dynamic_pointer_cast<FHUser>(relatedObjectForKey("owner"));
}
void FHShare::setOwner(const std::shared_ptr<FHUser>& v) {
  setRelatedObjectForKey(v, "owner");
}
std::shared_ptr<FHUser> FHShare::recipient() const {
  return std::dynamic_pointer_cast<FHUser>(relatedObjectForKey("recipient"));
}
void FHShare::setRecipient(const std::shared_ptr<FHUser>& v) {
  setRelatedObjectForKey(v, "recipient");
}
std::shared_ptr<FHResource> FHShare::resource() const {
  return std::dynamic_pointer_cast<FHResource>(relatedObjectForKey("resource"));
}
void FHShare::setResource(const std::shared_ptr<FHResource>& v) {
  setRelatedObjectForKey(v, "resource");
}
std::vector<std::shared_ptr<FHEvent>> FHShare::events() const {
  return FHMutableRelationship<FHEvent>(const_cast<FHShare*>(this), "events").items();
}
const std::optional<std::map<std::string, std::string>>& FHShare::remoteToLocalAttributeMapping() {
  static const std::optional<std::map<std::string, std::string>> map =
      std::map<std::string, std::string>{
          {"id", "remoteID"},          {"resource_id", "resource"},   {"created_at", "createdAt"},
          {"recipient", "recipient"},  {"sender", "owner"},           {"updated_at", "updatedAt"},
          {"deleted_at", "deletedAt"}, {"accepted_at", "acceptedAt"},
      };
  return map;
}

std::shared_ptr<FHUser> FHService::owner() const {
  return std::dynamic_pointer_cast<FHUser>(relatedObjectForKey("owner"));
}
void FHService::setOwner(const std::shared_ptr<FHUser>& v) {
  setRelatedObjectForKey(v, "owner");
}
const std::optional<std::map<std::string, std::string>>&
FHService::remoteToLocalAttributeMapping() {
  static const std::optional<std::map<std::string, std::string>> map =
      std::map<std::string, std::string>{
          {"id", "remoteID"},
          {"provider_id", "providerID"},
          {"provider_type", "providerType"},
          {"username", "userName"},
          {"user_id", "userID"},
          {"oauth_access_token", "accessToken"},
          {"created_at", "createdAt"},
          {"updated_at", "updatedAt"},
          {"deleted_at", "deletedAt"},
      };
  return map;
}

std::shared_ptr<FHUser> FHSettings::owner() const {
  return std::dynamic_pointer_cast<FHUser>(relatedObjectForKey("owner"));
}
void FHSettings::setOwner(const std::shared_ptr<FHUser>& v) {
  setRelatedObjectForKey(v, "owner");
}
const std::optional<std::map<std::string, std::string>>&
FHSettings::remoteToLocalAttributeMapping() {
  static const std::optional<std::map<std::string, std::string>> map =
      std::map<std::string, std::string>{
          {"smartlist_visibility_all", "smartlist_visibility_all"},
          {"background", "background"},
          {"smartlist_visibility_assigned_to_me", "smartlist_visibility_assigned_to_me"},
          {"use_badge_icon", "use_badge_icon"},
          {"sound_checkoff_enabled", "sound_checkoff_enabled"},
          {"account_locale", "account_locale"},
          {"confirm_delete_entity", "confirm_delete_entity"},
          {"notifications_desktop_enabled", "notifications_desktop_enabled"},
          {"smartlist_visibility_done", "smartlist_visibility_done"},
          {"notifications_email_enabled", "notifications_email_enabled"},
          {"inbox_name", "inbox_name"},
          {"migrated_quillo_one_user", "migrated_quillo_one_user"},
          {"notifications_mobile_inapp_enabled", "notifications_mobile_inapp_enabled"},
          {"new_task_location", "new_task_location"},
          {"newsletter_subscription_enabled", "newsletter_subscription_enabled"},
          {"sound_notification_enabled", "sound_notification_enabled"},
          {"print_completed_items", "print_completed_items"},
          {"show_completed_items", "show_completed_items"},
          {"notifications_push_enabled", "notifications_push_enabled"},
          {"smartlist_visibility_starred", "smartlist_visibility_starred"},
          {"smartlist_visibility_today", "smartlist_visibility_today"},
          {"smartlist_visibility_week", "smartlist_visibility_week"},
      };
  return map;
}

std::shared_ptr<FHShare> FHEvent::share() const {
  return std::dynamic_pointer_cast<FHShare>(relatedObjectForKey("share"));
}
void FHEvent::setShare(const std::shared_ptr<FHShare>& v) {
  setRelatedObjectForKey(v, "share");
}
std::shared_ptr<FHUser> FHEvent::triggeredBy() const {
  return std::dynamic_pointer_cast<FHUser>(relatedObjectForKey("triggeredBy"));
}
void FHEvent::setTriggeredBy(const std::shared_ptr<FHUser>& v) {
  setRelatedObjectForKey(v, "triggeredBy");
}
const std::optional<std::map<std::string, std::string>>& FHEvent::remoteToLocalAttributeMapping() {
  static const std::optional<std::map<std::string, std::string>> map =
      std::map<std::string, std::string>{
          {"id", "remoteID"},
          {"resource_id", "share"},
          {"resource_type", "resourceType"},
          {"message", "message"},
          {"links", "links"},
          {"trigger", "trigger"},
          {"data", "dataData"},
          {"triggered_by", "triggeredBy"},
          {"position", "orderIndexDouble"},
          {"system", "systemBool"},
          {"read", "readBool"},
          {"notify", "notifyBool"},
          {"created_at", "createdAt"},
          {"updated_at", "updatedAt"},
          {"deleted_at", "deletedAt"},
      };
  return map;
}

std::shared_ptr<FHUser> FHImage::pictureOf() const {
  return std::dynamic_pointer_cast<FHUser>(relatedObjectForKey("pictureOf"));
}
void FHImage::setPictureOf(const std::shared_ptr<FHUser>& v) {
  setRelatedObjectForKey(v, "pictureOf");
}

std::shared_ptr<FHUser> FHUser::meUserInManagedObjectContext(FHManagedObjectContext* moc) {
  static const auto isMe = FHPredicate::predicateWithFormat("me == YES");
  // Asked for at every client identifier a save makes: kept per context, by object
  // identifier, and checked on every use (the flag may have moved, the record gone).
  static const std::string kCacheKey = "FHMeUserObjectID";
  if (!moc) return fetchEntityWithPredicate(isMe, moc);
  auto& info = moc->contextUserInfo();
  if (auto it = info.find(kCacheKey); it != info.end())
    if (auto id = std::any_cast<FHObjectID>(&it->second))
      if (auto cached = std::dynamic_pointer_cast<FHUser>(moc->objectRegisteredForID(*id)))
        if (cached->managedObjectContext() == moc && !cached->isDeleted() && cached->meValue())
          return cached;
  auto me = fetchEntityWithPredicate(isMe, moc);
  if (me)
    info[kCacheKey] = me->objectID();
  else
    info.erase(kCacheKey);
  return me;
}
