// Body and URL encodings of FHRequest, kept apart so they can be checked byte for byte.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <boost/json/value.hpp>

namespace FHRequestEncoding {

// The number of characters of UTF-8 text, as the service's clients count them (UTF-16 units:
// a character outside the basic plane counts twice). Bytes that are not UTF-8 count one each.
size_t characterCount(std::string_view text);

// `text` with every character of ?!@#$^&%*+=,:;'"`<>()[]{}/\|~ and space, and every byte
// outside ASCII, percent-escaped (upper-case hex of its UTF-8 bytes).
std::string percentEscape(std::string_view text);

// The form string of `parameters`: "key=value" pairs joined by "&", in member order; a nested
// object member is keyed "outer[inner]", an array element "key[]". Keys are written as they
// are, values escaped with percentEscape. Strings are their text, numbers their shortest
// decimal form, booleans 1 and 0, null the empty text. A value that is not an object gives the
// empty string.
std::string formString(const boost::json::value& parameters);

// One multipart/form-data part holding `data`, closed by the final boundary. A double quote in
// `key` or `fileName` is written as %22 so it cannot end the quoted text early.
std::string multipartBody(std::string_view data, std::string_view fileName,
                          std::string_view contentType, std::string_view key,
                          std::string_view boundary);

}  // namespace FHRequestEncoding
