/*
 * Registers or logs in a test device at the service and turns the answer into the local store's
 * me-user. post() makes an asynchronous request look like a blocking call: it runs the main loop
 * until a block has filled the shared Answer. storeAccount() then checks that answer, writes the
 * account to the store and saves it. Failures travel as text, from Answer::error into
 * DeviceLoginResult::error. Signing up and logging in differ only in path and body.
 */
#include "DeviceAccount.h"

#include <memory>

#include <boost/json.hpp>

#include "fhapi/FHAPI.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHCoreDataContext.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHRequest.h"
#include "fhapi/FHSettings.h"
#include "fhapi/FHUser.h"

namespace e2e {

namespace {

namespace json = boost::json;

// The outcome of one request. When body is empty, error says why; done is set in both cases.
struct Answer {
  bool done = false;
  std::optional<json::object> body;
  std::string error;
};

// Posts `body` to `path` and runs the main loop until the request ended.
Answer post(const std::string& path, json::object body) {
  // Shared with both blocks, so a block that still runs after post() has given up writes to living
  // memory.
  auto answer = std::make_shared<Answer>();
  auto request = FHRequest::requestWithPath(path);
  if (!request) return {true, std::nullopt, "no request could be made for " + path};
  request->setRequestMethod("POST");
  request->setPostBody(body, FHJSONParameterEncoding);
  request->setSucceededUIBlock([answer](const FHRequestPtr& r) {
    // A request can succeed and still bring no JSON object, an array for instance; that ends as an
    // error. A proper object is copied, so it does not depend on the request's lifetime.
    const json::value* value = r->jsonResponseObject();
    if (value && value->is_object())
      answer->body = json::object(value->as_object(), {});
    else
      answer->error = "the answer held no account";
    // Set for an unusable answer too, or the loop below would run its full 60 seconds.
    answer->done = true;
  });
  request->setFailedUIBlock([answer](const FHRequestPtr& r) {
    auto error = r->error();
    answer->error = "HTTP " + std::to_string(r->statusCode()) + ": " +
                    (error ? error->localizedDescription() : std::string("no error"));
    answer->done = true;
  });
  if (!FHAPI::shared().enqueueRequest(request)) return {true, std::nullopt, "not enqueued"};
  // The blocks can run only while this loop turns. On a timeout the request is cancelled and a
  // fresh Answer returned, so a late block cannot change the result.
  if (!FHRunLoop::runUntil([answer] { return answer->done; }, 60)) {
    request->cancel();
    return {true, std::nullopt, "no answer within 60 s"};
  }
  return *answer;
}

// A string is returned as it is, because serialize() would put quotes around it; a number such as
// 42 becomes "42". A missing id gives an empty text, which storeAccount() rejects.
std::string idText(const json::object& account) {
  const json::value* id = account.if_contains("id");
  if (!id) return "";
  if (id->is_string()) return std::string(id->as_string());
  return json::serialize(*id);
}

// Answer, id and store are checked before any record is touched, and every failure ahead of the
// save returns without saving.
DeviceLoginResult storeAccount(const Answer& answer) {
  if (!answer.body) return {false, answer.error, ""};
  const json::object& account = *answer.body;
  const std::string remoteID = idText(account);
  if (remoteID.empty()) return {false, "the answer has no user id", ""};
  auto* moc = FHCoreDataContext::shared().managedObjectContext();
  if (!moc) return {false, "the store could not be opened", ""};
  // An unregistered user of the folder becomes the account's user, as at a login.
  auto user = FHAPI::shared().currentUserRecord();
  if (!user) user = FHUser::fetchOrCreateEntityWithRemoteID(remoteID, moc);
  if (!user) return {false, "no user record could be made", ""};
  user->setRemoteID(remoteID);
  user->setIsRegistered(true);
  user->setIsMe(true);
  if (!user->loadFromDictionary(account, nullptr)) return {false, "the account did not load", ""};
  // Comes after the load and keeps settings the user already has.
  if (!user->settings()) user->setSettings(FHSettings::insertInManagedObjectContext(moc));
  if (auto error = moc->save()) return {false, "saving failed: " + error->localizedDescription, ""};
  // Reached only after a successful save, so a failed login leaves the sync markers as they were.
  FHAppConfig::setValue(std::nullopt, kFHAPIBatchLastOpaqueTimeStampsKey);
  FHAppConfig::setLastSuccessfulSyncDate(std::nullopt);
  return {true, "", remoteID};
}

}  // namespace

// The password is sent a second time as its own confirmation.
DeviceLoginResult signUpDevice(const std::string& email, const std::string& password,
                               const std::string& name) {
  return storeAccount(post("signup", json::object{{"email", email},
                                                  {"password", password},
                                                  {"password_confirmation", password},
                                                  {"name", name},
                                                  {"test", true}}));
}

DeviceLoginResult logInDevice(const std::string& email, const std::string& password) {
  return storeAccount(post("login", json::object{{"email", email}, {"password", password}}));
}

}  // namespace e2e
