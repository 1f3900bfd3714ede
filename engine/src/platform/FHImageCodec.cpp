#include "platform/FHImageCodec.h"

#include <gdk-pixbuf/gdk-pixbuf.h>

#include <algorithm>
#include <memory>
#include <vector>

#include "platform/FHReport.h"

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using LoaderPtr = std::unique_ptr<GdkPixbufLoader, GObjectUnref>;
using PixbufPtr = std::unique_ptr<GdkPixbuf, GObjectUnref>;

// Owns the GError a gdk-pixbuf call may set.
class ErrorSlot {
 public:
  ErrorSlot() = default;
  ErrorSlot(const ErrorSlot&) = delete;
  ErrorSlot& operator=(const ErrorSlot&) = delete;
  ~ErrorSlot() { g_clear_error(&error_); }
  GError** out() {
    g_clear_error(&error_);
    return &error_;
  }

 private:
  GError* error_ = nullptr;
};

bool isWithinLimits(int width, int height) {
  return width > 0 && height > 0 && width <= kFHMaximumImageDimension &&
         height <= kFHMaximumImageDimension &&
         static_cast<std::int64_t>(width) * height <= kFHMaximumImagePixels;
}

// What the loader's signals tell while it reads.
struct DecodeState {
  bool refused = false;         // the size is beyond the limits, or memory ran out
  std::vector<bool> rowsDrawn;  // one flag a row of the image, set as rows are decoded
};

void onSizePrepared(GdkPixbufLoader* loader, int width, int height, gpointer data) {
  if (isWithinLimits(width, height)) return;
  static_cast<DecodeState*>(data)->refused = true;
  // A zero size tells the format's module to give up before it allocates the pixels.
  gdk_pixbuf_loader_set_size(loader, 0, 0);
}

void onAreaPrepared(GdkPixbufLoader* loader, gpointer data) {
  auto* state = static_cast<DecodeState*>(data);
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader);
  try {  // nothing may be thrown through the loader's C frames
    state->rowsDrawn.assign(pixbuf ? gdk_pixbuf_get_height(pixbuf) : 0, false);
  } catch (...) {
    state->refused = true;
  }
}

void onAreaUpdated(GdkPixbufLoader*, int, int y, int, int height, gpointer data) {
  auto& rows = static_cast<DecodeState*>(data)->rowsDrawn;
  for (int row = std::max(y, 0); row < y + height && row < static_cast<int>(rows.size()); ++row)
    rows[row] = true;
}

// Most formats' modules end a cut-off image without an error, leaving the missing rows blank.
// A GIF frame may cover only part of its screen by design, so for GIF (and animated cursors)
// undrawn rows prove nothing.
bool drawsEveryRow(GdkPixbufFormat* format) {
  if (!format) return true;
  gchar* name = gdk_pixbuf_format_get_name(format);
  bool partialFramesAllowed = g_strcmp0(name, "gif") == 0 || g_strcmp0(name, "ani") == 0;
  g_free(name);
  return !partialFramesAllowed;
}

bool isJPEG(GdkPixbufFormat* format) {
  if (!format) return false;
  gchar* name = gdk_pixbuf_format_get_name(format);
  bool jpeg = g_strcmp0(name, "jpeg") == 0;
  g_free(name);
  return jpeg;
}

// The JPEG decoder fills the rows of a cut-off image with grey and says nothing: a whole JPEG
// ends its last scan with an end-of-image marker. (Inside a scan a 0xFF byte is always
// followed by 0x00 or a restart marker, so neither marker can appear there by chance.)
bool jpegHasEnd(const FHBytes& data) {
  size_t lastScan = 0;
  for (size_t i = 0; i + 1 < data.size(); ++i)
    if (data[i] == 0xff && data[i + 1] == 0xda) lastScan = i;
  for (size_t i = lastScan; i + 1 < data.size(); ++i)
    if (data[i] == 0xff && data[i + 1] == 0xd9) return lastScan > 0;
  return false;
}

// Feeds `data` to a loader; true when the loader read it without an error.
bool load(GdkPixbufLoader* loader, const FHBytes& data) {
  ErrorSlot error;
  // A failed write closes the loader itself; closing it again would be a misuse.
  if (!gdk_pixbuf_loader_write(loader, data.data(), data.size(), error.out())) return false;
  return gdk_pixbuf_loader_close(loader, error.out());
}

bool isWhole(GdkPixbufLoader* loader, const DecodeState& state, const FHBytes& data) {
  GdkPixbufFormat* format = gdk_pixbuf_loader_get_format(loader);
  if (drawsEveryRow(format) &&
      std::find(state.rowsDrawn.begin(), state.rowsDrawn.end(), false) != state.rowsDrawn.end())
    return false;
  return !isJPEG(format) || jpegHasEnd(data);
}

// The first frame of the image `data` holds, or null.
PixbufPtr decode(const FHBytes& data) {
  if (data.empty()) return nullptr;
  DecodeState state;  // outlives the loader, which holds a pointer to it
  LoaderPtr loader(gdk_pixbuf_loader_new());
  if (!loader) return nullptr;
  g_signal_connect(loader.get(), "size-prepared", G_CALLBACK(onSizePrepared), &state);
  g_signal_connect(loader.get(), "area-prepared", G_CALLBACK(onAreaPrepared), &state);
  g_signal_connect(loader.get(), "area-updated", G_CALLBACK(onAreaUpdated), &state);
  if (!load(loader.get(), data) || state.refused) return nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_loader_get_pixbuf(loader.get());
  // The size is checked again for a module that decodes without telling it first.
  if (!pixbuf || !isWithinLimits(gdk_pixbuf_get_width(pixbuf), gdk_pixbuf_get_height(pixbuf)) ||
      !isWhole(loader.get(), state, data))
    return nullptr;
  return PixbufPtr(GDK_PIXBUF(g_object_ref(pixbuf)));  // the loader's reference ends with it
}

std::optional<FHBytes> encodePNG(GdkPixbuf* pixbuf) {
  gchar* buffer = nullptr;
  gsize size = 0;
  ErrorSlot error;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, "png", error.out(), nullptr))
    return std::nullopt;
  std::unique_ptr<gchar, decltype(&g_free)> owned(buffer, &g_free);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(buffer);
  return FHBytes(bytes, bytes + size);
}

}  // namespace

std::optional<FHBytes> FHPNGDataFromImageData(const FHBytes& data) {
  try {
    PixbufPtr pixbuf = decode(data);
    if (!pixbuf) return std::nullopt;
    return encodePNG(pixbuf.get());
  } catch (...) {
    FH_ELOG("Image could not be re-encoded", "(unknown)", "(null)");
    return std::nullopt;
  }
}

bool FHIsImageData(const FHBytes& data) {
  return decode(data) != nullptr;
}
