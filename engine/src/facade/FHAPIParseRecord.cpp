// FHAPI::parseAPIRequest: the record an answer describes, loaded into the main context.
#include "facade/FHAPIInternal.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHCollections.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHManagedObject.h"
#include "platform/FHReport.h"

namespace {

std::optional<std::string> remoteIDOf(const boost::json::object& answer) {
  auto id = jsonForKey(answer, "id");
  if (!id) return std::nullopt;
  if (id->is_string())
    return id->get_string().empty() ? std::nullopt
                                    : std::optional<std::string>(std::string(id->get_string()));
  // The service writes identifiers as text; a number is taken in its JSON form.
  if (id->is_int64() || id->is_uint64()) return boost::json::serialize(*id);
  return std::nullopt;
}

}  // namespace

std::shared_ptr<FHManagedObject> FHAPI::parseAPIRequest(const FHRequestPtr& request,
                                                        const char* entityName,
                                                        std::function<void()> success,
                                                        ErrorBlock failure) {
  auto fail = [&failure](FHError error) {
    if (failure) failure(std::move(error));
    return nullptr;
  };
  if (FHAppConfig::shouldSimulateOddMinuteErrorNow())
    return fail(FHError::localizedErrorForChaosMonkey());
  const boost::json::object* answer = request ? request->responseDictionary() : nullptr;
  auto* context = FHCoreDataContext::shared().managedObjectContext();
  auto* entity = context ? FHEntityForName(context, entityName) : nullptr;
  // An answer that names no record would make (or overwrite) a record without an identifier.
  auto remoteID = answer ? remoteIDOf(*answer) : std::nullopt;
  if (!remoteID || !entity) return fail(FHError::localizedErrorForResponseDataParsingFailed());
  auto record =
      FHManagedObject::fetchOrCreateEntityWithRemoteID(entity, remoteID, std::nullopt, context);
  if (!record || !record->loadFromDictionary(*answer, nullptr))
    return fail(FHError::localizedErrorForResponseDataParsingFailed());
  if (auto* moc = record->managedObjectContext()) moc->saveChanges();
  if (success) success();
  return record;
}
