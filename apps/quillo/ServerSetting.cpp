/*
 * Accepts a server URL only when it points at this computer, brings it into one standard form and
 * hands it to the engine. loopbackServerURL does the checking, and both ways in use it:
 * requireServerURL for the option's text, serverSetting for the stored value. applyServerSetting
 * stores a given URL, reads it back through that check, and then sets the environment variable and
 * the engine's environment.
 */
#include "ServerSetting.h"

#include <cctype>
#include <charconv>
#include <cstdlib>
#include <vector>

#include "CommandError.h"
#include "fhapi/FHAppConfig.h"

namespace quillo {

namespace {

// Returns false so that a check can record its reason and fail in one statement; `why` may be null
// when the caller wants no reason.
bool refuse(std::string* why, const char* reason) {
  if (why) *why = reason;
  return false;
}

std::string lowercase(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A decimal number of at most `maxDigits` digits without a leading zero (a leading zero would
// read as octal to some resolvers: "0177.0.0.1" is 127.0.0.1 to them).
std::optional<unsigned> decimal(std::string_view text, size_t maxDigits) {
  // "0" passes, "" and "00" do not. The callers' limits of 3 and 5 digits also keep the value well
  // inside an unsigned.
  if (text.empty() || text.size() > maxDigits) return std::nullopt;
  if (text.size() > 1 && text[0] == '0') return std::nullopt;
  unsigned value = 0;
  // from_chars takes no sign or blank for an unsigned, and the test on `end` refuses trailing
  // characters, as in "80a".
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// 127.x.y.z, every part a decimal byte.
bool isLoopbackIPv4(std::string_view host) {
  std::vector<unsigned> parts;
  for (;;) {
    const size_t dot = host.find('.');
    auto part = decimal(host.substr(0, dot), 3);
    if (!part || *part > 255) return false;
    parts.push_back(*part);
    if (dot == std::string_view::npos) break;
    host.remove_prefix(dot + 1);
  }
  // Short forms such as "127.1", which some resolvers accept, fail on the count of parts.
  return parts.size() == 4 && parts[0] == 127;
}

bool isLoopbackHost(std::string_view host) {
  return lowercase(host) == "localhost" || host == "[::1]" || isLoopbackIPv4(host);
}

// '%' is not in the set, so escaped dots cannot get past the segment test in checkPath.
bool isPathCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '/' || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool checkPath(std::string_view path, std::string* why) {
  for (char c : path)
    if (!isPathCharacter(c))
      return refuse(why, "its path may hold only letters, digits, '/', '-', '.', '_' and '~'");
  // "/../" would leave the base the engine appends its paths to.
  std::string_view rest = path;
  // The path is empty or begins with '/', which is why the search starts at 1. For "/a/../b" the
  // segments are "a" and then "..", where it is refused.
  while (!rest.empty()) {
    size_t slash = rest.find('/', 1);
    std::string_view segment =
        rest.substr(1, slash == std::string_view::npos ? rest.npos : slash - 1);
    if (segment == "." || segment == "..") return refuse(why, "its path may not hold '.' or '..'");
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash);
  }
  return true;
}

}  // namespace

std::optional<std::string> loopbackServerURL(std::string_view text, std::string* why) {
  std::string scheme;
  for (const char* candidate : {"http://", "https://"}) {
    std::string_view prefix(candidate);
    if (text.size() >= prefix.size() && lowercase(text.substr(0, prefix.size())) == prefix)
      scheme = candidate;
  }
  if (scheme.empty()) return refuse(why, "it must begin with http:// or https://"), std::nullopt;
  std::string_view rest = text.substr(scheme.size());
  for (char c : rest)
    if (c == '@' || c == '?' || c == '#' || std::isspace(static_cast<unsigned char>(c)) ||
        std::iscntrl(static_cast<unsigned char>(c)))
      return refuse(why, "it may hold no user, query, fragment or blanks"), std::nullopt;

  // Without a slash, find gives npos; min turns that into the end of the text, leaving an empty
  // path.
  const size_t pathStart = std::min(rest.find('/'), rest.size());
  std::string_view authority = rest.substr(0, pathStart);
  std::string_view path = rest.substr(pathStart);
  std::string_view host = authority;
  std::string_view port;
  const size_t colon = authority.rfind(':');
  // A colon with a ']' after it belongs to the IPv6 address: "[::1]" has no port, while
  // "[::1]:8080" is split at its last colon. "localhost:" has an empty port and is refused.
  if (colon != std::string_view::npos && authority.find(']', colon) == std::string_view::npos) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    auto number = decimal(port, 5);
    if (!number || *number == 0 || *number > 65535)
      return refuse(why, "its port must be a number from 1 to 65535"), std::nullopt;
  }
  if (!isLoopbackHost(host))
    return refuse(why, "its host must be this computer (127.x.y.z, localhost or [::1])"),
           std::nullopt;
  if (!checkPath(path, why)) return std::nullopt;

  std::string url = scheme + lowercase(host);
  if (!port.empty()) url += ":" + std::string(port);
  url += path;
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

std::string requireServerURL(const std::string& text) {
  std::string why;
  auto url = loopbackServerURL(text, &why);
  if (!url) failUsage("'" + text + "' is no server for --server: " + why);
  return *url;
}

std::optional<std::string> serverSetting() {
  auto stored = FHAppConfig::valueForKey(kServerURLKey);
  auto text = stored ? stored->stringValue() : std::nullopt;
  // The file may have been edited by hand: what is not a loopback URL is not used.
  return text ? loopbackServerURL(*text) : std::nullopt;
}

void applyServerSetting(const std::optional<std::string>& given) {
  // Stored first, so that the given URL and one kept from an earlier run take the same way through
  // serverSetting().
  if (given) FHAppConfig::setValue(FHValue(*given), kServerURLKey);
  auto url = serverSetting();
  // With no usable setting the engine's environment stays as it is.
  if (!url) return;
  // The engine reads the Local environment's base URL from this variable when it builds a
  // request.
  setenv("kFHAPIEnvironmentLocalURL", url->c_str(), 1);
  if (FHAppConfig::currentAPIEnvironment() != FHAPIEnvironmentLocal)
    FHAppConfig::setCurrentAPIEnvironment(FHAPIEnvironmentLocal);
}

}  // namespace quillo
