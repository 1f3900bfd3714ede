// The class operations of FHManagedObject (lookups, fetches, the inverted maps) and the store
// side of its instance operations (soft delete, client identifiers).
#include "fhapi/FHManagedObject.h"

#include <algorithm>
#include <mutex>

#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHException.h"
#include "fhapi/FHManagedObjectContext.h"
#include "fhapi/FHPredicate.h"
#include "fhapi/FHUser.h"
#include "platform/FHNoDestructor.h"
#include "platform/FHReport.h"
#include "platform/FHUUID.h"

namespace {

// Keeps the order of the records but drops null entries and those that are no FHManagedObject, so
// the result can be shorter than the input.
std::vector<FHManagedObject::Ptr> asManagedObjects(std::vector<FHStoredObject::Ptr> records) {
  std::vector<FHManagedObject::Ptr> out;
  out.reserve(records.size());
  for (auto& r : records)
    if (auto m = std::dynamic_pointer_cast<FHManagedObject>(std::move(r)))
      out.push_back(std::move(m));
  return out;
}

// An absent string and an empty one count alike here: neither is an identifier.
bool hasText(const std::optional<std::string>& s) {
  return s && !s->empty();
}

// An absent string becomes an empty FHValue, so a predicate built from it looks for records that
// lack the attribute.
FHValue argument(const std::optional<std::string>& s) {
  return s ? FHValue(*s) : FHValue();
}

}  // namespace

// A match by either identifier is enough, so a record created locally is found again once the
// service has named it. With no remoteID the lookup can match a record that has none; callers that
// don't want this must check first.
FHManagedObject::Ptr FHManagedObject::fetchEntityWithRemoteID(
    const FHEntityDescription* entity, const std::optional<std::string>& remoteID,
    const std::optional<std::string>& clientID, FHManagedObjectContext* context) {
  auto predicate = clientID
                       ? FHPredicate::predicateWithFormat("(remoteID == %@) OR (clientID == %@)",
                                                          {argument(remoteID), argument(clientID)})
                       : FHPredicate::predicateWithFormat("(remoteID == %@)", {argument(remoteID)});
  auto found = fetchEntityWithPredicate(entity, predicate, context);
  if (found) adoptRemoteID(*found, remoteID);
  return found;
}

// Never replaces an identifier the record already has: for a record holding "17" and a lookup for
// "42" the conflict is reported and "17" stays. Only a record with an absent or empty identifier
// takes the new one.
void FHManagedObject::adoptRemoteID(FHManagedObject& found,
                                    const std::optional<std::string>& remoteID) {
  auto current = found.remoteID();
  if (hasText(current) && current != remoteID) {
    FHReportAssertion(
        "[obj.remoteID isEqualToString:remoteID]",
        "Unexpected database ID (" + *current + " vs " + remoteID.value_or("(null)") + ")",
        __PRETTY_FUNCTION__);
  }
  // Matched by its client identifier (or as the record without one): it takes the
  // service's identifier now.
  if (!hasText(current) && remoteID) found.setRemoteID(remoteID);
}

// The clientID serves the lookup only. A newly created record gets just the remoteID, so a caller
// that needs the clientID on it has to set it.
FHManagedObject::Ptr FHManagedObject::fetchOrCreateEntityWithRemoteID(
    const FHEntityDescription* entity, const std::optional<std::string>& remoteID,
    const std::optional<std::string>& clientID, FHManagedObjectContext* context) {
  if (auto found = fetchEntityWithRemoteID(entity, remoteID, clientID, context)) return found;
  return createEntityRemoteID(entity, remoteID, context);
}

// Inserts without looking for an existing record; uniqueness of the remoteID rests on the caller
// having searched before.
FHManagedObject::Ptr FHManagedObject::createEntityRemoteID(
    const FHEntityDescription* entity, const std::optional<std::string>& remoteID,
    FHManagedObjectContext* context) {
  if (!context) {
    FHReportAssertion("moc_", "Invalid parameter not satisfying: moc_", __PRETTY_FUNCTION__);
    return nullptr;
  }
  if (!entity) return nullptr;
  auto record = std::dynamic_pointer_cast<FHManagedObject>(context->insertNewObject(*entity));
  if (record) record->setRemoteID(remoteID);
  return record;
}

std::unordered_map<std::string, FHManagedObject::Ptr> FHManagedObject::fetchEntitiesWithRemoteIDs(
    const FHEntityDescription* entity, const std::vector<std::string>& remoteIDs,
    FHManagedObjectContext* context) {
  return fetchEntitiesWithIdentifiers(entity, "remoteID", remoteIDs, context);
}

