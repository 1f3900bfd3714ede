// Pictures decoded through gdk-pixbuf into plain RGBA rows.
#include "fhapi/FHBitmapImage.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <memory>

#include "platform/FHImageCodec.h"
#include "platform/FHReport.h"

namespace {

// Taking a gpointer lets one deleter serve both the loader and the pixbuf.
struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};

// The product is taken in 64 bits, because two accepted int dimensions could overflow when
// multiplied as int.
bool isWithinLimits(int width, int height) {
  return width > 0 && height > 0 && width <= kFHMaximumImageDimension &&
         height <= kFHMaximumImageDimension &&
         static_cast<std::int64_t>(width) * height <= kFHMaximumImagePixels;
}

// The loader calls this from within a write, once it has read the picture's size; the flag carries
// the verdict back to decode.
void refuseOversizedImage(GdkPixbufLoader* loader, int width, int height, gpointer refused) {
  if (isWithinLimits(width, height)) return;
  *static_cast<bool*>(refused) = true;
  // A zero size makes the format's module give up before it allocates the pixels.
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

// The first frame of the picture, or null.
std::unique_ptr<GdkPixbuf, GObjectUnref> decode(const FHBytes& data) {
  if (data.empty()) return nullptr;
  bool refused = false;  // declared first: it outlives the loader, which points to it
  std::unique_ptr<GdkPixbufLoader, GObjectUnref> loader(gdk_pixbuf_loader_new());
  if (!loader) return nullptr;
  // Connected before the first write, because the signal is emitted while data is being written.
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(refuseOversizedImage), &refused);
  GError* error = nullptr;
  // A failed write closes the loader itself.
  bool loaded = gdk_pixbuf_loader_write(loader.get(), data.data(), data.size(), &error) &&
                gdk_pixbuf_loader_close(loader.get(), &error);
  g_clear_error(&error);
  // The loader owns this pixbuf, so it is only borrowed until a reference is taken below.
  GdkPixbuf* pixbuf = loaded && !refused ? gdk_pixbuf_loader_get_pixbuf(loader.get()) : nullptr;
  // The handler saw the announced size; this checks the size of the pixels really produced.
  if (!pixbuf || !isWithinLimits(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)))
    return nullptr;
  // The extra reference keeps the pixbuf alive when the loader is released on return.
  return std::unique_ptr<GdkPixbuf, GObjectUnref>(GDK_PIXBUF(g_object_ref(pixbuf)));
}

// Needs 8-bit samples and at least three channels, which imageWithScaledData checks first. Source
// rows may be padded, so they advance by the stride, while the output is packed: an RGB row of 3
// pixels holds 9 bytes, may occupy 12, and becomes 12 bytes of RGBA.
FHBytes rgbaRows(GdkPixbuf* pixbuf) {
  const int width = gdk_pixbuf_get_width(pixbuf);
  const int height = gdk_pixbuf_get_height(pixbuf);
  const int channels = gdk_pixbuf_get_n_channels(pixbuf);
  const int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const bool alpha = gdk_pixbuf_get_has_alpha(pixbuf);
  const guchar* source = gdk_pixbuf_read_pixels(pixbuf);
  FHBytes out(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    const guchar* row = source + static_cast<std::size_t>(y) * stride;
    std::uint8_t* target = out.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x) {
      const guchar* pixel = row + static_cast<std::size_t>(x) * channels;
      target[4 * x] = pixel[0];
      target[4 * x + 1] = pixel[1];
      target[4 * x + 2] = pixel[2];
      // Without an alpha channel a fourth byte would belong to the next pixel or the padding, so
      // the pixel is made opaque.
      target[4 * x + 3] = alpha ? pixel[3] : 0xff;
    }
  }
  return out;
}

}  // namespace

std::shared_ptr<const FHBitmapImage> FHBitmapImage::imageWithScaledData(const FHBytes& data) {
  try {
    auto pixbuf = decode(data);
    // Eight bits a sample is what every loader gdk-pixbuf has gives; anything else is refused
    // rather than misread.
    if (!pixbuf || gdk_pixbuf_get_bits_per_sample(pixbuf.get()) != 8 ||
        gdk_pixbuf_get_n_channels(pixbuf.get()) < 3)
      return nullptr;
    return std::make_shared<const FHBitmapImage>(gdk_pixbuf_get_width(pixbuf.get()),
                                                 gdk_pixbuf_get_height(pixbuf.get()),
                                                 rgbaRows(pixbuf.get()));
  } catch (const std::exception& e) {
    // An exception, such as a failed allocation of the rows, becomes a null image for the caller.
    FH_ELOG("Image not decoded", e.what(), "(null)");
    return nullptr;
  }
}

// Packs red into the highest byte and alpha into the lowest: an opaque 12, 34, 56 (hex) gives
// 0x123456ff. A point outside gives 0, the same as transparent black.
std::uint32_t FHBitmapImage::pixelAt(int x, int y) const {
  if (x < 0 || y < 0 || x >= width_ || y >= height_) return 0;
  const std::uint8_t* p = pixels_.data() + (static_cast<std::size_t>(y) * width_ + x) * 4;
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         p[3];
}
