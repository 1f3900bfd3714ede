// An in-process devserver on a free loopback port and a small JSON client for it.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <boost/json.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DevServer.h"

namespace devserver::testing {

namespace json = boost::json;

// One HTTP answer, kept both raw and parsed. object() and array() throw when the body is of
// another kind, which fails the running test instead of letting it go on with wrong data.
struct Answer {
  int status = 0;  // 0: no HTTP answer at all (transport failure)
  json::value body;
  // False for an image or an empty body; body is then null and raw still holds the bytes.
  bool bodyIsJson = false;
  std::string raw;
  httplib::Headers headers;

  const json::object& object() const { return body.as_object(); }
  const json::array& array() const { return body.as_array(); }
  std::string errorType() const {
    // The type stands inside "errors" next to the messages for single fields. Without it the
    // result is empty, which tests use to mean success.
    const auto* e = body.is_object() ? body.as_object().if_contains("errors") : nullptr;
    return e && e->is_object() && e->as_object().contains("type")
               ? std::string(e->as_object().at("type").as_string())
               : std::string();
  }
  std::string header(const std::string& name) const {
    // httplib compares header names without regard to letter case.
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
  }
};

// A value that isn't a string gives an empty one, so a comparison fails plainly instead of
// throwing. A missing key still throws earlier, in at().
inline std::string str(const json::value& v) {
  return v.is_string() ? std::string(v.as_string()) : std::string();
}

class Client {
 public:
  explicit Client(const std::string& baseURL) : http_(baseURL) {
    http_.set_read_timeout(30, 0);
    http_.set_connection_timeout(5, 0);
  }

  Answer send(const std::string& method, const std::string& path, const json::value& body = {},
              const std::string& token = {}, httplib::Headers extra = {}) {
    if (!token.empty()) extra.emplace("Authorization", "Bearer " + token);
    // A null body sends no text, while an empty json::object sends "{}"; callers choose between
    // the two by what they pass.
    std::string text = body.is_null() ? std::string() : json::serialize(body);
    httplib::Result r = [&] {
      const char* type = "application/json; charset=utf-8";
      if (method == "GET") return http_.Get(path, extra);
      if (method == "POST") return http_.Post(path, extra, text, type);
      if (method == "PUT") return http_.Put(path, extra, text, type);
      if (method == "PATCH") return http_.Patch(path, extra, text, type);
      // Every method not named above ends up as DELETE, so a new one needs its own line.
      return http_.Delete(path, extra, text, type);
    }();
    return toAnswer(r);
  }

  // Sends a body exactly as given (numbers beyond what a double holds, say).
  Answer sendText(const std::string& method, const std::string& path, const std::string& text,
                  const std::string& token = {}) {
    httplib::Request req;
    req.method = method;
    req.path = path;
    req.body = text;
    req.headers.emplace("Content-Type", "application/json; charset=utf-8");
    if (!token.empty()) req.headers.emplace("Authorization", "Bearer " + token);
    return toAnswer(http_.send(req));
  }

  Answer uploadAvatar(const std::string& token, const std::string& bytes) {
    // File name and content type are fixed; only the bytes vary between tests.
    httplib::MultipartFormDataItems items = {{"avatar", bytes, "avatar.png", "image/png"}};
    return toAnswer(http_.Put("/me", {{"Authorization", "Bearer " + token}}, items));
  }

  httplib::Client& http() { return http_; }

 private:
  static Answer toAnswer(const httplib::Result& r) {
    Answer a;
    // Without an HTTP answer the defaults stay, so status 0 tells a transport failure from any
    // reply.
    if (!r) return a;
    a.status = r->status;
    a.raw = r->body;
    a.headers = r->headers;
    // With an error code the parser reports text that isn't JSON instead of throwing, so binary
    // answers pass through here too.
    boost::system::error_code ec;
    a.body = json::parse(r->body, ec);
    a.bodyIsJson = !ec;
    return a;
  }

  httplib::Client http_;
};

struct Account {
  std::string id;
  std::string token;
  std::string email;
};

constexpr const char* kAdminToken = "admin-token-for-tests";

// Gives each test a server and a client of its own. SetUp asks options() for the settings, so a
// derived fixture changes them by overriding that method; helpers such as signup() and batch()
// then go through real HTTP.
class DevServerTest : public ::testing::Test {
 protected:
  virtual Options options() {
    Options o;
    o.passwordHashCost = PasswordHashCost::Minimum;
    o.allowTestIdentities = true;
    o.adminToken = kAdminToken;
    o.adminEnabled = true;
    o.faultSeed = 7;
    // Delays are recorded, not waited for. The server may call this on its own threads while a
    // test reads the list, hence the mutex.
    o.sleep = [this](std::chrono::milliseconds d) {
      std::lock_guard lock(sleepsMutex_);
      sleeps_.push_back(d);
    };
    return o;
  }

  void SetUp() override {
    server_ = std::make_unique<DevServer>(options());
    server_->start();
    client_ = std::make_unique<Client>(server_->baseURL());
  }

  void TearDown() override {
    // The server must end here, before the members are destroyed, because its sleep callback uses
    // the mutex and the list of this object.
    client_.reset();
    server_.reset();
  }

  Answer call(const std::string& method, const std::string& path, const json::value& body = {},
              const std::string& token = {}) {
    return client_->send(method, path, body, token);
  }

  // The password is derived from the name, "ann" giving "secret-ann", and tests log in with that
  // literal.
  Account signup(const std::string& name, const std::string& email = {}) {
    std::string address = email.empty() ? name + "@example.com" : email;
    json::object body{{"name", name},
                      {"email", address},
                      {"password", "secret-" + name},
                      {"password_confirmation", "secret-" + name}};
    // The service refuses the test mark on a real address, so it is set only for example ones.
    if (address.find("example.com") != std::string::npos) body["test"] = true;
    Answer a = call("POST", "/signup", body);
    // EXPECT and not ASSERT, since ASSERT can't be used in a function that returns a value. A
    // failed signup gives an empty account.
    EXPECT_EQ(a.status, 201) << a.raw;
    if (a.status != 201) return {};
    return {str(a.object().at("id")), str(a.object().at("token")), address};
  }

  // Runs a batch and answers its "results".
  json::array batch(const Account& who, json::array ops, int expectedStatus = 200) {
    Answer a = call("POST", "/batch", json::object{{"ops", std::move(ops)}, {"sequential", "true"}},
                    who.token);
    EXPECT_EQ(a.status, expectedStatus) << a.raw;
    // The list is empty after any other status, so a caller's at(0) throws.
    if (a.status != 200) return {};
    return a.object().at("results").as_array();
  }

  // Operation URLs are written without a leading slash, as in "me/tasks".
  static json::object op(const std::string& method, const std::string& url,
                         json::object params = {}) {
    return {{"method", method}, {"url", url}, {"params", std::move(params)}};
  }

  std::vector<std::chrono::milliseconds> sleeps() {
    // Returns a copy, so the caller can look at it after the lock is released.
    std::lock_guard lock(sleepsMutex_);
    return sleeps_;
  }

  std::unique_ptr<DevServer> server_;
  std::unique_ptr<Client> client_;

 private:
  std::mutex sleepsMutex_;
  std::vector<std::chrono::milliseconds> sleeps_;
};

// The "id" values of a JSON array of records.
inline std::vector<std::string> ids(const json::value& records) {
  // Keeps the order of the answer, so tests can compare sequences as well as contents.
  std::vector<std::string> out;
  for (const auto& r : records.as_array()) out.push_back(str(r.as_object().at("id")));
  return out;
}

}  // namespace devserver::testing
