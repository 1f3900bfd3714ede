// FHSyncManager: the JSON form of a recorded bucket value. Outgoing operations send their
// buckets through it, and applying answers uses it to compare pending edits with the service's
// values, so both sides agree on what a value looks like on the wire.
#include <boost/json/value.hpp>

#include "fhapi/FHDateFormatter.h"
#include "fhapi/FHTask.h"
#include "platform/FHReport.h"
#include "store/FHPersistentStoreCoordinator.h"
#include "sync/FHSyncManager.h"

namespace {

constexpr const char* kTaskListKey = "taskList";
constexpr const char* kRecurrenceTypeKey = "recurrenceTypeInt";
// A task outside every list belongs to the inbox, which the service names so.
constexpr const char* kInboxRemoteID = "inbox";

boost::json::value numberToJSON(const FHValue& value) {
  if (auto flag = value.get<bool>()) return boost::json::value(*flag);
  if (auto integer = value.get<std::int64_t>()) return boost::json::value(*integer);
  return boost::json::value(value.doubleValue());
}

// The service sends recurrences by name; the record's current type decides, so a bucket
// collapsed from an older value still sends what the task holds now.
boost::json::value recurrenceToJSON(const FHManagedObject& record) {
  auto type = record.valueForKey(kRecurrenceTypeKey).integerValue(0);
  auto name = FHTask::recurrenceRemoteMappingForType(static_cast<int>(type));
  if (!name) return boost::json::value(nullptr);
  return boost::json::value(*name);
}

// The record a recorded URI names, looked up through the context's identity map (a record the
// context holds already costs no query).
FHManagedObject::Ptr resolveRecordURI(const FHURI& uri, FHManagedObjectContext* context) {
  if (!context || !context->persistentStoreCoordinator()) return nullptr;
  FHObjectID objectID =
      context->persistentStoreCoordinator()->managedObjectIDForURIRepresentation(uri);
  if (!objectID.isValid()) return nullptr;
  return std::dynamic_pointer_cast<FHManagedObject>(context->existingObjectWithID(objectID));
}

}  // namespace

std::optional<boost::json::value> FHSyncManager::transformValue(const std::optional<FHValue>& value,
                                                                const FHManagedObject::Ptr& record,
                                                                const std::string& localKey) {
  const bool absentOrNull = !value || value->isNull();
  if (localKey == kTaskListKey && absentOrNull) return boost::json::value(kInboxRemoteID);
  if (!value) return std::nullopt;
  if (value->isNull()) return boost::json::value(nullptr);
  if (auto date = value->get<FHDate>()) {
    auto text = FHDateFormatter::ISO8601StringFromUTCDate(*date);
    if (!text) return std::nullopt;
    return boost::json::value(*text);
  }
  if (value->isNumber() || value->isBool()) {
    if (localKey == kRecurrenceTypeKey && record) return recurrenceToJSON(*record);
    return numberToJSON(*value);
  }
  if (auto uri = value->get<FHURI>()) {
    FHManagedObjectContext* context =
        record && record->managedObjectContext() ? record->managedObjectContext() : context_.get();
    auto related = resolveRecordURI(*uri, context);
    if (!related) return std::nullopt;
    if (auto remoteID = related->remoteID()) return boost::json::value(*remoteID);
    if (needToGenerateClientIDForObject(*related))
      related->setClientID(related->generateClientIDForObject());
    if (auto clientID = related->clientID()) return boost::json::value(*clientID);
    return std::nullopt;
  }
  if (auto text = value->get<std::string>()) return boost::json::value(*text);
  FH_ALOG("Not able to parse the change sets, something is seriously wrong!");
  return std::nullopt;
}
