// The batch call: the request that carries a sync run's operations, and its answer parser.
#include <charconv>
#include <cstdint>
#include <stdexcept>

#include <boost/json.hpp>

#include "fhapi/FHChange.h"
#include "fhapi/FHRequest.h"
#include "platform/FHReport.h"

namespace {

constexpr const char* kSyncMarkerHeader = "X-FH-Timestamp";

boost::json::object operationOf(const FHChange& change) {
  return {{"method", change.method()}, {"url", change.url()}, {"params", change.changes()}};
}

// The status of one result: a number, or a numeric string. Anything a status cannot be (a
// huge number, a fraction of one) confirms nothing; a peer's number is never cast blindly.
long statusOf(const boost::json::object& result) {
  // Each cast follows its range test, since casting a double too large for long is undefined. 200,
  // 200.0 and "200" all give 200; 1000 or -5 leaves `value` at -1 and ends in the throw below.
  constexpr long kLargest = 999;
  const boost::json::value* status = result.if_contains("status");
  if (!status) throw std::invalid_argument("result without status");
  long value = -1;
  if (status->is_int64()) {
    std::int64_t v = status->get_int64();
    if (v >= 0 && v <= kLargest) value = static_cast<long>(v);
  } else if (status->is_uint64()) {
    if (status->get_uint64() <= static_cast<std::uint64_t>(kLargest))
      value = static_cast<long>(status->get_uint64());
  } else if (status->is_double()) {
    double v = status->get_double();
    if (v >= 0 && v <= kLargest) value = static_cast<long>(v);
  } else if (status->is_string()) {
    std::string_view text = status->get_string();
    long parsed = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), parsed);
    if (error == std::errc() && parsed >= 0 && parsed <= kLargest) value = parsed;
  }
  if (value < 0) throw std::invalid_argument("status is no HTTP status");
  return value;
}

// A missing key and a value of another kind look the same to the caller: a numeric id gives
// nullopt and is not turned into text.
std::optional<std::string> identifierIn(const boost::json::object& record, const char* key) {
  const boost::json::value* value = record.if_contains(key);
  if (!value || !value->is_string()) return std::nullopt;
  return std::string(value->get_string());
}

// Files the marker under the URL of the sent change, so among several results for one URL the last
// marker wins. Without a string marker the stored one stays as it was.
void takeSyncMarker(const boost::json::object& result, const FHChange& sent, FHRequest& request) {
  const boost::json::value* headers = result.if_contains("headers");
  if (!headers || !headers->is_object()) return;
  const boost::json::value* marker = headers->get_object().if_contains(kSyncMarkerHeader);
  if (marker && marker->is_string())
    request.syncMarkers()[sent.url()] = std::string(marker->get_string());
}

// A collection read: every record of the array becomes a confirmed answer of its own.
void takeRecords(boost::json::array& records, const FHChange& sent,
                 std::vector<FHChange::Ptr>& answered) {
  for (auto& element : records) {
    if (!element.is_object()) continue;
    auto& record = element.get_object();
    auto answer = sent.cloneChangeForResponse();
    // Both identifiers are set even when the record lacks them, so none is left over from the
    // clone. They must be read before the record is moved into the answer.
    answer->setRemoteID(identifierIn(record, "id"));
    answer->setClientID(identifierIn(record, "local_identifier"));
    answer->setConfirmed(true);
    answer->setChanges(std::move(record));
    answered.push_back(std::move(answer));
  }
}

bool confirms(long status, const FHChange& sent) {
  if (status == kFHHTTPResponseOK || status == kFHHTTPResponseCreated) return true;
  // A record that is gone already is as deleted as the operation wanted.
  return sent.method() == "DELETE" && status == kFHHTTPResponseNotFound;
}

// One record or an error object.
void takeRecord(boost::json::value& body, long status, const FHChange& sent, FHRequest& request,
                std::vector<FHChange::Ptr>& answered) {
  auto& record = body.get_object();
  auto answer = sent.cloneChangeForResponse();
  if (record.contains("id")) answer->setRemoteID(identifierIn(record, "id"));
  if (record.contains("local_identifier"))
    answer->setClientID(identifierIn(record, "local_identifier"));
  answer->setConfirmed(confirms(status, sent));
  answer->setStatusCode(status);
  if (!answer->isConfirmed()) {
    FHError error = FHError::localizedErrorForResponseDictionary(&body);
    answer->setError(error);
    request.batchErrors().insert_or_assign(sent.url(), error);
  }
  answer->setChanges(std::move(record));
  answered.push_back(std::move(answer));
}

void takeResult(boost::json::value& result, const std::vector<FHChange::Ptr>& sentChanges,
                size_t index, FHRequest& request, std::vector<FHChange::Ptr>& answered) {
  if (index >= sentChanges.size() || !sentChanges[index])
    throw std::out_of_range("no sent change for result " + std::to_string(index));
  const FHChange& sent = *sentChanges[index];
  // A result that is no object, or has no usable status, throws before it can store a marker or
  // add an answer.
  auto& object = result.as_object();
  long status = statusOf(object);
  takeSyncMarker(object, sent, request);
  boost::json::value* body = object.if_contains("body");
  // A body that is absent, or neither array nor object, adds no answer, while an array may add
  // many. Answers therefore need not line up with the sent changes by index.
  if (!body) return;
  if (body->is_array()) {
    takeRecords(body->get_array(), sent, answered);
  } else if (body->is_object()) {
    takeRecord(*body, status, sent, request, answered);
  }
}

}  // namespace

// Prepares the POST and sets parseBatchAnswer as its worker block; that method pairs results with
// these changes by position. The operations are built first because `changes` is then moved into
// the request.
FHRequestPtr FHRequest::requestBatchSyncChanges(std::vector<std::shared_ptr<FHChange>> changes) {
  auto request = requestWithPath("batch");
  if (!request) return nullptr;
  boost::json::array operations;
  operations.reserve(changes.size());
  for (const auto& change : changes)
    if (change) operations.push_back(operationOf(*change));
  request->setChanges(std::move(changes));
  request->setRequestMethod("POST");
  request->setWorkerBlock(&FHRequest::parseBatchAnswer);
  request->setPostBody(boost::json::object{{"ops", std::move(operations)}, {"sequential", "true"}},
                       FHJSONParameterEncoding);
  return request;
}

void FHRequest::parseBatchAnswer(const FHRequestPtr& request) {
  if (!request) return;
  boost::json::value* answer = request->mutableJsonResponseObject();
  // Stands in when the answer has no results array: the loop then does nothing and the request
  // ends with an empty change list.
  boost::json::array none;
  boost::json::array* results = &none;
  if (answer && answer->is_object()) {
    if (auto* found = answer->get_object().if_contains("results"); found && found->is_array())
      results = &found->get_array();
  }
  const auto sent = request->changes();
  FH_ASSERT(results->size() == sent.size(), "[results count] == [req.changes count]",
            "Batch call change set and response result count must equal!");
  std::vector<FHChange::Ptr> answered;
  answered.reserve(sent.size());
  for (size_t i = 0; i < results->size(); ++i) {
    // Caught per result, so one malformed entry is logged and the rest are still taken.
    try {
      takeResult((*results)[i], sent, i, *request, answered);
    } catch (const std::exception& e) {
      FH_ELOG("Response parsing failed due to malformed JSON.", "NSInvalidArgumentException",
              e.what());
    }
  }
  // From here on changes() holds the answers, not what was sent, so running this method again
  // would pair results with the wrong list.
  request->setChanges(std::move(answered));
}
