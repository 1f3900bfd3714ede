// The test's side of the substitute service: its own REST calls, and the recording proxy in
// front of the service.
#pragma once

#include <gtest/gtest.h>
#include <httplib.h>

#include <map>
#include <string>
#include <utility>

#include <boost/json.hpp>

#include "RecordingProxy.h"

namespace e2e {

namespace json = boost::json;

inline constexpr const char* kPassword = "secret-password";

// A JSON member as text: strings as they are, anything else (numbers, null) serialised.
inline std::string textOf(const json::value& value) {
  return value.is_string() ? std::string(value.as_string()) : json::serialize(value);
}
inline std::string member(const json::value& object, const char* key) {
  const json::object* o = object.if_object();
  const json::value* v = o ? o->if_contains(key) : nullptr;
  return v ? textOf(*v) : "";
}

// The test's own calls to the service, over loopback.
class ServiceClient {
 public:
  struct Answer {
    int status = 0;
    json::value body;
  };

  explicit ServiceClient(int port) : client_("127.0.0.1", port) {
    client_.set_read_timeout(60, 0);
    client_.set_write_timeout(60, 0);
  }

  Answer call(const std::string& method, const std::string& path, const std::string& token,
              const json::value& body = nullptr) {
    httplib::Headers headers;
    if (!token.empty()) headers.emplace("Authorization", "Bearer " + token);
    const std::string text = body.is_null() ? "" : json::serialize(body);
    const std::string target = "/" + path;
    httplib::Result result =
        method == "GET"    ? client_.Get(target, headers)
        : method == "POST" ? client_.Post(target, headers, text, "application/json")
        : method == "PUT"  ? client_.Put(target, headers, text, "application/json")
                           : client_.Delete(target, headers, text, "application/json");
    Answer answer;
    if (!result) {
      ADD_FAILURE() << method << " " << path << ": no answer";
      return answer;
    }
    answer.status = result->status;
    boost::system::error_code error;
    answer.body = json::parse(result->body, error);
    return answer;
  }

  // Signs up a test account; its token and user id.
  std::pair<std::string, std::string> signUp(const std::string& email) {
    auto answer = call("POST", "signup", "",
                       json::object{{"email", email},
                                    {"password", kPassword},
                                    {"password_confirmation", kPassword},
                                    {"name", email.substr(0, email.find('@'))},
                                    {"test", true}});
    EXPECT_EQ(answer.status, 201) << json::serialize(answer.body);
    return {member(answer.body, "token"), member(answer.body, "id")};
  }
  // A session of the test's own for the account; its token.
  std::string logIn(const std::string& email, const std::string& password = kPassword) {
    auto answer = call("POST", "login", "", json::object{{"email", email}, {"password", password}});
    EXPECT_EQ(answer.status, 200) << email << ": " << json::serialize(answer.body);
    return member(answer.body, "token");
  }

  // A record the test makes at the service ("me/lists", "me/tasks"); its id.
  std::string make(const std::string& token, const std::string& path, json::object record) {
    auto answer = call("POST", path, token, record);
    EXPECT_EQ(answer.status, 201) << path << ": " << json::serialize(answer.body);
    return member(answer.body, "id");
  }

  // A collection read whole, by "id".
  std::map<std::string, json::object> collection(const std::string& token,
                                                 const std::string& path) {
    std::map<std::string, json::object> byID;
    auto answer = call("GET", path, token);
    EXPECT_EQ(answer.status, 200) << path << ": " << json::serialize(answer.body);
    if (answer.body.is_array())
      for (const auto& item : answer.body.as_array())
        if (item.is_object()) byID[member(item, "id")] = item.as_object();
    return byID;
  }

  // One batch call of the test's own; the results.
  json::array batch(const std::string& token, json::array ops) {
    auto answer = call("POST", "batch", token, json::object{{"ops", std::move(ops)}});
    EXPECT_EQ(answer.status, 200) << json::serialize(answer.body);
    const json::object* o = answer.body.if_object();
    const json::value* results = o ? o->if_contains("results") : nullptr;
    return results && results->is_array() ? results->as_array() : json::array{};
  }

 private:
  httplib::Client client_;
};

}  // namespace e2e
