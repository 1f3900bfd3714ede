// FHAttributedStringCoderHelper: styled text archived into data and back, and the width of a
// text on one line.
//
// The archive (a keyed archive, FHKeyedArchive.h) keeps what the activity view needs and
// nothing more:
//   "keyString"   the plain text
//   "{loc, len}"  one member per attribute run (FHStringFromRange of its range): the nested
//                 archive of that run's attributes
//   "keyRanges"   the run keys, in text order
// and a run's nested archive keeps
//   kFHFontAttributeName                 the flattened font (CreateFlattenedFontData)
//   "FHEventMessageLineHeight"           the paragraph style's line spacing (a float)
//   "FHEventMessageMinimumLineSpacing"   its minimum line spacing (a float)
//   "FHEventMessageLineBreakMode"        its line-break mode (an integer)
//   kFHEventMessageLinksAttributeName    the link records, as they are
// Every other attribute is dropped, the paragraph alignment among them. A font without a
// flattened form comes back without a font; a run whose three paragraph keys are not all there
// comes back without a paragraph style.
//
// Archive data is read as outside input: data that is no archive gives nothing; a run key that
// names a range outside the text is skipped; more runs than the text has code units, or than
// kFHMaximumArchivedRuns, make the whole archive unreadable.
//
// The static functions keep no state and are safe on any thread. The shared instance measures
// widths; it keeps one text at a time and is for the main thread.
#pragma once

#include <cstddef>
#include <optional>

#include "fhapi/FHAttributedString.h"
#include "fhapi/FHKeyedArchive.h"

inline constexpr const char* kFHEventMessageLineHeightKey = "FHEventMessageLineHeight";
inline constexpr const char* kFHEventMessageMinimumLineSpacingKey =
    "FHEventMessageMinimumLineSpacing";
inline constexpr const char* kFHEventMessageLineBreakModeKey = "FHEventMessageLineBreakMode";
inline constexpr std::size_t kFHMaximumArchivedRuns = 4096;

class FHAttributedStringCoderHelper {
 public:
  static std::optional<FHBytes> encodeAttributedString(const FHAttributedString& text);
  static std::optional<FHAttributedString> decodeAttributedStringFromData(const FHBytes& data);
  // Writes the nested archive of one run's attributes.
  static void encodeAttributedStringAttributes(const FHTextAttributes& attributes,
                                               FHKeyedArchiver& archiver);
  // The attributes a run's nested archive holds.
  static FHTextAttributes decodeAttributedStringAttributes(const FHKeyedUnarchiver& unarchiver);

  // The one instance of the process, made on first use.
  static FHAttributedStringCoderHelper& shared();

  // The width of `text` laid out on one line in the calculation font (every run's own font is
  // replaced by it). Lines after a line break count only while they start within the
  // container's height.
  double widthForAttributedString(const FHAttributedString& text);

  // The calculation font "HelveticaNeue-Medium" at 13 points, as resolved here.
  const FHFont& calculationFont() const { return calculationFont_; }
  static constexpr double kContainerHeight = 15.0;

 private:
  FHAttributedStringCoderHelper();
  FHFont calculationFont_;
  FHAttributedString textStorage_;
};
