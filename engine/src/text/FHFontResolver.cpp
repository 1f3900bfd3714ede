// Requests turned into installed faces with fontconfig; kept in a small map, because a match
// reads fontconfig's whole font set and event messages ask for the same few fonts over and over.
#include "text/FHFontResolver.h"

#include <fontconfig/fontconfig.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <memory>
#include <mutex>
#include <tuple>
#include <vector>

namespace fh_text {
namespace {

// Resolved requests kept; beyond this (names from damaged data) the map starts afresh.
constexpr std::size_t kCachedRequests = 256;
// Longer names are no font's: they are cut before they reach fontconfig.
constexpr std::size_t kLongestName = 256;

// These deleters let every early return release what fontconfig handed over. unique_ptr skips them
// for null, so a failed call needs no extra care.
struct PatternFree {
  void operator()(FcPattern* p) const { FcPatternDestroy(p); }
};
struct FontSetFree {
  void operator()(FcFontSet* s) const { FcFontSetDestroy(s); }
};
struct ObjectSetFree {
  void operator()(FcObjectSet* s) const { FcObjectSetDestroy(s); }
};
using PatternPtr = std::unique_ptr<FcPattern, PatternFree>;

// Takes the first value, since a pattern may list several, such as a family name in more
// languages. The text belongs to the pattern, so it is copied and outlives it.
std::optional<std::string> stringOf(const FcPattern* pattern, const char* object) {
  FcChar8* value = nullptr;
  if (FcPatternGetString(pattern, object, 0, &value) != FcResultMatch || !value)
    return std::nullopt;
  return std::string(reinterpret_cast<const char*>(value));
}

// A property that is missing or is no single number, such as a weight range, gives nothing, and
// faceOf then keeps the face's default.
std::optional<double> numberOf(const FcPattern* pattern, const char* object) {
  int integer = 0;
  if (FcPatternGetInteger(pattern, object, 0, &integer) == FcResultMatch) return integer;
  double real = 0;
  if (FcPatternGetDouble(pattern, object, 0, &real) == FcResultMatch) return real;
  return std::nullopt;
}

// Fontconfig has its own weight scale, so bold arrives as 200 and is stored as 700; widths already
// use 100 for normal and are only clamped. The slant test also takes oblique, which ranks above
// italic, and the spacing test also takes character-cell fonts. A face without a PostScript name
// goes by its family name.
FHFont::Face faceOf(const FcPattern* pattern) {
  FHFont::Face face;
  face.familyName = stringOf(pattern, FC_FAMILY).value_or("");
  face.styleName = stringOf(pattern, FC_STYLE).value_or("");
  face.postScriptName = stringOf(pattern, FC_POSTSCRIPT_NAME).value_or(face.familyName);
  if (auto weight = numberOf(pattern, FC_WEIGHT))
    face.weight = std::clamp(FcWeightToOpenType(static_cast<int>(*weight)), 1, 1000);
  if (auto slant = numberOf(pattern, FC_SLANT)) face.italic = *slant >= FC_SLANT_ITALIC;
  if (auto width = numberOf(pattern, FC_WIDTH))
    face.width = std::clamp(static_cast<int>(*width), 50, 200);
  if (auto spacing = numberOf(pattern, FC_SPACING)) face.monospace = *spacing >= FC_MONO;
  return face;
}

// Makes the face report what was asked for even when the nearest installed one differs: a request
// for 700 answered by a regular face is recorded as 700. Traits left open keep the matched face's
// values, and names are not changed.
void applyRequestedTraits(const FHFontRequest& request, FHFont::Face& face) {
  if (request.weight) face.weight = std::clamp(*request.weight, 1, 1000);
  if (request.italic) face.italic = *request.italic;
  if (request.width) face.width = std::clamp(*request.width, 50, 200);
}

// Lists only fonts that carry exactly this PostScript name. Unlike matching it substitutes
// nothing, so an empty result really means "not installed".
std::optional<FHFont::Face> installedFaceNamed(const std::string& postScriptName) {
  PatternPtr pattern(FcPatternCreate());
  if (!pattern) return std::nullopt;
  FcPatternAddString(pattern.get(), FC_POSTSCRIPT_NAME,
                     reinterpret_cast<const FcChar8*>(postScriptName.c_str()));
  // Listed fonts carry just the properties named here. Each one faceOf reads must be among them,
  // or the face would silently keep its default for it. The list ends with a typed null pointer
  // because the function is variadic.
  std::unique_ptr<FcObjectSet, ObjectSetFree> objects(
      FcObjectSetBuild(FC_POSTSCRIPT_NAME, FC_FAMILY, FC_STYLE, FC_WEIGHT, FC_SLANT, FC_WIDTH,
                       FC_SPACING, static_cast<char*>(nullptr)));
  std::unique_ptr<FcFontSet, FontSetFree> fonts(FcFontList(nullptr, pattern.get(), objects.get()));
  if (!fonts || fonts->nfont < 1) return std::nullopt;
  // Several files may hold the same face (a TrueType and an OpenType copy): any will do, but
  // always the same one.
  std::vector<FHFont::Face> faces;
  for (int i = 0; i < fonts->nfont; ++i) faces.push_back(faceOf(fonts->fonts[i]));
  // Fontconfig promises no order for the list, so the faces are sorted before the first is taken.
  std::sort(faces.begin(), faces.end(), [](const auto& a, const auto& b) {
    return std::tie(a.familyName, a.styleName) < std::tie(b.familyName, b.styleName);
  });
  return faces.front();
}

// Finds the nearest face, which may belong to another family than the one asked for. Traits that
// were not requested stay out of the pattern, so the substitution steps can fill them.
std::optional<FHFont::Face> matchedFace(const FHFontRequest& request) {
  PatternPtr pattern(FcPatternCreate());
  if (!pattern) return std::nullopt;
  if (request.familyName && !request.familyName->empty())
    FcPatternAddString(pattern.get(), FC_FAMILY,
                       reinterpret_cast<const FcChar8*>(request.familyName->c_str()));
  if (request.weight)
    FcPatternAddInteger(pattern.get(), FC_WEIGHT,
                        FcWeightFromOpenType(std::clamp(*request.weight, 1, 1000)));
  if (request.italic)
    FcPatternAddInteger(pattern.get(), FC_SLANT,
                        *request.italic ? FC_SLANT_ITALIC : FC_SLANT_ROMAN);
  if (request.width)
    FcPatternAddInteger(pattern.get(), FC_WIDTH, std::clamp(*request.width, 50, 200));
  // Fontconfig needs this order: configuration rules first, then defaults for what is still unset,
  // then the match.
  if (!FcConfigSubstitute(nullptr, pattern.get(), FcMatchPattern)) return std::nullopt;
  FcDefaultSubstitute(pattern.get());
  FcResult result = FcResultNoMatch;
  PatternPtr match(FcFontMatch(nullptr, pattern.get(), &result));
  if (!match || result != FcResultMatch) return std::nullopt;
  return faceOf(match.get());
}

bool containsWord(const std::string& lowerStyle, const char* word) {
  return lowerStyle.find(word) != std::string::npos;
}

// The family and traits a PostScript name spells: "Family-StyleWords".
FHFontRequest requestFromName(const std::string& postScriptName) {
  FHFontRequest request;
  // The first hyphen divides the name. "Sample-SemiBoldItalic" gives family "Sample", weight 600
  // and italic; "Sample-Sans-Bold" gives family "Sample" too, with "sans-bold" searched for style
  // words. Without a hyphen the whole name is the family and no trait is set.
  const std::size_t hyphen = postScriptName.find('-');
  request.familyName = postScriptName.substr(0, hyphen);
  if (hyphen == std::string::npos) return request;
  std::string style = postScriptName.substr(hyphen + 1);
  // Lowered because the word tables are lower case. The lambda takes unsigned char since tolower
  // is undefined for negative values, which bytes of non-ASCII names can be.
  std::transform(style.begin(), style.end(), style.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Longer words first, so "semibold" is not read as "bold".
  static constexpr std::pair<const char*, int> kWeights[] = {
      {"ultralight", 200}, {"extralight", 200}, {"semibold", 600}, {"demibold", 600},
      {"extrabold", 800},  {"ultrabold", 800},  {"hairline", 100}, {"thin", 100},
      {"black", 900},      {"heavy", 900},      {"medium", 500},   {"light", 300},
      {"bold", 700},       {"regular", 400},    {"roman", 400},    {"book", 400},
  };
  // The first hit must end the search: "semibold" also contains "bold", and going on would turn
  // 600 into 700.
  for (const auto& [word, weight] : kWeights) {
    if (containsWord(style, word)) {
      request.weight = weight;
      break;
    }
  }
  if (containsWord(style, "italic") || containsWord(style, "oblique")) request.italic = true;
  // Tested before "condensed", which it contains; the other way round 87 could never be chosen.
  if (containsWord(style, "semicondensed")) {
    request.width = 87;
  } else if (containsWord(style, "condensed") || containsWord(style, "narrow")) {
    request.width = 75;
  } else if (containsWord(style, "expanded")) {
    request.width = 125;
  }
  return request;
}

// Tries the exact PostScript name, then a match on the family and traits the name spells. A
// request without a PostScript name goes straight to matching by family. A face comes back in
// every case.
FHFont::Face resolveUncached(const FHFontRequest& request) {
  FHFontRequest effective = request;
  std::optional<FHFont::Face> face;
  if (request.postScriptName) {
    face = installedFaceNamed(*request.postScriptName);
    if (!face) {
      FHFontRequest spelled = requestFromName(*request.postScriptName);
      // Traits set in the request win over words in the name: "Sample-Bold" with an explicit
      // weight of 500 stays at 500. The family is different, as the spelled one replaces the
      // request's.
      if (!effective.weight) effective.weight = spelled.weight;
      if (!effective.italic) effective.italic = spelled.italic;
      if (!effective.width) effective.width = spelled.width;
      effective.familyName = spelled.familyName;
      face = matchedFace(effective);
    }
  } else {
    face = matchedFace(effective);
  }
  // Nothing matched, as on a system without fonts. The face is made up from the requested names,
  // so callers need no failure path.
  if (!face) {
    face.emplace();
    face->postScriptName = request.postScriptName.value_or(request.familyName.value_or(""));
    face->familyName = request.familyName.value_or("sans-serif");
  }
  // Uses the filled-in request, so "Sample-Bold" reports 700 even if only a regular face was
  // found. After an exact hit it holds just the caller's own traits.
  applyRequestedTraits(effective, *face);
  return *face;
}

// The "+" tells an empty name from an absent one, which is written "-". A request for
// "Sample-Bold" with weight 700 gives the fields "+Sample-Bold", "-", "700", "-", "-". A new
// request field that affects the result must be added here, or different requests would share a
// face.
std::string cacheKey(const FHFontRequest& r) {
  auto text = [](const std::optional<std::string>& s) { return s ? "+" + *s : std::string("-"); };
  auto number = [](const std::optional<int>& n) { return n ? std::to_string(*n) : "-"; };
  return text(r.postScriptName) + '\x1f' + text(r.familyName) + '\x1f' + number(r.weight) + '\x1f' +
         (r.italic ? (*r.italic ? "1" : "0") : "-") + '\x1f' + number(r.width);
}

// An absent name stays absent. Cutting at the first NUL makes the key agree with what fontconfig
// reads: names that differ only after it name the same font.
std::optional<std::string> shortened(const std::optional<std::string>& name) {
  if (!name) return name;
  std::string cut = name->substr(0, kLongestName);
  // fontconfig takes C strings.
  cut.erase(std::find(cut.begin(), cut.end(), '\0'), cut.end());
  return cut;
}

}  // namespace

FHFont::Face resolveFontFace(const FHFontRequest& original) {
  FHFontRequest request = original;
  // Shortened before the key is built, so that key and lookup see the same names and a huge name
  // can't be kept in the map.
  request.postScriptName = shortened(request.postScriptName);
  request.familyName = shortened(request.familyName);
  static std::mutex mutex;
  static std::map<std::string, FHFont::Face> resolved;
  const std::string key = cacheKey(request);
  // Held during the resolution too, so threads asking for the same new font run one match between
  // them; requests for other fonts wait meanwhile.
  std::lock_guard lock(mutex);
  if (auto found = resolved.find(key); found != resolved.end()) return found->second;
  FHFont::Face face = resolveUncached(request);
  // Emptied before the insertion, so the map never exceeds its limit. Faces are returned as
  // copies, and those already handed out are not affected.
  if (resolved.size() >= kCachedRequests) resolved.clear();
  resolved.emplace(key, face);
  return face;
}

}  // namespace fh_text
