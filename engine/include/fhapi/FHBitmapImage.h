// FHBitmapImage: a decoded picture (a user's avatar) ready to be drawn.
//
//   auto image = FHBitmapImage::imageWithScaledData(pngData);
//   if (image) draw(image->width(), image->height(), image->pixels());
//
// Decoding goes through gdk-pixbuf (PNG, JPEG, GIF, ...; of an animation the first frame), at
// the picture's own size. The data is outside input: a picture whose header claims more than
// the engine decodes (kFHMaximumImageDimension a side, kFHMaximumImagePixels in all, as the
// picture download has it) is refused before its pixels are allocated. Immutable once made;
// share it between threads freely.
#pragma once

#include <cstdint>
#include <memory>

#include "fhapi/FHValue.h"

class FHBitmapImage {
 public:
  // The image `data` holds, no scaling applied; nullptr when it is no image gdk-pixbuf reads.
  static std::shared_ptr<const FHBitmapImage> imageWithScaledData(const FHBytes& data);

  int width() const { return width_; }
  int height() const { return height_; }
  // Rows top to bottom, 4 bytes a pixel: red, green, blue, alpha (not premultiplied).
  const FHBytes& pixels() const { return pixels_; }
  // The pixel at (x, y) as 0xRRGGBBAA; 0 outside the image.
  std::uint32_t pixelAt(int x, int y) const;

  FHBitmapImage(int width, int height, FHBytes pixels)
      : width_(width), height_(height), pixels_(std::move(pixels)) {}

 private:
  int width_;
  int height_;
  FHBytes pixels_;
};
