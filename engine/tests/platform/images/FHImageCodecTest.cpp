// Re-encoding pictures as PNG: real images of several formats made here with gdk-pixbuf, data
// that only looks like an image, and headers that claim sizes no avatar has.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/FHImageCodec.h"

namespace {

struct GObjectUnref {
  void operator()(gpointer object) const { g_object_unref(object); }
};
using PixbufPtr = std::unique_ptr<GdkPixbuf, GObjectUnref>;

constexpr guint32 kOpaqueRed = 0xff0000ff;

FHBytes savedPixbuf(GdkPixbuf* pixbuf, const char* type) {
  gchar* buffer = nullptr;
  gsize size = 0;
  GError* error = nullptr;
  if (!gdk_pixbuf_save_to_buffer(pixbuf, &buffer, &size, type, &error, nullptr)) {
    ADD_FAILURE() << "cannot save as " << type << ": " << (error ? error->message : "?");
    g_clear_error(&error);
    return {};
  }
  FHBytes bytes(buffer, buffer + size);
  g_free(buffer);
  return bytes;
}

// A `width` x `height` image of one colour, saved by gdk-pixbuf as `type` ("png", "jpeg", ...).
FHBytes savedImage(const char* type, int width, int height, guint32 rgba = kOpaqueRed) {
  PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
  if (!pixbuf) return {};
  gdk_pixbuf_fill(pixbuf.get(), rgba);
  return savedPixbuf(pixbuf.get(), type);
}

// An image of noise, which compresses badly: its data is mostly pixels, row after row, so a
// cut anywhere in it loses rows.
FHBytes savedNoise(const char* type, int width, int height) {
  PixbufPtr pixbuf(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, width, height));
  if (!pixbuf) return {};
  guchar* pixels = gdk_pixbuf_get_pixels(pixbuf.get());
  const int rowstride = gdk_pixbuf_get_rowstride(pixbuf.get());
  std::uint32_t seed = 1;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 3; ++x) {
      seed = seed * 1103515245u + 12345u;
      pixels[y * rowstride + x] = static_cast<guchar>(seed >> 16);
    }
  }
  return savedPixbuf(pixbuf.get(), type);
}

FHBytes withoutLast(const FHBytes& data, size_t count) {
  return FHBytes(data.begin(), data.end() - static_cast<std::ptrdiff_t>(count));
}
FHBytes firstPart(const FHBytes& data, double fraction) {
  return FHBytes(data.begin(), data.begin() + static_cast<std::ptrdiff_t>(data.size() * fraction));
}

FHBytes bytesOf(const std::string& text) {
  return FHBytes(text.begin(), text.end());
}

// What a PNG decodes to, read by the PNG loader alone: proof that the data really is PNG.
struct DecodedPNG {
  int width = 0;
  int height = 0;
  guchar red = 0, green = 0, blue = 0;  // of the first pixel
};
std::optional<DecodedPNG> decodeAsPNG(const FHBytes& png) {
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new_with_type("png", nullptr);
  if (!loader) return std::nullopt;
  bool ok = gdk_pixbuf_loader_write(loader, png.data(), png.size(), nullptr) &&
            gdk_pixbuf_loader_close(loader, nullptr);
  std::optional<DecodedPNG> decoded;
  if (GdkPixbuf* p = ok ? gdk_pixbuf_loader_get_pixbuf(loader) : nullptr) {
    const guchar* pixel = gdk_pixbuf_read_pixels(p);
    decoded =
        DecodedPNG{gdk_pixbuf_get_width(p), gdk_pixbuf_get_height(p), pixel[0], pixel[1], pixel[2]};
  }
  g_object_unref(loader);
  return decoded;
}

void appendBigEndian32(FHBytes& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back((value >> shift) & 0xff);
}
void appendLittleEndian(FHBytes& out, std::uint32_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) out.push_back((value >> (8 * i)) & 0xff);
}

void appendPNGChunk(FHBytes& out, const char* type, const FHBytes& content) {
  appendBigEndian32(out, static_cast<std::uint32_t>(content.size()));
  FHBytes typed(type, type + 4);
  typed.insert(typed.end(), content.begin(), content.end());
  out.insert(out.end(), typed.begin(), typed.end());
  appendBigEndian32(out, static_cast<std::uint32_t>(crc32(0, typed.data(), typed.size())));
}

