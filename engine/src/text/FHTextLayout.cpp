// Pango layouts of styled text: fonts, colours and the paragraph style turned into Pango's
// attributes, with UTF-16 ranges converted to the UTF-8 byte offsets Pango counts in.
#include "text/FHTextLayout.h"

#include <pango/pangocairo.h>
#include <unicode/ubidi.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace fh_text {
namespace {

std::mutex& layoutMutex() {
  static std::mutex mutex;
  return mutex;
}

// One font map and context for the process, made on first use and kept: fonts, glyph caches
// and shaping plans live in them. Metrics are not hinted, so a measured height is the same
// whatever surface the text is drawn on afterwards.
PangoContext* sharedContext() {
  static PangoContext* context = [] {
    PangoFontMap* fontMap = pango_cairo_font_map_new();
    PangoContext* made = pango_font_map_create_context(fontMap);
    g_object_unref(fontMap);  // the context holds it
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    pango_cairo_context_set_font_options(made, options);
    cairo_font_options_destroy(options);
    pango_context_set_round_glyph_positions(made, FALSE);
    return made;
  }();
  return context;
}

// The UTF-8 form of a UTF-16 text and, for every code unit index (and the end), its byte
// offset. An unpaired surrogate becomes U+FFFD; an index inside a pair maps past the pair.
struct Utf8Text {
  std::string bytes;
  std::vector<unsigned> offsets;
};

void appendUtf8(std::string& out, char32_t c) {
  if (c < 0x80) {
    out += static_cast<char>(c);
  } else if (c < 0x800) {
    out += static_cast<char>(0xC0 | (c >> 6));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    out += static_cast<char>(0xE0 | (c >> 12));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (c >> 18));
    out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (c & 0x3F));
  }
}

Utf8Text toUtf8(const std::u16string& text) {
  Utf8Text out;
  out.offsets.resize(text.size() + 1);
  out.bytes.reserve(text.size() + text.size() / 2);
  for (std::size_t i = 0; i < text.size();) {
    out.offsets[i] = static_cast<unsigned>(out.bytes.size());
    char32_t c = text[i];
    std::size_t units = 1;
    const bool lead = c >= 0xD800 && c <= 0xDBFF;
    if (lead && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      units = 2;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    appendUtf8(out.bytes, c);
    if (units == 2) out.offsets[i + 1] = static_cast<unsigned>(out.bytes.size());
    i += units;
  }
  out.offsets[text.size()] = static_cast<unsigned>(out.bytes.size());
  return out;
}

PangoStretch stretchOf(int width) {
  struct Step {
    int upTo;
    PangoStretch stretch;
  } static constexpr kSteps[] = {
      {56, PANGO_STRETCH_ULTRA_CONDENSED}, {68, PANGO_STRETCH_EXTRA_CONDENSED},
      {81, PANGO_STRETCH_CONDENSED},       {93, PANGO_STRETCH_SEMI_CONDENSED},
      {106, PANGO_STRETCH_NORMAL},         {118, PANGO_STRETCH_SEMI_EXPANDED},
      {137, PANGO_STRETCH_EXPANDED},       {175, PANGO_STRETCH_EXTRA_EXPANDED},
  };
  for (const Step& step : kSteps)
    if (width <= step.upTo) return step.stretch;
  return PANGO_STRETCH_ULTRA_EXPANDED;
}

void insert(PangoAttrList* list, PangoAttribute* attribute, unsigned start, unsigned end) {
  attribute->start_index = start;
  attribute->end_index = end;
  pango_attr_list_insert(list, attribute);
}

guint16 colorChannel(double value) {
  return static_cast<guint16>(std::lround(std::clamp(value, 0.0, 1.0) * 65535.0));
}

void addRunAttributes(PangoAttrList* list, const FHTextAttributes& attributes, unsigned start,
                      unsigned end) {
  if (auto font = attributes.find(kFHFontAttributeName); font != attributes.end()) {
    if (const auto* value = std::get_if<FHFont>(&font->second)) {
      PangoFontDescription* description = newPangoFontDescription(*value);
      insert(list, pango_attr_font_desc_new(description), start, end);
      pango_font_description_free(description);
    }
  }
  if (auto color = attributes.find(kFHForegroundColorAttributeName); color != attributes.end()) {
    if (const auto* value = std::get_if<FHColor>(&color->second)) {
      const auto rgba = value->nsCGColor().components;
      insert(list,
             pango_attr_foreground_new(colorChannel(rgba[0]), colorChannel(rgba[1]),
                                       colorChannel(rgba[2])),
             start, end);
      insert(list, pango_attr_foreground_alpha_new(colorChannel(rgba[3])), start, end);
    }
  }
}

// Points in Pango units, held where a layout can use them (a width of a million points is
// as good as no limit); a value that is not a number counts as 0.
int pangoUnits(double points) {
  if (!std::isfinite(points)) return 0;
  return static_cast<int>(std::lround(std::clamp(points, -1.0e6, 1.0e6) * PANGO_SCALE));
}

// Alignment as Pango takes it: with automatic direction Pango mirrors the alignment of a
// right-to-left paragraph, so an absolute side is given mirrored there.
void applyParagraphStyle(PangoLayout* layout, const FHParagraphStyle& style,
                         std::optional<double> width, bool rightToLeft) {
  PangoAlignment alignment = PANGO_ALIGN_LEFT;
  switch (style.alignment) {
    case FHTextAlignmentLeft:
      alignment = rightToLeft ? PANGO_ALIGN_RIGHT : PANGO_ALIGN_LEFT;
      break;
    case FHTextAlignmentRight:
      alignment = rightToLeft ? PANGO_ALIGN_LEFT : PANGO_ALIGN_RIGHT;
      break;
    case FHTextAlignmentCenter:
      alignment = PANGO_ALIGN_CENTER;
      break;
    case FHTextAlignmentJustified:
      pango_layout_set_justify(layout, TRUE);
      break;
    case FHTextAlignmentNatural:
      break;
  }
  pango_layout_set_auto_dir(layout, TRUE);
  pango_layout_set_alignment(layout, alignment);
  pango_layout_set_spacing(layout, pangoUnits(style.lineSpacing));

  // Clipped lines are never broken; truncated ones are cut to the width, one line a paragraph.
  if (width && std::isfinite(*width) && style.lineBreakMode != FHLineBreakByClipping)
    pango_layout_set_width(layout, std::max(1, pangoUnits(*width)));
  switch (style.lineBreakMode) {
    case FHLineBreakByWordWrapping:
      pango_layout_set_wrap(layout, PANGO_WRAP_WORD_CHAR);
      break;
    case FHLineBreakByCharWrapping:
      pango_layout_set_wrap(layout, PANGO_WRAP_CHAR);
      break;
    case FHLineBreakByClipping:
      break;
    case FHLineBreakByTruncatingHead:
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_START);
      break;
    case FHLineBreakByTruncatingTail:
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
      break;
    case FHLineBreakByTruncatingMiddle:
      pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_MIDDLE);
      break;
  }
}

