// The client-identifier rule applied before every save: a record receives the engine's own
// identifier at its first save while the account is signed in, so the service's answer for a
// record it has never seen can be matched back to it.
#include <string_view>

#include "fhapi/FHManagedObject.h"
#include "fhapi/FHUser.h"
#include "platform/FHNoDestructor.h"

namespace {

const std::string& clientIDKey() {
  static const FHNoDestructor<std::string> key("clientID");
  return *key;
}

bool isEngineClientID(const FHValue& value) {
  auto text = value.get<std::string>();
  return text && std::string_view(*text).starts_with("localId");
}

}  // namespace

void FHManagedObject::willSave() {
  FHStoredObject::willSave();
  if (!entity() || !entity()->propertyNamed(clientIDKey())) return;
  if (isEngineClientID(primitiveValueForKey(clientIDKey()))) return;
  // Before sign-in there is no me-user identifier to build one from; the first save after
  // sign-in (or the sync that first sends the record) gives it one.
  auto me = FHUser::meUserInManagedObjectContext(managedObjectContext());
  if (!me || !me->isLoggedIn()) return;
  setClientID(generateClientIDForObject());
}
