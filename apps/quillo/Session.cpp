/*
 * Gives commands their way into the store: start() opens it and makes sure there is a user, the
 * lookups turn typed ids into live records, and save() writes the changes. Lookups and saves
 * report trouble by throwing, so a command can use what it gets without checking for null.
 * Commands change records in the one shared context, and those changes last only if save() is
 * called before the program ends.
 */
#include "Session.h"

#include "CommandError.h"
#include "ShortIDs.h"
#include "fhapi/FHAPI.h"
#include "fhapi/FHAPINotifications.h"
#include "fhapi/FHCoreDataContext.h"

namespace quillo {

std::unique_ptr<Session> Session::start() {
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  if (!moc)
    throw CommandError(
        "the store could not be opened; the engine's report above says why, and the store file "
        "was left as it is",
        kExitStore);
  auto& api = FHAPI::shared();
  // On a data folder's first run there is no user yet, so a local one without an account is made.
  if (!api.currentUserRecord()) api.createUserForUnregisteredMode();
  // Changes still pending here mean the new user did not reach the store, so they are rolled back
  // and the start fails.
  if (!api.currentUserRecord() || moc->hasChanges()) {
    moc->rollback();
    throw CommandError("the first run could not set up the store", kExitStore);
  }
  return std::unique_ptr<Session>(new Session(moc));
}

// The observer holds this object's address, so the destructor must remove it. Once the flag is
// set, every later record() call in the session fails.
Session::Session(FHManagedObjectContext* moc) : moc_(moc) {
  // Records read before a reset belong to the old store; a command must not go on with them.
  resetObserver_ = FHNotificationCenter::defaultCenter().addObserver(
      FHAPINotificationCoreDataContextWasReset, nullptr,
      [this](const FHNotification&) { storeWasReset_ = true; });
}

Session::~Session() {
  FHNotificationCenter::defaultCenter().removeObserver(resetObserver_);
}

std::shared_ptr<FHUser> Session::me() const {
  auto user = FHAPI::shared().currentUserRecord();
  if (!user) throw CommandError("there is no current user in the store", kExitStore);
  return user;
}

// For "t12" and kind 't' the id parses to key 12, which is looked up as ".../p12" under the root
// entity's name. A malformed id or one of another kind is a usage error; a well-formed id without
// a live record is an ordinary failure.
FHStoredObject::Ptr Session::record(std::string_view id, char kind) const {
  if (storeWasReset_) throw CommandError("the store was reset while the command ran", kExitStore);
  const std::string what = std::string(nameOfKind(kind)) + " " + std::string(id);
  auto parsed = parseShortID(id);
  if (!parsed || parsed->kind != kind)
    failUsage("'" + std::string(id) + "' is no " + nameOfKind(kind) + " id (like " + kind +
              "12; the ids are in the first column of " +
              (kind == 's' ? "quillo shares" : "quillo lists and quillo tasks") + ")");
  const auto& entities = FHCoreDataContext::shared().entities();
  auto entity = entities.find(entityOfKind(kind));
  if (entity == entities.end()) fail("no " + what);
  // The URI form of the permanent identifier: store, root entity (whose table holds the row),
  // row key.
  FHURI uri{"fhstore://" + me()->objectID().storeIdentifier() + "/" +
            entity->second->rootEntity()->name() + "/p" + std::to_string(parsed->key)};
  auto objectID = FHCoreDataContext::shared().objectIDForURI(uri);
  FHStoredObject::Ptr found = objectID ? moc_->existingObjectWithID(objectID) : nullptr;
  // The row is found through the root entity, so key 12 may belong to a record of a different
  // kind; comparing entity names catches that.
  if (!found || !found->entity() || found->entity()->name() != entityOfKind(kind))
    fail("no " + what);
  auto managed = std::dynamic_pointer_cast<FHManagedObject>(found);
  if (!managed || managed->wasDeletedFromContext()) fail("no " + what + " (it was deleted)");
  return found;
}

std::shared_ptr<FHTask> Session::task(std::string_view id) const {
  return std::dynamic_pointer_cast<FHTask>(record(id, 't'));
}

std::shared_ptr<FHReminder> Session::reminder(std::string_view id) const {
  return std::dynamic_pointer_cast<FHReminder>(record(id, 'r'));
}

std::shared_ptr<FHTaskList> Session::listOrInbox(std::string_view id) const {
  if (id == "inbox") return FHTaskList::sharedInbox();
  return list(id);
}

std::shared_ptr<FHTaskList> Session::list(std::string_view id) const {
  // Commands that change a list use this lookup, while listOrInbox() serves those for which the
  // inbox is a valid choice.
  if (id == "inbox") fail("the inbox is no list of its own and cannot be changed");
  return std::dynamic_pointer_cast<FHTaskList>(record(id, 'l'));
}

std::shared_ptr<FHShare> Session::share(std::string_view id) const {
  return std::dynamic_pointer_cast<FHShare>(record(id, 's'));
}

void Session::save() {
  if (!moc_->hasChanges()) return;
  if (auto error = moc_->save()) {
    // Without the rollback the rejected changes would stay in the context and go along with the
    // next save.
    moc_->rollback();
    throw CommandError("nothing was saved: " + error->localizedDescription, kExitStore);
  }
}

void Session::discard() {
  moc_->rollback();
}

}  // namespace quillo
