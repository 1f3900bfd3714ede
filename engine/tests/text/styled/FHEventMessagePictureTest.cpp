// The event messages of a small activity stream drawn as the activity view would draw them,
// saved as a picture for people to look at: test-artifacts/event-messages.png in the build
// tree. Each message sits in a frame as high as its cached height says.
#include <cairo.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "FHStyledTestSupport.h"
#include "fhapi/FHBitmapImage.h"
#include "fhapi/FHEventMessage.h"
#include "text/FHTextLayout.h"

namespace {

struct FixtureEvent {
  const char* message;
  FHValue::Array links;
};

// The indices count characters as a reader sees them, not UTF-16 units or UTF-8 bytes.
FHValue link(long long first, long long count, const char* type) {
  return FHValue(
      FHValue::Dictionary{{"substring", FHValue(FHValue::Array{FHValue(first), FHValue(count)})},
                          {"type", FHValue(type)},
                          {"id", FHValue("1")}});
}

// Ben starts at character 2 although the emoji takes two UTF-16 units, which puts him at unit 3.
// The last two messages hold links that must leave no bold where they fail: null indices, and 40 +
// 90 in a text of 49 characters, the latter followed by a good link over the word at 2.
std::vector<FixtureEvent> fixture() {
  return {
      {"Anna shared the list Groceries with you", {link(0, 4, "user"), link(21, 9, "list")}},
      {"😀 Ben completed Buy milk in Groceries",
       {link(2, 3, "user"), link(16, 8, "task"), link(28, 9, "list")}},
      {"Chloé assigned Call the plumber about the leaking kitchen tap to you",
       {link(0, 5, "user"), link(15, 46, "task")}},
      {"דנה שיתפה איתך את הרשימה קניות", {link(0, 3, "user"), link(25, 5, "list")}},
      {"شاركت سارة قائمة المشتريات معك", {link(6, 4, "user"), link(17, 9, "list")}},
      {"A link with null indices stays plain",
       {FHValue(
           FHValue::Dictionary{{"substring", FHValue(FHValue::Array{FHValue(), FHValue(4)})}})}},
      {"A link past the end is skipped, the next one kept",
       {link(40, 90, "task"), link(2, 4, "task")}},
  };
}

constexpr double kWidth = kFHEventMessageDefaultWidth;
constexpr int kMargin = 10;
constexpr int kGap = 12;
constexpr int kScale = 2;  // drawn at twice the size, for a screen of today

// Dark pixels of a layout drawn alone on white: a measure of how much ink the text takes.
int inkOf(const FHAttributedString& text) {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 300, 60);
  cairo_t* cr = cairo_create(surface);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  cairo_set_source_rgb(cr, 0, 0, 0);
  {
    // The block ends the layout before the context it drew on is destroyed.
    fh_text::FHTextLayout layout(text, kWidth);
    layout.draw(cr, 0, 0);
  }
  cairo_destroy(cr);
  // Cairo must finish pending drawing before the pixels are read directly.
  cairo_surface_flush(surface);
  int dark = 0;
  // Pixels take four bytes each, and rows start a stride apart, which need not be 300 * 4. One
  // colour byte is enough to tell dark from light, as the text is black on white.
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 300; ++x)
      if (data[y * stride + x * 4 + 1] < 128) ++dark;
  cairo_surface_destroy(surface);
  return dark;
}

TEST(FHEventMessagePicture, BoldRunsTakeMoreInk) {
  const std::string message = "Anna shared the list Groceries with you";
  FHAttributedString plain = FHEventMessage(message, FHValue()).attributedStringForEventMessage();
  FHAttributedString linked =
      FHEventMessage(message, FHValue(FHValue::Array{link(0, 4, "user"), link(21, 9, "list")}))
          .attributedStringForEventMessage();
  // Multiplying first keeps the integer division useful: 1000 dark pixels call for more than 1050,
  // while 21 / 20 on its own would be 1.
  EXPECT_GT(inkOf(linked), inkOf(plain) * 21 / 20);
}