// Identifiers without a record are simply absent from the result, and an empty list runs no query.
// If several records share an identifier, the first one fetched is kept, because emplace doesn't
// overwrite.
std::unordered_map<std::string, FHManagedObject::Ptr> FHManagedObject::fetchEntitiesWithIdentifiers(
    const FHEntityDescription* entity, const char* key, const std::vector<std::string>& ids,
    FHManagedObjectContext* context) {
  // Well below SQLite's limit of bound parameters, and large enough that a query's fixed
  // cost is spread thin.
  constexpr size_t kChunk = 500;
  // The key becomes part of the predicate's text and must be an attribute name; the identifiers
  // travel separately as an argument.
  const std::string format = std::string(key) + " IN %@";
  std::unordered_map<std::string, Ptr> found;
  found.reserve(ids.size());
  // 1201 identifiers make three queries: 0 to 499, 500 to 999 and 1000 to 1200. The min cuts the
  // last chunk to what is left.
  for (size_t start = 0; start < ids.size(); start += kChunk) {
    size_t end = std::min(ids.size(), start + kChunk);
    FHValue::Array chunk;
    chunk.reserve(end - start);
    for (size_t i = start; i < end; ++i) chunk.emplace_back(ids[i]);
    auto predicate = FHPredicate::predicateWithFormat(format, {FHValue(std::move(chunk))});
    auto records = fetchEntitiesWithPredicate(entity, predicate, 0, true, {}, context);
    // The fetch made its error report; what the earlier chunks found still counts.
    if (!records) break;
    for (auto& r : *records)
      if (auto id = r->stringForKey(key)) found.emplace(std::move(*id), r);
  }
  return found;
}

// Failure and "nothing found" stay distinct: nullopt means that the fetch could not run or failed,
// an empty vector that it ran without a match.
std::optional<std::vector<FHManagedObject::Ptr>> FHManagedObject::fetchEntitiesWithPredicate(
    const FHEntityDescription* entity, std::shared_ptr<const FHPredicate> predicate, size_t limit,
    bool includesSubentities, const std::vector<FHSortDescriptor>& sort,
    FHManagedObjectContext* context) {
  if (!entity) {
    FH_ALOG(
        "Class does not have 'entityInManagedObjectContext' method to determine entity "
        "description.");
    return std::nullopt;
  }
  if (!context) return std::nullopt;
  FHFetchRequest request;
  request.entityName = entity->name();
  request.predicate = std::move(predicate);
  request.fetchLimit = limit;
  request.includesSubentities = includesSubentities;
  request.sortDescriptors = sort;
  auto result = context->executeFetchRequest(request);
  if (!result) {
    FH_ELOG("Fetching failed", result.error->description(),
            FHValue(result.error->userInfo).description());
    return std::nullopt;
  }
  return asManagedObjects(std::move(result.objects));
}

// Matches the entity itself, not its subentities, unlike the lookup by many identifiers. A failed
// fetch and a missing record both come back as null here.
FHManagedObject::Ptr FHManagedObject::fetchEntityWithPredicate(
    const FHEntityDescription* entity, std::shared_ptr<const FHPredicate> predicate,
    FHManagedObjectContext* context) {
  FH_ASSERT(context, "moc", "Managed object context must not be `nil`.");
  auto found = fetchEntitiesWithPredicate(entity, std::move(predicate), 1, false, {}, context);
  if (!found || found->empty()) return nullptr;
  if (found->size() > 1) {
    FH_ALOG("Muliple objects fetched altough only a single one was expected.");
    return nullptr;
  }
  return found->front();
}

// Reports failure by throwing, where fetchEntitiesWithPredicate returns nullopt. No sort order is
// requested, so callers should not rely on one.
std::vector<FHManagedObject::Ptr> FHManagedObject::fetchObjectsForEntityName(
    const std::string& entityName, std::shared_ptr<const FHPredicate> predicate,
    FHManagedObjectContext* context) {
  if (!context) throw FHException{"Error: no managed object context", __PRETTY_FUNCTION__, {}};
  FHFetchRequest request;
  request.entityName = entityName;
  request.predicate = std::move(predicate);
  auto result = context->executeFetchRequest(request);
  if (!result)
    throw FHException{"Error: " + result.error->localizedDescription, __PRETTY_FUNCTION__, {}};
  return asManagedObjects(std::move(result.objects));
}

std::vector<FHManagedObject::Ptr> FHManagedObject::fetchObjectsForEntityName(
    const std::string& entityName, std::shared_ptr<const FHPredicate> predicate) {
  return fetchObjectsForEntityName(entityName, std::move(predicate),
                                   FHCoreDataContext::shared().managedObjectContext());
}

