// `quillo service-walkthrough`: the engine's request layer against the substitute service.
//
// It starts quillo-devserver (built beside this program) on a free loopback port, points the
// engine's local environment at it, keeps the engine's files in a fresh temporary folder, and
// then signs up, creates a list and a task, and reads them back through FHRequest. A check for
// developers that the request layer and the service still understand each other.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include <unistd.h>

#include <boost/json.hpp>

#include "CommandError.h"
#include "Commands.h"
#include "ServiceProcess.h"
#include "StringTable.h"
#include "fhapi/FHAppConfig.h"
#include "fhapi/FHDateFormatter.h"
#include "fhapi/FHMainQueue.h"
#include "fhapi/FHRequest.h"

namespace {

namespace json = boost::json;

// Runs `request` and waits on the main run loop until one of its blocks ran.
// The answer's object, or nullopt after printing the error.
std::optional<json::object> perform(const FHRequestPtr& request, const char* what) {
  bool done = false;
  std::optional<json::object> answer;
  // A success without a JSON object still yields an empty object, so nullopt is left to mean a
  // failure or a time-out.
  request->setSucceededUIBlock([&](const FHRequestPtr& r) {
    if (auto* body = r->jsonResponseObject(); body && body->is_object())
      answer = json::object(body->as_object(), {});  // out of the request's arena
    else
      answer = json::object{};
    done = true;
  });
  request->setFailedUIBlock([&](const FHRequestPtr& r) {
    auto error = r->error();
    std::printf("  %s failed: %s (code %ld)\n", what,
                error ? error->localizedDescription().c_str() : "unknown",
                error ? error->code() : 0L);
    done = true;
  });
  request->start();
  // Running the loop here turns the asynchronous request into a plain call: either block sets
  // `done`, and the wait ends.
  if (!FHRunLoop::runUntil([&] { return done; }, 30.0)) {
    std::printf("  %s: no answer within 30 s\n", what);
    request->cancel();
    // After the cancel the loop runs for up to 5 s more, to let a block finish while the locals it
    // refers to still exist.
    FHRunLoop::runUntil([&] { return done; }, 5.0);
    return std::nullopt;
  }
  return answer;
}

// Builds the request without starting it. With a null body none is set, as for the GET calls; the
// sign-up passes an empty token because it has no account yet.
FHRequestPtr jsonRequest(const std::string& path, const char* method, json::value body,
                         const std::string& token) {
  auto request = FHRequest::requestWithPath(path);
  request->setRequestMethod(method);
  if (!body.is_null()) request->setPostBody(body, FHJSONParameterEncoding);
  request->setAuthToken(token);
  return request;
}

// Strings come back without the quotes that serialize() would add; other values come back as JSON
// text, so {"id": 7} gives "7". A missing key and a null both give "".
std::string text(const json::object& o, const char* key) {
  auto* v = o.if_contains(key);
  if (!v) return "";
  if (v->is_string()) return std::string(v->as_string());
  if (v->is_null()) return "";
  return json::serialize(*v);
}

// Each variable gets a subfolder of its own name: with process id 4711, XDG_DATA_HOME becomes
// quillo-demo-4711/XDG_DATA_HOME in the system's temporary folder. Values already set are
// replaced, so this has to run before the engine looks for its files.
void useTemporaryHome() {
  auto home = std::filesystem::temp_directory_path() /
              ("quillo-demo-" + std::to_string(static_cast<long>(getpid())));
  std::filesystem::create_directories(home);
  for (const char* variable : {"XDG_CONFIG_HOME", "XDG_DATA_HOME", "XDG_CACHE_HOME"}) {
    setenv(variable, (home / variable).c_str(), 1);
  }
  std::printf("engine files: %s\n", home.c_str());
}

}  // namespace

