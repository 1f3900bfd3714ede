// FHUser: the record class of the entity "User" (store mechanics and typed access; the
// behaviour of the record comes with its own class file).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "fhapi/FHManagedObject.h"
#include "fhapi/FHManagedObjectContext.h"

class FHEvent;
class FHImage;
class FHReminder;
class FHResource;
class FHService;
class FHSettings;
class FHShare;
class FHTask;
class FHTaskList;

// The entity's own attribute, relationship and fetched-property names.
struct FHUserAttributes {
  static constexpr const char* remoteID = "remoteID";
  static constexpr const char* clientID = "clientID";
  static constexpr const char* createdAt = "createdAt";
  static constexpr const char* updatedAt = "updatedAt";
  static constexpr const char* deletedAt = "deletedAt";
  static constexpr const char* syncStateInt = "syncStateInt";
  static constexpr const char* name = "name";
  static constexpr const char* email = "email";
  static constexpr const char* emailConfirmed = "emailConfirmed";
  static constexpr const char* facebookID = "facebookID";
  static constexpr const char* providerID = "providerID";
  static constexpr const char* providerType = "providerType";
  static constexpr const char* authToken = "authToken";
  static constexpr const char* avatar = "avatar";
  static constexpr const char* me = "me";
  static constexpr const char* registered = "registered";
};
struct FHUserRelationships {
  static constexpr const char* picture = "picture";
  static constexpr const char* settings = "settings";
  static constexpr const char* taskLists = "taskLists";
  static constexpr const char* tasks = "tasks";
  static constexpr const char* assignedTasks = "assignedTasks";
  static constexpr const char* createdResources = "createdResources";
  static constexpr const char* reminders = "reminders";
  static constexpr const char* ownedShares = "ownedShares";
  static constexpr const char* receivedShares = "receivedShares";
  static constexpr const char* services = "services";
  static constexpr const char* triggeredEvents = "triggeredEvents";
};
struct FHUserFetchedProperties {};

class FHUser : public FHRecordClass<FHUser, FHManagedObject> {
 public:
  static constexpr const char* kEntityName = "User";

  std::optional<std::string> name() const { return stringForKey("name"); }
  void setName(const std::optional<std::string>& v) { setStringForKey(v, "name"); }
  std::optional<std::string> email() const { return stringForKey("email"); }
  void setEmail(const std::optional<std::string>& v) { setStringForKey(v, "email"); }
  std::optional<bool> emailConfirmed() const { return boolForKey("emailConfirmed"); }
  void setEmailConfirmed(const std::optional<bool>& v) { setBoolForKey(v, "emailConfirmed"); }
  bool emailConfirmedValue() const { return emailConfirmed().value_or(false); }
  void setEmailConfirmedValue(bool v) { setEmailConfirmed(v); }
  bool primitiveEmailConfirmedValue() const {
    return primitiveValueForKey("emailConfirmed").boolValue();
  }
  void setPrimitiveEmailConfirmedValue(bool v) {
    setPrimitiveValueForKey(FHValue(v), "emailConfirmed");
  }
  std::optional<std::string> facebookID() const { return stringForKey("facebookID"); }
  void setFacebookID(const std::optional<std::string>& v) { setStringForKey(v, "facebookID"); }
  std::optional<std::string> providerID() const { return stringForKey("providerID"); }
  void setProviderID(const std::optional<std::string>& v) { setStringForKey(v, "providerID"); }
  std::optional<std::string> providerType() const { return stringForKey("providerType"); }
  void setProviderType(const std::optional<std::string>& v) { setStringForKey(v, "providerType"); }
  std::optional<std::string> authToken() const { return stringForKey("authToken"); }
  void setAuthToken(const std::optional<std::string>& v) { setStringForKey(v, "authToken"); }
  std::optional<std::string> avatar() const { return stringForKey("avatar"); }
  void setAvatar(const std::optional<std::string>& v) { setStringForKey(v, "avatar"); }
  std::optional<bool> me() const { return boolForKey("me"); }
  void setMe(const std::optional<bool>& v) { setBoolForKey(v, "me"); }
  bool meValue() const { return me().value_or(false); }
  void setMeValue(bool v) { setMe(v); }
  bool primitiveMeValue() const { return primitiveValueForKey("me").boolValue(); }
  void setPrimitiveMeValue(bool v) { setPrimitiveValueForKey(FHValue(v), "me"); }
  std::optional<bool> registered() const { return boolForKey("registered"); }
  void setRegistered(const std::optional<bool>& v) { setBoolForKey(v, "registered"); }
  bool registeredValue() const { return registered().value_or(false); }
  void setRegisteredValue(bool v) { setRegistered(v); }
  bool primitiveRegisteredValue() const { return primitiveValueForKey("registered").boolValue(); }
  void setPrimitiveRegisteredValue(bool v) { setPrimitiveValueForKey(FHValue(v), "registered"); }
  std::shared_ptr<FHImage> picture() const;
  void setPicture(const std::shared_ptr<FHImage>& v);
  std::shared_ptr<FHSettings> settings() const;
  void setSettings(const std::shared_ptr<FHSettings>& v);
  std::vector<std::shared_ptr<FHTaskList>> taskLists() const;
  FHMutableRelationship<FHTaskList> taskListsSet() { return {this, "taskLists"}; }
  std::vector<std::shared_ptr<FHTask>> tasks() const;
  FHMutableRelationship<FHTask> tasksSet() { return {this, "tasks"}; }
  std::vector<std::shared_ptr<FHTask>> assignedTasks() const;
  FHMutableRelationship<FHTask> assignedTasksSet() { return {this, "assignedTasks"}; }
  std::vector<std::shared_ptr<FHResource>> createdResources() const;
  FHMutableRelationship<FHResource> createdResourcesSet() { return {this, "createdResources"}; }
  std::vector<std::shared_ptr<FHReminder>> reminders() const;
  FHMutableRelationship<FHReminder> remindersSet() { return {this, "reminders"}; }
  std::vector<std::shared_ptr<FHShare>> ownedShares() const;
  FHMutableRelationship<FHShare> ownedSharesSet() { return {this, "ownedShares"}; }
  std::vector<std::shared_ptr<FHShare>> receivedShares() const;
  FHMutableRelationship<FHShare> receivedSharesSet() { return {this, "receivedShares"}; }
  std::vector<std::shared_ptr<FHService>> services() const;
  FHMutableRelationship<FHService> servicesSet() { return {this, "services"}; }
  std::vector<std::shared_ptr<FHEvent>> triggeredEvents() const;
  FHMutableRelationship<FHEvent> triggeredEventsSet() { return {this, "triggeredEvents"}; }

  static std::optional<std::string> crudPath() { return "me"; }
  // The record flagged `me` in the context, or nullptr.
  static std::shared_ptr<FHUser> meUserInManagedObjectContext(FHManagedObjectContext* moc);
};
