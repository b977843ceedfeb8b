// Decoding of stored photos for thumbnails: JPEG (libjpeg-turbo), PNG
// (libpng) and WebP (libwebp), with the format taken from the content.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "base/expected.h"
#include "thumbs/pixel_image.h"

namespace hesto {

// Why a source gives no thumbnails.
enum class ThumbnailFailure { Unsupported, Corrupt, TooLarge, Io };

// "Unsupported", "Corrupt", "TooLarge" or "Io".
std::string_view thumbnail_failure_kind_name(ThumbnailFailure failure);

// The decoder's memory limit: 256 MiB. The decoders count their own buffers
// where they let us (libjpeg's pools, libpng's allocations) and the decoded
// raster always.
inline constexpr std::uint64_t kDecodeMemoryLimit = 268435456;
// Images of more pixels are refused before any pixel is decoded.
inline constexpr std::uint64_t kMaxDecodedPixels = 50000000;

enum class ImageFormat { Png, Jpeg, WebP };

// The format named by the first bytes (at most 16 are looked at): PNG
// 89 50 4E 47 0D 0A 1A 0A, JPEG FF D8 FF, WebP "RIFF" ? ? ? ? "WEBP". None for
// anything else.
std::optional<ImageFormat> sniff_image_format(std::span<const std::uint8_t> head);

struct DecodedImage {
  // The image's own size, as its header gives it.
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // The EXIF orientation 1 to 8, or none when it cannot be read.
  std::optional<int> orientation;
  // The pixels in the decoder's layout. Of the image's own size, except for a
  // JPEG decoded at a reduced scale (see decode_image).
  PixelImage pixels;
};

// Decodes a whole image held in memory. Refuses with TooLarge an image of
// more than kMaxDecodedPixels pixels before decoding it, and a decoding that
// needs more than kDecodeMemoryLimit bytes; Unsupported for a feature the
// decoder lacks (an animated WebP, a 12-bit JPEG); Corrupt for malformed or
// truncated data.
//
// `reduce_bound_of`: when given, it is asked with the image's size once the
// header is read. An answer B other than 0 says that the first use of the
// pixels is a box-filter reduction to fit_inside(width, height, B), made
// because the longer side is at least twice B. A JPEG is then decoded by its
// DCT at the smallest scale of 1/2, 1/4 or 1/8 that keeps both sides at
// least as large as that target; other formats decode at full size.
// Never throws.
using ReduceBoundFn = std::uint32_t (*)(std::uint32_t width, std::uint32_t height);
Expected<DecodedImage, ThumbnailFailure> decode_image(std::span<const std::uint8_t> data,
                                                      ReduceBoundFn reduce_bound_of = nullptr);

}  // namespace hesto
