/*
 * Expands placeholders in one pass from left to right, so a percent sign inside an inserted
 * argument is never read as a directive.
 */
#include "text/FHTextFormat.h"

#include <vector>

namespace fh_text {

std::string formatWithArguments(std::string_view format,
                                std::initializer_list<std::string_view> arguments) {
  const std::vector<std::string_view> args(arguments);
  std::string out;
  out.reserve(format.size() + 16);
  std::size_t next = 0;
  std::size_t i = 0;
  while (i < format.size()) {
    char c = format[i];
    if (c != '%') {
      out += c;
      ++i;
      continue;
    }
    if (i + 1 < format.size() && format[i + 1] == '%') {
      out += '%';
      i += 2;
      continue;
    }
    // %[n$][length]conversion
    std::size_t j = i + 1;
    std::size_t position = 0;
    std::size_t digitsEnd = j;
    while (digitsEnd < format.size() && format[digitsEnd] >= '0' && format[digitsEnd] <= '9' &&
           digitsEnd - j < 3) {
      position = position * 10 + static_cast<std::size_t>(format[digitsEnd] - '0');
      ++digitsEnd;
    }
    // Digits count only when "$" follows; otherwise j stays on the first digit and "%5d" is copied
    // unchanged.
    bool positional = digitsEnd > j && digitsEnd < format.size() && format[digitsEnd] == '$';
    if (positional) j = digitsEnd + 1;
    while (j < format.size() &&
           (format[j] == 'l' || format[j] == 'h' || format[j] == 'q' || format[j] == 'z')) {
      ++j;
    }
    const std::string_view conversions = "@diuDUsS";
    if (j >= format.size() || conversions.find(format[j]) == std::string_view::npos) {
      // Copies just the percent sign; the following characters are read afresh as ordinary text.
      out += c;
      ++i;
      continue;
    }
    // Positional placeholders do not advance next: "%2$@ %@" with a and b gives "b a". Position 0
    // wraps to a huge index and reads as empty.
    std::size_t index = positional ? position - 1 : next++;
    if (index < args.size()) out += args[index];
    i = j + 1;
  }
  return out;
}

}  // namespace fh_text
