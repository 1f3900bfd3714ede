// Feeds arbitrary bytes to the property-list reader the user-defaults store uses on its file:
// a damaged file must give "no value", never a crash, and whatever is read must write back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/FHUserDefaults.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  auto value = FHValueFromPropertyListData(text);
  if (!value) return 0;
  auto xml = FHPropertyListXMLFromValue(*value);
  if (!xml) __builtin_trap();
  if (!FHValueFromPropertyListData(*xml)) __builtin_trap();
  return 0;
}
