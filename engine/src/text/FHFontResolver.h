// Finding the installed face for a font request, through fontconfig.
#pragma once

#include <optional>
#include <string>

#include "fhapi/FHFontHelper.h"

namespace fh_text {

// What a font is asked for by. A field that is set both steers the match and is what the font
// keeps (drawn synthesized when the face lacks it); a field left empty takes the face's value.
struct FHFontRequest {
  std::optional<std::string> postScriptName;
  std::optional<std::string> familyName;
  std::optional<int> weight;  // 1 - 1000
  std::optional<bool> italic;
  std::optional<int> width;  // 50 - 200
};

// The face for the request: by PostScript name when one is given (an installed face of that
// name, else its family and style words), else by family and traits. Always some face: with no
// fonts installed at all, the request itself. Results are kept for the next request.
FHFont::Face resolveFontFace(const FHFontRequest& request);

}  // namespace fh_text
