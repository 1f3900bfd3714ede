// Filling the host's localised format texts.
//
// The host's texts use the desktop platform's placeholders: "%@" (and "%d", "%ld", ... for a
// number), in order or by position ("%2$@"), and "%%" for a percent sign. Arguments arrive as
// texts. The format is the host's data, never code: an unknown directive is copied as it
// stands and a placeholder without an argument reads as empty, so no text can read past the
// arguments.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace fh_text {

std::string formatWithArguments(std::string_view format,
                                std::initializer_list<std::string_view> arguments);

}  // namespace fh_text
