// What the factories of the account and collaboration calls share: one JSON request with its
// method and, where the call has one, its JSON body; the text records and values contribute to
// a URL.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

#include "fhapi/FHRequest.h"

namespace FHRequestCatalogue {

// A request for `path` (and `query`) with `method`; `body`, when given, is written as JSON.
// nullptr when the URL would be too long.
FHRequestPtr jsonRequest(const std::string& path, const char* method,
                         const std::optional<boost::json::value>& body = std::nullopt,
                         const std::optional<std::string>& query = std::nullopt);

// `value` as one query value: every byte outside RFC 3986's unreserved characters escaped
// (upper-case hex), so no text can add a parameter, end the query or change the URL otherwise.
std::string queryValue(std::string_view value);

// The text a record contributes to a path: its remote id, or nothing before it has one.
template <typename Record>
std::string remoteIDOf(const Record& record) {
  return record.remoteID().value_or(std::string());
}

}  // namespace FHRequestCatalogue