TEST(FHEventMessagePicture, FixtureIsDrawnIntoAPicture) {
  // Texts and heights are gathered first, because the surface needs the total height before
  // anything can be drawn.
  struct Drawn {
    FHAttributedString text;
    long height;
  };
  std::vector<Drawn> drawn;
  // The sum starts with the top margin and adds height and gap per message, the last gap serving
  // as the lower border: two messages of 20 points give 10 + 32 + 32 = 74.
  int total = kMargin;
  for (const FixtureEvent& event : fixture()) {
    FHEventMessage message(std::string(event.message), FHValue(event.links));
    // Asking for the height fills the empty caches, so this has to come before the cached text is
    // read below.
    const long height = message.heightForEventMessageAttributedString();
    ASSERT_GT(height, 0) << event.message;
    // Measured through the cache; drawn from the built text, which has the alignment the
    // archive leaves out.
    auto cached = message.cachedEventMessageAttributedString();
    ASSERT_TRUE(cached) << event.message;
    FHAttributedString text = message.attributedStringForEventMessage();
    ASSERT_EQ(cached->string(), text.string());
    drawn.push_back({text, height});
    total += static_cast<int>(height) + kGap;
  }

  // Measured before the scaled drawing, for comparison with the same measurement at the end.
  const float measuredFirst =
      FHEventMessage::heightForAttributedStringForEventMessage(drawn[0].text, kWidth);
  const int width = static_cast<int>(kWidth) + 2 * kMargin;
  cairo_surface_t* surface =
      cairo_image_surface_create(CAIRO_FORMAT_RGB24, width * kScale, total * kScale);
  cairo_t* cr = cairo_create(surface);
  cairo_scale(cr, kScale, kScale);
  cairo_set_source_rgb(cr, 1, 1, 1);
  cairo_paint(cr);
  double y = kMargin;
  for (const Drawn& item : drawn) {
    cairo_set_source_rgb(cr, 0.85, 0.88, 0.95);
    // The line is one point wide and centred half a point outside the text box, so it runs around
    // the box without covering its edge.
    cairo_rectangle(cr, kMargin - 0.5, y - 0.5, kWidth + 1, static_cast<double>(item.height) + 1);
    cairo_set_line_width(cr, 1);
    cairo_stroke(cr);
    cairo_set_source_rgb(cr, 0.1, 0.1, 0.1);
    fh_text::FHTextLayout layout(item.text, kWidth);
    layout.draw(cr, kMargin, y);
    // The steps must be the same as those summed into the total, or the last messages could run
    // off the picture.
    y += static_cast<double>(item.height) + kGap;
  }
  cairo_destroy(cr);

  const std::filesystem::path folder = QUILLO_TEST_ARTIFACT_DIR;
  // Cairo does not create missing folders; an existing one is no error here.
  std::filesystem::create_directories(folder);
  const std::filesystem::path file = folder / "event-messages.png";
  ASSERT_EQ(cairo_surface_write_to_png(surface, file.c_str()), CAIRO_STATUS_SUCCESS);
  cairo_surface_destroy(surface);

  std::FILE* in = std::fopen(file.c_str(), "rb");
  ASSERT_NE(in, nullptr);
  FHBytes png;
  // The int keeps EOF apart from the byte 0xFF, which a narrower type could confuse.
  for (int c; (c = std::fgetc(in)) != EOF;) png.push_back(static_cast<std::uint8_t>(c));
  std::fclose(in);
  auto image = FHBitmapImage::imageWithScaledData(png);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), width * kScale);
  EXPECT_EQ(image->height(), total * kScale);
  // Drawing at a scale leaves later measuring in plain points.
  EXPECT_EQ(FHEventMessage::heightForAttributedStringForEventMessage(drawn[0].text, kWidth),
            measuredFirst);
  std::cout << "event messages drawn into " << file << "\n";
}

TEST(FHEventMessagePicture, RightToLeftMessagesAreDrawnOnTheRight) {
  // Ink in the left and right halves of a short message's line.
  auto halves = [](const char* message) {
    FHAttributedString text =
        FHEventMessage(std::string(message), FHValue()).attributedStringForEventMessage();
    // As wide as the default layout, so right-aligned text ends at the right edge of the surface.
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, 255, 30);
    cairo_t* cr = cairo_create(surface);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    {
      fh_text::FHTextLayout layout(text, kWidth);
      layout.draw(cr, 0, 0);
    }
    cairo_destroy(cr);
    cairo_surface_flush(surface);
    const unsigned char* data = cairo_image_surface_get_data(surface);
    const int stride = cairo_image_surface_get_stride(surface);
    // Columns 0 to 127 count as left, 128 to 254 as right.
    std::pair<int, int> ink{0, 0};
    for (int y = 0; y < 30; ++y)
      for (int x = 0; x < 255; ++x)
        if (data[y * stride + x * 4 + 1] < 128) (x < 128 ? ink.first : ink.second)++;
    cairo_surface_destroy(surface);
    return ink;
  };
  // Both messages are short enough to stay within their half, so the other half must be blank.
  auto hebrew = halves("דנה שיתפה");
  auto english = halves("Anna shared");
  EXPECT_GT(hebrew.second, 0);
  EXPECT_EQ(hebrew.first, 0);
  EXPECT_GT(english.first, 0);
  EXPECT_EQ(english.second, 0);
}

}  // namespace
