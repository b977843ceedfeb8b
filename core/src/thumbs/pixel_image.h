// PixelImage: a decoded raster in the layout its decoder gave, and the pixel
// operations of the thumbnail rendering on it: the box-filter reduction, the
// triangle-filter resampling, the EXIF orientation and the conversion to
// 8-bit RGB laid over white.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace hesto {

// Channels per pixel: grey, grey with alpha, RGB, RGBA.
enum class PixelLayout : std::uint8_t { Grey = 1, GreyAlpha = 2, Rgb = 3, Rgba = 4 };

constexpr int layout_channels(PixelLayout layout) { return static_cast<int>(layout); }
constexpr bool layout_has_alpha(PixelLayout layout) {
  return layout == PixelLayout::GreyAlpha || layout == PixelLayout::Rgba;
}

// Row-major pixels, channels interleaved, no padding between rows. Samples of
// 8 bits are held in `bytes`, samples of 16 bits (native byte order) in
// `words`; exactly one of them is used, by `depth`.
struct PixelImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  PixelLayout layout = PixelLayout::Rgb;
  int depth = 8;  // 8 or 16 bits per channel
  std::vector<std::uint8_t> bytes;
  std::vector<std::uint16_t> words;

  int channels() const { return layout_channels(layout); }
  std::size_t sample_count() const {
    return static_cast<std::size_t>(width) * height * static_cast<std::size_t>(channels());
  }
  // Bytes the samples take.
  std::size_t byte_size() const { return sample_count() * (depth == 16 ? 2 : 1); }
};

// An empty image of that size and layout, samples zero.
PixelImage make_pixel_image(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                            int depth);

// Size that fits a w × h image inside a bound × bound box, aspect kept:
// r = min(bound / w, bound / h) in double precision, each side round(side × r)
// with halves away from zero, never below 1.
struct FitSize {
  std::uint32_t width;
  std::uint32_t height;
  bool operator==(const FitSize&) const = default;
};
FitSize fit_inside(std::uint32_t w, std::uint32_t h, std::uint32_t bound);

// Box-filter reduction to width × height, layout and depth kept. Output pixel
// (x, y) averages the source block of columns ceil(x·rx) .. ceil((x+1)·rx) and
// rows ceil(y·ry) .. ceil((y+1)·ry) (end excluded), rx = w / width and
// ry = h / height in single precision, the block clamped to the image and at
// least one pixel each way. Integer sums; averages round half up.
// Requires: 1 <= width and 1 <= height; a non-empty source.
PixelImage box_reduce(const PixelImage& source, std::uint32_t width, std::uint32_t height);

// Triangle-filter resampling to width × height, separable: first along the
// height into single-precision floats, then along the width; each output
// value clamped to the channel's range and rounded to nearest. Layout and
// depth kept.
// Requires: 1 <= width and 1 <= height; a non-empty source.
PixelImage triangle_resample(const PixelImage& source, std::uint32_t width, std::uint32_t height);

// 8-bit RGB, 3 bytes a pixel: grey becomes three equal channels; an alpha
// channel is laid over white, each colour channel c becoming
// (c·a + 255·(255 − a) + 127) / 255 with the alpha a, after 16-bit samples
// were brought to 8 bits by rounding (v·255 + 32767) / 65535.
std::vector<std::uint8_t> to_rgb8_over_white(const PixelImage& image);

// An 8-bit RGB raster (3 bytes a pixel).
struct RgbImage {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::vector<std::uint8_t> rgb;
};

// Turns the raster upright by the EXIF orientation 1 to 8: 1 as it is;
// 2 mirrored left to right; 3 turned 180°; 4 mirrored top to bottom; 5 turned
// 90° clockwise then mirrored left to right; 6 turned 90° clockwise; 7 turned
// 270° clockwise then mirrored left to right; 8 turned 270° clockwise. Any
// other value leaves it as it is.
RgbImage orient_rgb(RgbImage image, int orientation);

}  // namespace hesto