// The text's size when no run names a font: the platform's default, Helvetica at 12 points.
FHFont defaultFont() {
  static const FHFont font = *CreateFont(*CreateFontDescriptorFromName("Helvetica", 12.0), 0.0);
  return font;
}

}  // namespace

PangoFontDescription* newPangoFontDescription(const FHFont& font) {
  PangoFontDescription* description = pango_font_description_new();
  pango_font_description_set_family(description, font.familyName().c_str());
  pango_font_description_set_weight(description, static_cast<PangoWeight>(font.weight()));
  pango_font_description_set_style(description,
                                   font.isItalic() ? PANGO_STYLE_ITALIC : PANGO_STYLE_NORMAL);
  pango_font_description_set_stretch(description, stretchOf(font.widthClass()));
  const double size = font.pointSize();
  const bool usable = std::isfinite(size) && size > 0 && size <= kFHMaximumFontSize;
  pango_font_description_set_absolute_size(description,
                                           (usable ? size : kFHDefaultFontSize) * PANGO_SCALE);
  return description;
}

FHTextLayout::FHTextLayout(const FHAttributedString& text, std::optional<double> width)
    : empty_(text.length() == 0) {
  // Resolved before the lock: font resolution takes a lock of its own.
  const FHFont fallbackFont = defaultFont();
  lock_ = std::unique_lock(layoutMutex());
  layout_ = pango_layout_new(sharedContext());
  const Utf8Text utf8 = toUtf8(text.string());
  pango_layout_set_text(layout_, utf8.bytes.data(), static_cast<int>(utf8.bytes.size()));

  PangoFontDescription* base = newPangoFontDescription(fallbackFont);
  pango_layout_set_font_description(layout_, base);
  pango_font_description_free(base);

  PangoAttrList* list = pango_attr_list_new();
  for (const auto& run : text.runs())
    addRunAttributes(list, run.attributes, utf8.offsets[run.range.location],
                     utf8.offsets[run.range.end()]);
  pango_layout_set_attributes(layout_, list);
  pango_attr_list_unref(list);

  const auto* style = text.attributeAtIndex<FHParagraphStyle>(kFHParagraphStyleAttributeName, 0);
  // Pango's automatic direction takes the first letter with a strong direction; so does ICU.
  const bool rightToLeft = ubidi_getBaseDirection(text.string().data(),
                                                  static_cast<int32_t>(text.length())) == UBIDI_RTL;
  applyParagraphStyle(layout_, style ? *style : FHParagraphStyle{}, width, rightToLeft);
}

FHTextLayout::~FHTextLayout() {
  if (layout_) g_object_unref(layout_);
}

double FHTextLayout::width() const {
  if (empty_) return 0;
  PangoRectangle logical;
  pango_layout_get_extents(layout_, nullptr, &logical);
  return static_cast<double>(logical.width) / PANGO_SCALE;
}

double FHTextLayout::height() const {
  if (empty_) return 0;
  PangoRectangle logical;
  pango_layout_get_extents(layout_, nullptr, &logical);
  return static_cast<double>(logical.height) / PANGO_SCALE;
}

double FHTextLayout::widthOfLinesStartingAbove(double limit) const {
  if (empty_) return 0;
  PangoLayoutIter* iter = pango_layout_get_iter(layout_);
  int widest = 0;
  bool first = true;
  do {
    PangoRectangle line;
    pango_layout_iter_get_line_extents(iter, nullptr, &line);
    if (!first && line.y >= limit * PANGO_SCALE) break;
    widest = std::max(widest, line.width);
    first = false;
  } while (pango_layout_iter_next_line(iter));
  pango_layout_iter_free(iter);
  return static_cast<double>(widest) / PANGO_SCALE;
}

void FHTextLayout::draw(cairo_t* cairo, double x, double y) {
  // The layout's context keeps its own font options: only the transformation follows `cairo`.
  pango_cairo_update_context(cairo, sharedContext());
  pango_layout_context_changed(layout_);
  cairo_move_to(cairo, x, y);
  pango_cairo_show_layout(cairo, layout_);
  // Later layouts measure in plain points again, whatever `cairo` was scaled by.
  pango_context_set_matrix(sharedContext(), nullptr);
  pango_layout_context_changed(layout_);
}

}  // namespace fh_text
