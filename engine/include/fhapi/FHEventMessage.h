// FHEventMessage: an activity event's message as styled text, and the two caches an event keeps
// of it.
//
// An event carries a plain message and link dictionaries from the service, each naming a run of
// the message by user-perceived characters:
//   {"substring": [first, count], "type": "user", "id": "12"}
// The styled text is the message in one font, the linked runs in bold, aligned right when the
// message is written right to left, with the link records
//   {"type", "id", "location", "length"}   (location and length in UTF-16 code units)
// of every link, in order, under kFHEventMessageLinksAttributeName over the whole text. A link
// with a null index gives the record {0, 0} and no bold; a link whose run lies outside the
// message, or that is not a dictionary of that form, gives neither and leaves the others alone.
//
// Because laying out text is costly, an event keeps the archived styled text and its height in
// two stored dictionaries, keyed by width, font name and size ("255_HelveticaNeue_13" and
// "255_HelveticaNeue_13_height"); each update replaces both, so they hold one combination.
//
// An FHEventMessage works on copies of the event's values: the record makes one from its
// message, links and caches, calls the operation, and stores the caches back when
// cachesChanged(). The fallback font name is taken by every operation and used by none, as the
// stored keys have it. Main thread, like the records it serves.
#pragma once

#include <optional>
#include <string>

#include "fhapi/FHAttributedString.h"
#include "fhapi/FHValue.h"

inline constexpr const char* kFHEventMessageDefaultFontName = "HelveticaNeue";
inline constexpr const char* kFHEventMessageDefaultFontNameFallback = "Helvetica";
inline constexpr double kFHEventMessageDefaultFontSize = 13.0;
inline constexpr double kFHEventMessageDefaultWidth = 255.0;
// The line spacing of event messages, in points.
inline constexpr double kFHEventMessageLineHeight = 2.0;

class FHEventMessage {
 public:
  // `links` is the event's array of link dictionaries (anything else counts as none); the caches
  // are the event's attributedStringCache and attributedStringHeightCache (a dictionary each, or
  // the null marker).
  FHEventMessage(std::optional<std::string> message, FHValue links,
                 FHValue attributedStringCache = {}, FHValue attributedStringHeightCache = {});

  // ---- styled text ----
  FHAttributedString attributedStringForEventMessage() const;
  FHAttributedString attributedStringForEventMessageWithFontName(
      const std::string& fontName, const std::string& fontNameFallback, double fontSize) const;
  // The height of `text` laid out at `width` with no limit on the height; 0 for empty text.
  static float heightForAttributedStringForEventMessage(const FHAttributedString& text,
                                                        double width);

  // ---- cache keys ----
  static std::string attStringCacheKeyForEventMessageWithWidth(double width,
                                                               const std::string& fontName,
                                                               const std::string& fontNameFallback,
                                                               double fontSize);
  static std::string attStringHeightCacheKeyForEventMessageWithWidth(
      double width, const std::string& fontName, const std::string& fontNameFallback,
      double fontSize);

  // ---- the caches ----
  // Builds and measures the styled text and puts the archive under the text key of
  // `toDictionary` and the height (a float) under the height key of `toHeightDictionary`.
  void addCachedEventMessageAttributedStringWithWidth(
      double width, const std::string& fontName, const std::string& fontNameFallback,
      double fontSize, FHValue::Dictionary& toDictionary,
      FHValue::Dictionary& toHeightDictionary) const;
  // Replaces both caches by new ones holding only this combination.
  void updateCachedEventMessageAttributedStringWithWidth(double width, const std::string& fontName,
                                                         const std::string& fontNameFallback,
                                                         double fontSize);
  void updateCachedEventMessageAttributedString();
  // The cached styled text of the combination, or nothing when it is not cached (or its archive
  // is unreadable).
  std::optional<FHAttributedString> cachedEventMessageAttributedStringWithWidth(
      double width, const std::string& fontName, const std::string& fontNameFallback,
      double fontSize) const;
  std::optional<FHAttributedString> cachedEventMessageAttributedString() const;
  // The link records of the default cached styled text, or the null marker.
  FHValue cachedEventMessageAttributedStringCustomLinks() const;
  // The cached height as a whole number (truncated); when none above 0 is cached, the caches are
  // rebuilt for this combination first. An empty message stays at 0.
  long heightForEventMessageAttributedStringWithWidth(double width, const std::string& fontName,
                                                      const std::string& fontNameFallback,
                                                      double fontSize);
  long heightForEventMessageAttributedString();

  const FHValue& attributedStringCache() const { return attributedStringCache_; }
  const FHValue& attributedStringHeightCache() const { return attributedStringHeightCache_; }
  // True once an operation replaced the caches: the record stores them back.
  bool cachesChanged() const { return cachesChanged_; }

 private:
  std::optional<std::string> message_;
  FHValue links_;
  FHValue attributedStringCache_;
  FHValue attributedStringHeightCache_;
  bool cachesChanged_ = false;
};
