// The writing direction a text's letters suggest, by the scripts they belong to.
#include "fhapi/FHTextDirection.h"

#include <unicode/uscript.h>
#include <unicode/utf16.h>

#include "text/FHICUSupport.h"

namespace {

// A reader (and a language guesser) decides on the opening of a text; so do we, which also
// keeps the cost of a long text bounded.
constexpr int kLettersConsidered = 400;

}  // namespace

FHTextAlignment FHPreferredTextAlignment(std::u16string_view text) {
  int rightToLeft = 0;
  int leftToRight = 0;
  std::size_t i = 0;
  while (i < text.size() && rightToLeft + leftToRight < kLettersConsidered) {
    UChar32 c;
    U16_NEXT(text.data(), i, text.size(), c);
    UErrorCode status = U_ZERO_ERROR;
    const UScriptCode script = uscript_getScript(c, &status);
    // Digits, punctuation, symbols and marks are shared by every script: they say nothing.
    if (U_FAILURE(status) || script == USCRIPT_COMMON || script == USCRIPT_INHERITED ||
        script == USCRIPT_UNKNOWN)
      continue;
    if (uscript_isRightToLeft(script)) {
      ++rightToLeft;
    } else {
      ++leftToRight;
    }
  }
  return rightToLeft > leftToRight ? FHTextAlignmentRight : FHTextAlignmentLeft;
}

FHTextAlignment FHPreferredTextAlignment(std::string_view utf8) {
  icu::UnicodeString unicode = fh_text::unicode(utf8);
  return FHPreferredTextAlignment(
      std::u16string_view(unicode.getBuffer(), static_cast<std::size_t>(unicode.length())));
}
