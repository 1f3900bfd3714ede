// Image data from outside (a downloaded avatar, a picture the host hands over) decoded and
// re-encoded as PNG, the one form the engine stores pictures in.
//
//   std::optional<FHBytes> png = FHPNGDataFromImageData(downloaded);
//   if (!png) ...   // an error page, empty or cut-off data, or a picture too big to decode
//
// Decoding goes through gdk-pixbuf, so every format it has a loader for is read (PNG, JPEG,
// GIF, BMP, ...); of an animation the first frame is kept. The data is untrusted: an image whose
// header claims more than kFHMaximumImageDimension pixels a side or kFHMaximumImagePixels in
// all is refused as soon as its size is known, before its pixels are allocated. Data that is
// not a whole, readable image gives nullopt: also a cut-off one, which most decoders would
// pass with its missing rows left blank (every row must have been decoded, a JPEG must reach
// its end marker; a GIF frame may leave part of its screen to the background). That is an
// ordinary outcome, not reported.
//
// Thread-safety: plain functions, safe on any thread and on several at once. Never throw.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>

#include "fhapi/FHValue.h"  // FHBytes

// The largest picture body a download takes (FHURLRequest::maximumResponseBodySize): far more
// than any avatar needs, small enough to hold in memory without a thought.
inline constexpr std::size_t kFHMaximumPictureSize = 10u * 1024 * 1024;

// The largest image decoded: a side of at most this many pixels, ...
inline constexpr int kFHMaximumImageDimension = 8192;
// ... and at most this many pixels in all (160 MB of RGBA).
inline constexpr std::int64_t kFHMaximumImagePixels = 40'000'000;

// `data` decoded and encoded anew as PNG (same width and height), or nullopt when it is not an
// image gdk-pixbuf can read whole, or exceeds the limits above.
std::optional<FHBytes> FHPNGDataFromImageData(const FHBytes& data);

// True when FHPNGDataFromImageData would succeed on `data` (decodes it, encodes nothing).
bool FHIsImageData(const FHBytes& data);
