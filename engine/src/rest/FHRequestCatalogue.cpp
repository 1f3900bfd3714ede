#include "rest/FHRequestCatalogue.h"

namespace {

bool isUnreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '.' || c == '_' || c == '~';
}

}  // namespace

namespace FHRequestCatalogue {

FHRequestPtr jsonRequest(const std::string& path, const char* method,
                         const std::optional<boost::json::value>& body,
                         const std::optional<std::string>& query) {
  auto request = FHRequest::requestWithPath(path, std::nullopt, query);
  if (!request) return nullptr;
  request->setRequestMethod(method);
  if (body) request->setPostBody(*body, FHJSONParameterEncoding);
  request->setIsJSONResponse(true);
  return request;
}

std::string queryValue(std::string_view value) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string escaped;
  escaped.reserve(value.size() * 3);
  for (unsigned char c : value) {
    if (isUnreserved(c)) {
      escaped += static_cast<char>(c);
    } else {
      escaped += '%';
      escaped += kHex[c >> 4];
      escaped += kHex[c & 0x0F];
    }
  }
  return escaped;
}

}  // namespace FHRequestCatalogue
