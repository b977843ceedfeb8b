// Photos made in memory for the thumbnail tests, encoded with the same
// libraries the back end decodes with.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace hesto::testing {

// Samples of one pixel, in the image's channel order (grey, grey+alpha, RGB
// or RGBA); 8-bit images use the low byte range 0..255.
using PixelFn = std::function<std::vector<std::uint16_t>(std::uint32_t x, std::uint32_t y)>;

// A PNG of `channels` channels (1 to 4) at `depth` bits (8 or 16), with an
// eXIf chunk holding `exif` when given. `fast` trades size for speed.
std::string make_png(std::uint32_t width, std::uint32_t height, int channels, int depth,
                     const PixelFn& pixel, std::optional<std::string> exif = std::nullopt);

// A PNG whose every pixel holds `samples` (8-bit), quick at any size.
std::string make_flat_png(std::uint32_t width, std::uint32_t height,
                          const std::vector<std::uint8_t>& samples);

// A baseline JPEG of RGB (channels 3) or grey (channels 1) pixels at
// quality 95 with 4:4:4 sampling, with an APP1 "Exif" segment holding `exif`
// when given.
std::string make_jpeg(std::uint32_t width, std::uint32_t height, int channels,
                      const PixelFn& pixel, std::optional<std::string> exif = std::nullopt,
                      int quality = 95);

// A WebP, lossless or lossy (quality 90), RGB or RGBA (channels 3 or 4). With
// `exif`, the extended container carries it in an EXIF chunk.
std::string make_webp(std::uint32_t width, std::uint32_t height, int channels, bool lossless,
                      const PixelFn& pixel, std::optional<std::string> exif = std::nullopt);

// A little-endian TIFF block (without the "Exif\0\0" header) whose first
// directory holds only the orientation tag with `orientation`.
std::string exif_with_orientation(int orientation);

// Size, channels and 8-bit samples of a JPEG, decoded plainly by libjpeg.
struct PlainJpeg {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  int channels = 0;
  std::vector<std::uint8_t> samples;
};
std::optional<PlainJpeg> read_plain_jpeg(const std::string& jpeg);

}  // namespace hesto::testing
