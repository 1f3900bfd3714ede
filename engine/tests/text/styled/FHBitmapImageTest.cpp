/*
 * Checks the decoding of PNG bytes into a bitmap, with cairo supplying the input. A small picture
 * is drawn and encoded in memory, then decoded as it stands, cut short, or with a rewritten
 * header. Success gives an image of RGBA pixels, failure a null pointer.
 */
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstring>

#include "fhapi/FHBitmapImage.h"

namespace {

// Cairo may hand over the encoded picture in several pieces, so each is appended to the FHBytes
// behind the closure.
cairo_status_t appendBytes(void* closure, const unsigned char* data, unsigned int length) {
  auto* out = static_cast<FHBytes*>(closure);
  out->insert(out->end(), data, data + length);
  return CAIRO_STATUS_SUCCESS;
}

// A 3 x 2 PNG: the top row opaque red, the bottom row half-transparent blue.
FHBytes samplePNG() {
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 3, 2);
  cairo_t* cr = cairo_create(surface);
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, 1, 0, 0, 1);
  cairo_rectangle(cr, 0, 0, 3, 1);
  cairo_fill(cr);
  cairo_set_source_rgba(cr, 0, 0, 1, 0.5);
  cairo_rectangle(cr, 0, 1, 3, 1);
  cairo_fill(cr);
  cairo_destroy(cr);
  FHBytes png;
  cairo_surface_write_to_png_stream(surface, appendBytes, &png);
  cairo_surface_destroy(surface);
  return png;
}

std::uint32_t crc32(const std::uint8_t* data, std::size_t length) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (std::size_t i = 0; i < length; ++i) {
    crc ^= data[i];
    // The subtraction turns the lowest bit into a mask of all ones or all zeros, so the polynomial
    // is applied just when that bit was set.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void putBigEndian(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<std::uint8_t>(value >> (24 - 8 * i));
}

// The PNG with its header claiming another size (and a header checksum to match).
FHBytes claimingSize(FHBytes png, std::uint32_t width, std::uint32_t height) {
  // Signature (8), chunk length (4), "IHDR" (4), then width and height.
  putBigEndian(&png[16], width);
  putBigEndian(&png[20], height);
  // The checksum covers the chunk type and the 13 header bytes, 4 + 13 = 17 from offset 12, and is
  // stored right behind them at 29. A stale one could get the picture refused for the wrong
  // reason.
  putBigEndian(&png[29], crc32(&png[12], 17));
  return png;
}

TEST(FHBitmapImage, DecodesThePictureAtItsOwnSize) {
  auto image = FHBitmapImage::imageWithScaledData(samplePNG());
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->width(), 3);
  EXPECT_EQ(image->height(), 2);
  EXPECT_EQ(image->pixels().size(), 3u * 2 * 4);
  EXPECT_EQ(image->pixelAt(0, 0), 0xFF0000FFu);
  EXPECT_EQ(image->pixelAt(2, 0), 0xFF0000FFu);
  const std::uint32_t blue = image->pixelAt(1, 1);
  EXPECT_EQ(blue >> 8, 0x0000FFu);  // not premultiplied
  // Half of 255 is 127.5, so either neighbour is accepted.
  EXPECT_NEAR(static_cast<int>(blue & 0xFF), 128, 1);
  EXPECT_EQ(image->pixelAt(3, 0), 0u);
  EXPECT_EQ(image->pixelAt(-1, 0), 0u);
}

TEST(FHBitmapImage, DataThatIsNoPictureGivesNothing) {
  FHBytes png = samplePNG();
  FHBytes cut(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
  const char text[] = "<html>not found</html>";
  for (const FHBytes& data : {FHBytes{}, FHBytes(text, text + sizeof text), cut})
    EXPECT_EQ(FHBitmapImage::imageWithScaledData(data), nullptr);
}

TEST(FHBitmapImage, PictureClaimingMoreThanTheLimitsIsRefusedBeforeDecoding) {
  // The first size is extreme in one direction with few pixels; the second is smaller in width but
  // comes to 64 million pixels.
  for (auto [width, height] : {std::pair{100000u, 1u}, std::pair{8000u, 8000u}})
    EXPECT_EQ(FHBitmapImage::imageWithScaledData(claimingSize(samplePNG(), width, height)), nullptr)
        << width << " x " << height;
}

}  // namespace