// The start of an RGB PNG that claims `width` x `height`: a valid header and a first piece of
// pixel data, as a download would begin.
FHBytes pngClaiming(std::uint32_t width, std::uint32_t height) {
  FHBytes png = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  FHBytes header;
  appendBigEndian32(header, width);
  appendBigEndian32(header, height);
  header.insert(header.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, no filter, progressive
  appendPNGChunk(png, "IHDR", header);
  std::vector<Bytef> zeros(4096, 0);
  FHBytes packed(compressBound(zeros.size()));
  uLongf packedSize = packed.size();
  compress(packed.data(), &packedSize, zeros.data(), zeros.size());
  packed.resize(packedSize);
  appendPNGChunk(png, "IDAT", packed);
  return png;
}

// A 24-bit BMP header that claims `width` x `height`, then a little pixel data.
FHBytes bmpClaiming(std::uint32_t width, std::uint32_t height) {
  FHBytes bmp = {'B', 'M'};
  appendLittleEndian(bmp, 54 + 4096, 4);  // file size
  appendLittleEndian(bmp, 0, 4);          // reserved
  appendLittleEndian(bmp, 54, 4);         // pixels start here
  appendLittleEndian(bmp, 40, 4);         // header size
  appendLittleEndian(bmp, width, 4);
  appendLittleEndian(bmp, height, 4);
  appendLittleEndian(bmp, 1, 2);   // planes
  appendLittleEndian(bmp, 24, 2);  // bits a pixel
  for (int i = 0; i < 6; ++i) appendLittleEndian(bmp, 0, 4);
  bmp.resize(bmp.size() + 4096, 0x7f);
  return bmp;
}

// A GIF of one frame of `width` x `height` pixels at the top left of a screen of
// `screenWidth` x `screenHeight` (the frame's size unless given). Its pixel data is one pixel
// of colour 0, red: enough for a 1 x 1 frame, the header alone for any larger one.
FHBytes gifOf(std::uint16_t width, std::uint16_t height, std::uint16_t screenWidth = 0,
              std::uint16_t screenHeight = 0) {
  FHBytes gif = {'G', 'I', 'F', '8', '9', 'a'};
  appendLittleEndian(gif, screenWidth ? screenWidth : width, 2);
  appendLittleEndian(gif, screenHeight ? screenHeight : height, 2);
  gif.insert(gif.end(), {0x80, 0, 0});                    // a table of two colours
  gif.insert(gif.end(), {0xff, 0, 0, 0xff, 0xff, 0xff});  // red, white
  gif.push_back(0x2c);                                    // image descriptor
  appendLittleEndian(gif, 0, 4);                          // at 0, 0
  appendLittleEndian(gif, width, 2);
  appendLittleEndian(gif, height, 2);
  gif.push_back(0);
  gif.insert(gif.end(), {2, 2, 0x44, 0x01, 0});  // code size 2: clear, pixel 0, end
  gif.push_back(0x3b);
  return gif;
}

// A real JPEG whose frame header is changed to claim `width` x `height`.
FHBytes jpegClaiming(std::uint16_t width, std::uint16_t height) {
  FHBytes jpeg = savedImage("jpeg", 16, 16);
  for (size_t i = 0; i + 8 < jpeg.size(); ++i) {
    if (jpeg[i] == 0xff && (jpeg[i + 1] == 0xc0 || jpeg[i + 1] == 0xc2)) {
      jpeg[i + 5] = height >> 8;
      jpeg[i + 6] = height & 0xff;
      jpeg[i + 7] = width >> 8;
      jpeg[i + 8] = width & 0xff;
      return jpeg;
    }
  }
  ADD_FAILURE() << "no frame header in the JPEG";
  return jpeg;
}

// A real TIFF (little-endian, as gdk-pixbuf writes it) whose first directory is changed to
// claim `width` x `height`.
FHBytes tiffClaiming(std::uint32_t width, std::uint32_t height) {
  FHBytes tiff = savedImage("tiff", 16, 16);
  auto read = [&](size_t at, int bytes) {
    std::uint32_t value = 0;
    for (int i = bytes - 1; i >= 0; --i) value = value << 8 | tiff.at(at + i);
    return value;
  };
  EXPECT_EQ(tiff.at(0), 'I');
  const size_t directory = read(4, 4);
  for (std::uint32_t entry = 0; entry < read(directory, 2); ++entry) {
    const size_t at = directory + 2 + 12 * entry;
    const std::uint32_t tag = read(at, 2);
    if (tag != 256 && tag != 257) continue;  // ImageWidth, ImageLength
    const std::uint32_t value = tag == 256 ? width : height;
    const int bytes = read(at + 2, 2) == 3 ? 2 : 4;  // SHORT or LONG
    for (int i = 0; i < bytes; ++i) tiff[at + 8 + i] = (value >> (8 * i)) & 0xff;
  }
  return tiff;
}

}  // namespace

