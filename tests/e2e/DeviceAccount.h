// The account of a test device for the sync tests: signs up or logs in through the engine's
// request layer against the service of the current environment, and makes the answer's user the
// store's me-user the way a login does (registered, the me-user, the answer loaded with its
// token, a settings record of its own, saved; the sync markers and the last sync date dropped,
// since they belong to whatever the store held before). Unlike the facade's own login it carries
// nothing of the folder into the account (the starter lists stay local), so a device sends only
// what a test makes; the login itself is tested on its own (tests/e2e/session, accounts).
//
// Main thread only, with the store open and the product values set.
#pragma once

#include <optional>
#include <string>

namespace e2e {

struct DeviceLoginResult {
  bool ok = false;
  std::string error;     // why not, when !ok
  std::string remoteID;  // the user's "id" at the service
};

DeviceLoginResult signUpDevice(const std::string& email, const std::string& password,
                               const std::string& name);
DeviceLoginResult logInDevice(const std::string& email, const std::string& password);

}  // namespace e2e