std::map<std::string, std::string> FHManagedObject::localToRemoteAttributeMapping(
    const std::string& className,
    const std::optional<std::map<std::string, std::string>>& (*remoteToLocal)()) {
  // Filled from the main thread and the sync queue alike.
  static std::mutex lock;
  static FHNoDestructor<std::map<std::string, std::map<std::string, std::string>>> inverted;
  std::lock_guard guard(lock);
  auto it = inverted->find(className);
  if (it != inverted->end()) return it->second;
  std::map<std::string, std::string> map;
  if (remoteToLocal)
    if (auto& forward = remoteToLocal(); forward)
      for (auto& [remote, local] : *forward) map[local] = remote;
  return inverted->emplace(className, std::move(map)).first->second;
}

std::optional<std::string> FHManagedObject::crudPath() {
  FH_ALOG("This method must not be called.");
  return std::nullopt;
}

const std::optional<std::map<std::string, std::string>>&
FHManagedObject::remoteToLocalAttributeMapping() {
  static const FHNoDestructor<std::optional<std::map<std::string, std::string>>> none;
  FH_ALOG("remoteToLocalAttributeMapping shouldn't be called here!");
  return *none;
}

// True also for a record that is still stored but carries a deletedAt stamp, and for one that
// belongs to no context.
bool FHManagedObject::wasDeletedFromContext() const {
  return !managedObjectContext() || isDeleted() || deletedAt().has_value();
}

// Whether the service knows the record is settled before markDeleted sets the state to unsynced;
// afterwards any record without a remoteID would look unknown.
void FHManagedObject::softDelete() {
  if (!managedObjectContext() || wasDeletedFromContext()) return;
  markDeleted(isUnknownToService());
}

bool FHManagedObject::isUnknownToService() const {
  return !hasText(remoteID()) && syncState() == FHSyncStateUnsynced && !creationWasSent();
}

void FHManagedObject::markDeleted(bool unknownToService) {
  // Checked here too for direct callers; a second call leaves the first deletion date untouched.
  if (!managedObjectContext() || wasDeletedFromContext()) return;
  setDeletedAt(FHDate::date());
  if (unknownToService) {
    // The service has never seen it: nothing to tell, so it goes at once.
    managedObjectContext()->deleteObject(shared_from_this());
    return;
  }
  // The record stays in the store with its stamp, marked as having a change the service lacks.
  setSyncState(FHSyncStateUnsynced);
}

// Joins five parts with colons; for a me-user "42" and a TaskList the end reads ":42:List:" plus a
// fresh UUID. Each call gives a new identifier, so the result must be stored to be of use.
std::string FHManagedObject::generateClientIDForObject() const {
  std::string uuid = FHNewUUIDString();
  auto me = FHUser::meUserInManagedObjectContext(managedObjectContext());
  auto meID = me ? me->remoteID() : std::nullopt;
  FH_ASSERT(hasText(meID), "[currentUser.remoteID length] > 0",
            "Need a user with a remoteID for valid client IDs");
  std::string entityName = entity() ? entity()->name() : "";
  if (entityName == "TaskList") entityName = "List";
  return std::string("localId:") + kFHAPIPlatformName + ":" + meID.value_or("") + ":" + entityName +
         ":" + uuid;
}

// Keeps the low 16 bits of the stored number, so the result lies between 0 and 65535: a stored -1
// reads as 65535.
int FHManagedObject::syncState() const {
  return static_cast<int>(static_cast<std::uint16_t>(valueForKey("syncStateInt").integerValue(0)));
}

void FHManagedObject::setSyncState(int state) {
  setValueForKey(FHValue(static_cast<long long>(state)), "syncStateInt");
}

// ---- The identity cache of a context: remote identifier -> record ----

void FHManagedObject::storeDatabaseObject(FHManagedObjectContext* context, const Ptr& object) {
  auto remoteID = object ? object->remoteID() : std::nullopt;
  if (!object && !remoteID) {
    FH_ELOG("Tried to add `nil` as key and value to NSMutableDictionary.", "(null)", "(null)");
    return;
  }
  if (!remoteID) {
    FH_ELOG("Tried to add `nil` as key to NSMutableDictionary.", object->description(), "(null)");
    return;
  }
  if (context) context->contextUserInfo()[*remoteID] = object;
}

FHManagedObject::Ptr FHManagedObject::readDatabaseObjectWithID(FHManagedObjectContext* context,
                                                               const std::string& remoteID) {
  if (!context) return nullptr;
  auto& info = context->contextUserInfo();
  auto it = info.find(remoteID);
  if (it == info.end()) return nullptr;
  // The pointer form of any_cast yields null for an entry of another type instead of throwing, so
  // such an entry counts as not cached.
  if (auto p = std::any_cast<Ptr>(&it->second)) return *p;
  return nullptr;
}
