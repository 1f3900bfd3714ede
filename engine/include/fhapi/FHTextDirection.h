// The writing direction of a text, for aligning it.
//
//   FHPreferredTextAlignment(u"שלום עולם")  // FHTextAlignmentRight
//
// The text's script decides, as the language a reader would guess it is written in: the letters
// of its first few hundred characters are counted by the direction of their script (ICU), and
// the text aligns right when right-to-left letters are in the majority. Digits, punctuation,
// symbols and emoji belong to no such script and do not count. Safe on any thread.
#pragma once

#include <string>
#include <string_view>

#include "fhapi/FHParagraphStyle.h"

// FHTextAlignmentRight for right-to-left text, else FHTextAlignmentLeft (also for empty text or
// text without letters).
FHTextAlignment FHPreferredTextAlignment(std::u16string_view text);
FHTextAlignment FHPreferredTextAlignment(std::string_view utf8);
