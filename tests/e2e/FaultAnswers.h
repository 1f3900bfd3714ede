// What the proxy puts on the wire in place of the service's answer, or into it, when a call
// meets trouble: an error of its own, a connection that ends early, an answer cut short, or one
// read inside a batch answer failed.
#pragma once

#include <httplib.h>

#include <cstddef>
#include <string>

#include <boost/json.hpp>

namespace e2e {

inline void answerError(httplib::Response& res, int status, const std::string& type,
                        const std::string& message = "injected by a test") {
  res.status = status;
  res.set_content(R"({"errors":{"type":")" + type + R"(","message":")" + message + R"("}})",
                  "application/json; charset=utf-8");
}

// As the service limits a caller: a 429 with its rate-limit headers.
inline void answerRateLimited(httplib::Response& res) {
  answerError(res, 429, "rate_limited");
  res.set_header("X-Ratelimit-Delay-Soft", "1");
  res.set_header("X-Ratelimit-Delay-Hard", "1");
}

// The headers promise a body that never comes: the caller sees its connection end early.
inline void closeAfterHeaders(httplib::Response& res) {
  res.status = 200;
  res.body.clear();  // a body, when there is one, would be sent in place of the provider
  res.set_content_provider(1024, "application/json",
                           [](size_t, size_t, httplib::DataSink&) { return false; });
}

// The first half of the answer, as a whole answer of that length.
inline void cutShort(httplib::Response& res) {
  res.body = res.body.substr(0, res.body.size() / 2);
}

// The first read of `collection` ("me/lists") in the batch answers 500 in place of what the
// service gave; the rest of the answer stays. False when the batch does not read it.
inline bool failOneRead(const std::string& batchBody, const std::string& collection,
                        httplib::Response& res) {
  boost::system::error_code error;
  auto call = boost::json::parse(batchBody, error);
  if (error || !call.is_object()) return false;
  auto answer = boost::json::parse(res.body, error);
  if (error || !answer.is_object()) return false;
  const boost::json::value* ops = call.as_object().if_contains("ops");
  boost::json::value* results = answer.as_object().if_contains("results");
  if (!ops || !ops->is_array() || !results || !results->is_array()) return false;
  const auto& sent = ops->as_array();
  auto& answered = results->as_array();
  for (size_t i = 0; i < sent.size() && i < answered.size(); ++i) {
    const boost::json::object* op = sent[i].if_object();
    if (!op || !op->contains("method") || !op->contains("url")) continue;
    if (op->at("method") != "GET" || op->at("url") != collection.c_str()) continue;
    answered[i] = boost::json::object{
        {"status", 500},
        {"body", boost::json::object{{"errors", boost::json::object{{"type", "service_down"},
                                                                    {"message", "injected"}}}}}};
    res.body = boost::json::serialize(answer);
    return true;
  }
  return false;
}

}  // namespace e2e