namespace quillo {

// `server` lives to the end of this function, so each return after the start stops the service. A
// failed sign-up, list or task returns 1 at once, because what follows uses its answer.
int runServiceWalkthrough(CommandRun&) {
  // Port 0 leaves the choice to the system, so the address is known only once the service has
  // printed it; start() waits up to 10 s for that.
  auto server = ServiceProcess::start(executableDirectory() + "/quillo-devserver",
                                      {"--port", "0", "--password-hash", "min"}, 10.0);
  if (!server) {
    std::fprintf(stderr, "quillo: could not start quillo-devserver\n");
    return 1;
  }
  std::printf("service: %s\n", server->baseURL().c_str());
  useTemporaryHome();
  quillo::installStringTable();
  // The address and the folders go into the process environment before the FHAppConfig calls and
  // the first request; keep this order when adding steps.
  setenv("kFHAPIEnvironmentLocalURL", server->baseURL().c_str(), 1);
  FHAppConfig::setProduct("Quillo", "0.1.0", "development", "https://quillo.invalid/download");
  FHAppConfig::setCurrentAPIEnvironment(FHAPIEnvironmentLocal);
  std::printf("environment: %s, device %s\n",
              FHAppConfig::nameForAPIEnvironment(FHAppConfig::currentAPIEnvironment())
                  .value_or("?")
                  .c_str(),
              FHAppConfig::uniqueDeviceIdentifier().c_str());

  std::printf("\nsign up demo@example.com\n");
  auto account = perform(jsonRequest("signup", "POST",
                                     json::object{{"email", "demo@example.com"},
                                                  {"password", "demo-password"},
                                                  {"password_confirmation", "demo-password"},
                                                  {"name", "Demo User"},
                                                  {"test", true}},
                                     ""),
                         "sign-up");
  if (!account) return 1;
  std::string token = text(*account, "token");
  std::printf("  user %s, name \"%s\"\n", text(*account, "id").c_str(),
              text(*account, "name").c_str());

  std::printf("\ncreate a list and a task\n");
  auto list = perform(
      jsonRequest("me/lists", "POST",
                  json::object{{"title", "Groceries"}, {"local_identifier", "localId:demo:list:1"}},
                  token),
      "new list");
  if (!list) return 1;
  // The due date goes out as ISO 8601 text and is parsed again in the read-back below, so the
  // printed list shows whether it survived the round trip.
  auto due = FHDateFormatter::ISO8601StringFromUTCDate(FHDate::tomorrowMidnight()).value_or("");
  auto task = perform(jsonRequest("me/tasks", "POST",
                                  json::object{{"title", "Buy oat milk"},
                                               {"list_id", json::value(text(*list, "id"))},
                                               {"due_date", json::value(due)},
                                               {"local_identifier", "localId:demo:task:1"}},
                                  token),
                      "new task");
  if (!task) return 1;
  std::printf("  list %s \"%s\", task %s \"%s\"\n", text(*list, "id").c_str(),
              text(*list, "title").c_str(), text(*task, "id").c_str(),
              text(*task, "title").c_str());

  std::printf("\nread the tasks back\n");
  auto read = jsonRequest("me/tasks", "GET", nullptr, token);
  // perform() is not used here because it keeps only objects: an array of tasks would come back as
  // an empty object.
  bool done = false;
  read->setSucceededUIBlock([&](const FHRequestPtr& r) {
    if (auto* body = r->jsonResponseObject(); body && body->is_array()) {
      for (const auto& item : body->as_array()) {
        if (!item.is_object()) continue;
        const auto& t = item.as_object();
        // When no date can be read from the text the task prints as due "never"; a date that
        // cannot be formatted prints as "?".
        auto dueDate = FHDateFormatter::dateFromRFC3339String(text(t, "due_date"));
        std::printf(
            "  - %s (due %s, created %s)\n", text(t, "title").c_str(),
            dueDate ? FHDateFormatter::stringFromDate(*dueDate).value_or("?").c_str() : "never",
            text(t, "created_at").c_str());
      }
    }
    done = true;
  });
  read->setFailedUIBlock([&](const FHRequestPtr& r) {
    std::printf("  reading failed (HTTP %ld)\n", r->statusCode());
    done = true;
  });
  read->start();
  FHRunLoop::runUntil([&] { return done; }, 30.0);

  std::printf("\nan unauthorised call fails as the engine's error model says\n");
  // Failure is the expected outcome, so the result is dropped and the printed error is what to
  // look at.
  perform(jsonRequest("me", "GET", nullptr, "not-a-token"), "me without a valid token");
  return 0;
}

}  // namespace quillo