TEST(FHImageCodecTest, ImagesOfEveryReadableFormatBecomePNGOfTheSameSize) {
  struct Case {
    const char* name;
    FHBytes data;
    int width, height;
    bool exactColour;  // false for lossy formats
  };
  const Case cases[] = {
      {"PNG", savedImage("png", 64, 48), 64, 48, true},
      {"JPEG", savedImage("jpeg", 40, 30), 40, 30, false},
      {"BMP", savedImage("bmp", 17, 9), 17, 9, true},
      {"TIFF", savedImage("tiff", 12, 34), 12, 34, true},
      {"ICO", savedImage("ico", 32, 32), 32, 32, true},
      {"GIF", gifOf(1, 1), 1, 1, true},
      // The first frame may leave part of the screen to the background colour.
      {"GIF frame smaller than its screen", gifOf(1, 1, 4, 3), 4, 3, true},
      {"PNG as wide as allowed", savedImage("png", kFHMaximumImageDimension, 1),
       kFHMaximumImageDimension, 1, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.data.empty());
    EXPECT_TRUE(FHIsImageData(c.data));
    std::optional<FHBytes> png = FHPNGDataFromImageData(c.data);
    ASSERT_TRUE(png);
    std::optional<DecodedPNG> decoded = decodeAsPNG(*png);
    ASSERT_TRUE(decoded) << "the result is not PNG";
    EXPECT_EQ(decoded->width, c.width);
    EXPECT_EQ(decoded->height, c.height);
    if (c.exactColour) {
      EXPECT_EQ(decoded->red, 0xff);
      EXPECT_EQ(decoded->green, 0);
      EXPECT_EQ(decoded->blue, 0);
    } else {
      EXPECT_GT(decoded->red, 0xe0);
      EXPECT_LT(decoded->green, 0x20);
    }
  }
}

TEST(FHImageCodecTest, DataThatIsNoWholeImageGivesNothing) {
  const FHBytes png = savedNoise("png", 200, 150);
  const FHBytes jpeg = savedNoise("jpeg", 200, 150);
  const FHBytes bmp = savedNoise("bmp", 200, 150);
  const size_t bmpRow = 200 * 3;
  struct Case {
    const char* name;
    FHBytes data;
  };
  const Case cases[] = {
      {"empty", {}},
      {"HTML error page",
       bytesOf("<!DOCTYPE html>\n<html><head><title>502 Bad Gateway</title></head>"
               "<body><h1>Bad Gateway</h1></body></html>\n")},
      {"XHTML error page",
       bytesOf("<?xml version=\"1.0\"?><html xmlns=\"http://www.w3.org/1999/xhtml\">"
               "<body>Not Found</body></html>")},
      {"JSON error", bytesOf("{\"errors\":[{\"type\":\"not_found\"}]}")},
      {"noise", FHBytes(5000, 0xa5)},
      {"PNG signature only", FHBytes(png.begin(), png.begin() + 8)},
      {"PNG cut in half", firstPart(png, 0.5)},
      {"PNG cut within its last rows", firstPart(png, 0.97)},
      {"JPEG cut after its header", FHBytes(jpeg.begin(), jpeg.begin() + 700)},
      {"JPEG cut in half", firstPart(jpeg, 0.5)},
      {"JPEG without its end marker", withoutLast(jpeg, 2)},
      {"BMP cut in half", firstPart(bmp, 0.5)},
      {"BMP without its last row", withoutLast(bmp, bmpRow)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(FHPNGDataFromImageData(c.data));
    EXPECT_FALSE(FHIsImageData(c.data));
  }
}

// Each of these would need gigabytes (the 1,000,000-pixel square terabytes, beyond what an
// address-sanitizer build may allocate at all, so such a build fails should the pixels ever
// be allocated): each must be refused from its header alone.
TEST(FHImageCodecTest, ImagesBeyondTheLimitsAreRefusedBeforeTheirPixelsExist) {
  const auto tooWide = static_cast<std::uint32_t>(kFHMaximumImageDimension + 1);
  struct Case {
    const char* name;
    FHBytes data;
  };
  const Case cases[] = {
      {"PNG of 100000 x 100000", pngClaiming(100000, 100000)},
      {"PNG of 1000000 x 1000000", pngClaiming(1000000, 1000000)},
      {"PNG one pixel too wide", pngClaiming(tooWide, 1)},
      {"PNG one pixel too high", pngClaiming(1, tooWide)},
      {"PNG within each side, too many pixels in all", pngClaiming(8000, 8000)},
      {"real PNG one pixel too wide", savedImage("png", kFHMaximumImageDimension + 1, 1)},
      {"BMP of 100000 x 100000", bmpClaiming(100000, 100000)},
      {"GIF of 65535 x 65535", gifOf(65535, 65535)},
      {"JPEG of 65000 x 65000", jpegClaiming(65000, 65000)},
      {"TIFF of 20000 x 20000", tiffClaiming(20000, 20000)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(FHPNGDataFromImageData(c.data));
    EXPECT_FALSE(FHIsImageData(c.data));
  }
}
