// Styled text laid out by Pango, for measuring and drawing.
//
//   fh_text::FHTextLayout layout(text, 255.0);   // wrapped at 255 points
//   float height = layout.height();
//   layout.draw(cairo, 10, 10);
//
// Every layout uses one process-wide font map; Pango's font maps are not safe for concurrent
// use, so a layout holds the text-layout lock from construction to destruction. Do not make a
// second layout on the same thread while one lives.
#pragma once

#include <cairo.h>
#include <pango/pango.h>

#include <memory>
#include <mutex>
#include <optional>

#include "fhapi/FHAttributedString.h"

namespace fh_text {

// The Pango description that draws `font`: its family, weight, slant, width and size (points
// taken as device units).
PangoFontDescription* newPangoFontDescription(const FHFont& font);

class FHTextLayout {
 public:
  // `text` laid out with lines at most `width` points wide, or on unbroken lines without a
  // width. The paragraph style at index 0 sets alignment, line breaking and line spacing for
  // the whole text (its minimum line spacing is kept in the text but not applied).
  FHTextLayout(const FHAttributedString& text, std::optional<double> width);
  ~FHTextLayout();
  FHTextLayout(const FHTextLayout&) = delete;
  FHTextLayout& operator=(const FHTextLayout&) = delete;

  // The size of the laid-out text in points; 0 x 0 for empty text.
  double width() const;
  double height() const;
  // The widest line among those whose top lies above `limit` (the first line always counts).
  double widthOfLinesStartingAbove(double limit) const;
  // Draws the text with its top left corner at (x, y), in the colour set on `cairo` where the
  // text has no colour of its own.
  void draw(cairo_t* cairo, double x, double y);

  PangoLayout* pangoLayout() const { return layout_; }

 private:
  std::unique_lock<std::mutex> lock_;
  bool empty_;
  PangoLayout* layout_ = nullptr;
};

}  // namespace fh_text
