// Any bytes as a property's key and value: the JSON text must parse with a standard reader and
// give back the text, with malformed UTF-8 replaced.
#include <boost/json.hpp>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "fhmetrics/FHMetricsValue.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  size_t split = bytes.find('\0');
  // The prefix keeps the key apart from the fixed "n".
  std::string key = "k" + (split == std::string::npos ? bytes : bytes.substr(0, split));
  std::string value = split == std::string::npos ? std::string() : bytes.substr(split + 1);
  FHMetricsEvent event{value, static_cast<int64_t>(size), {{key, value}, {"n", -1.5}}};
  std::string text = fhm_toJSON(event);
  boost::system::error_code error;
  boost::json::value parsed = boost::json::parse(text, error);
  if (error) std::abort();
  const boost::json::array& array = parsed.as_array();
  std::string expectedValue = FHMetricsValidUTF8(value);
  if (array.size() != 3 || array[0].as_string() != expectedValue) std::abort();
  const boost::json::object& properties = array[2].as_object();
  const boost::json::value* stored = properties.if_contains(FHMetricsValidUTF8(key));
  if (!stored || stored->as_string() != expectedValue) std::abort();
  return 0;
}
