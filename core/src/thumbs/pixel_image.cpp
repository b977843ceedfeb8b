/*
 * Resizes decoded rasters, flattens them to 8-bit RGB and turns them upright. Both resizers work
 * alike: they allocate the result with make_pixel_image, work out once per axis which source
 * samples feed each output index, and run a template over `bytes` or `words` according to the
 * depth. They keep layout and depth; to_rgb8_over_white is the step that drops alpha and 16-bit
 * samples, and orient_rgb takes the RgbImage form, so it belongs after that conversion. The
 * functions share no state.
 */
#include "thumbs/pixel_image.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hesto {

PixelImage make_pixel_image(std::uint32_t width, std::uint32_t height, PixelLayout layout,
                            int depth) {
  PixelImage image;
  image.width = width;
  image.height = height;
  image.layout = layout;
  image.depth = depth;
  // sample_count() reads width, height and layout, so those fields have to be set before the
  // buffer is sized.
  if (depth == 16)
    image.words.assign(image.sample_count(), 0);
  else
    image.bytes.assign(image.sample_count(), 0);
  return image;
}

FitSize fit_inside(std::uint32_t w, std::uint32_t h, std::uint32_t bound) {
  // The smaller ratio makes both sides fit. It is not capped at 1, so a small image is enlarged:
  // 100 × 50 in 480 gives r = 4.8 and 480 × 240.
  double r = std::min(static_cast<double>(bound) / w, static_cast<double>(bound) / h);
  // std::round takes halves away from zero.
  auto side = [r](std::uint32_t s) {
    double v = std::round(static_cast<double>(s) * r);
    return static_cast<std::uint32_t>(std::max(1.0, v));
  };
  return {side(w), side(h)};
}

namespace {

// Block bounds of the box filter along one axis: [start, end) of output
// index i, computed in single precision as the filter defines.
struct Span {
  std::uint32_t start;
  std::uint32_t end;
};

// While reducing, the end of one span is the start of the next, so the spans cover the axis
// without overlap: 3 to 2 has ratio 1.5 and gives [0, 2) and [2, 3). The arithmetic must stay in
// float, since a product close to an integer can fall on its other side in double and move a bound
// by one.
std::vector<Span> box_spans(std::uint32_t source, std::uint32_t target) {
  float ratio = static_cast<float>(source) / static_cast<float>(target);
  std::vector<Span> spans(target);
  for (std::uint32_t i = 0; i < target; ++i) {
    float a = std::ceil(static_cast<float>(i) * ratio);
    float b = std::ceil(static_cast<float>(i + 1) * ratio);
    std::uint32_t start = static_cast<std::uint32_t>(std::min(a, static_cast<float>(source - 1)));
    // Rounding in the ratio can carry the last bound past the source, so it is capped here. The
    // next line keeps a span from being empty when enlarging: for 2 to 4, index 1 has both bounds
    // at 1 and becomes [1, 2).
    std::uint32_t end = b >= static_cast<float>(source) ? source : static_cast<std::uint32_t>(b);
    end = std::max(end, start + 1);
    spans[i] = {start, end};
  }
  return spans;
}

template <class T, class Acc>
void box_rows(const T* src, std::uint32_t w, int channels, T* dst, std::uint32_t tw,
              const std::vector<Span>& cols, const std::vector<Span>& rows) {
  const std::size_t row_samples = static_cast<std::size_t>(w) * channels;
  // The rows of a block are summed once per source column, and each output pixel then adds up just
  // the columns of its own span instead of visiting the whole block again.
  std::vector<Acc> column_sums(row_samples);
  T* out = dst;
  for (const Span& r : rows) {
    std::fill(column_sums.begin(), column_sums.end(), Acc{0});
    for (std::uint32_t y = r.start; y < r.end; ++y) {
      const T* line = src + y * row_samples;
      for (std::size_t i = 0; i < row_samples; ++i) column_sums[i] += line[i];
    }
    const Acc block_rows = r.end - r.start;
    for (std::uint32_t x = 0; x < tw; ++x) {
      const Span& c = cols[x];
      const Acc n = block_rows * (c.end - c.start);
      for (int ch = 0; ch < channels; ++ch) {
        Acc sum = 0;
        for (std::uint32_t sx = c.start; sx < c.end; ++sx)
          sum += column_sums[static_cast<std::size_t>(sx) * channels + ch];
        *out++ = static_cast<T>((sum + n / 2) / n);
      }
    }
  }
}

// Triangle-filter weights of one output index along an axis of source length
// n and target length m, in single precision.
struct Taps {
  // Source index that weights[0] applies to; weights[k] belongs to start + k.
  std::uint32_t start = 0;
  std::vector<float> weights;
};

// When reducing, the triangle is widened to the ratio so that it covers the samples being merged;
// when enlarging, its half-width stays 1. For 4 to 2, index 0 has centre 1 and support 2, so it
// takes samples 0 to 2 with weights 0.75, 0.75 and 0.25, normalized to 3/7, 3/7 and 1/7.
std::vector<Taps> triangle_taps(std::uint32_t n, std::uint32_t m) {
  const float ratio = static_cast<float>(n) / static_cast<float>(m);
  const float sratio = ratio < 1.0f ? 1.0f : ratio;
  const float support = sratio;
  std::vector<Taps> taps(m);
  for (std::uint32_t o = 0; o < m; ++o) {
    float centre = (static_cast<float>(o) + 0.5f) * ratio;
    std::int64_t left = static_cast<std::int64_t>(std::floor(centre - support));
    left = std::clamp<std::int64_t>(left, 0, static_cast<std::int64_t>(n) - 1);
    std::int64_t right = static_cast<std::int64_t>(std::ceil(centre + support));
    right = std::clamp<std::int64_t>(right, left + 1, static_cast<std::int64_t>(n));
    // The centre is measured from the image edge, where sample i has its middle at i + 0.5; taking
    // off the half lets it be compared with plain indices.
    float shifted = centre - 0.5f;
    Taps& t = taps[o];
    t.start = static_cast<std::uint32_t>(left);
    float sum = 0.0f;
    for (std::int64_t i = left; i < right; ++i) {
      float x = std::fabs((static_cast<float>(i) - shifted) / sratio);
      float weight = x < 1.0f ? 1.0f - x : 0.0f;
      t.weights.push_back(weight);
      sum += weight;
    }
    // At the borders part of the triangle falls outside the image, so the raw sum varies: 1.75 at
    // index 0 of the 4 to 2 case. Dividing by it keeps flat areas flat.
    for (float& weight : t.weights) weight /= sum;
  }
  return taps;
}

template <class T>
void triangle_impl(const T* src, std::uint32_t w, std::uint32_t h, int channels, T* dst,
                   std::uint32_t tw, std::uint32_t th, float max_value) {
  const std::size_t row_samples = static_cast<std::size_t>(w) * channels;
  // Along the height first, into floats.
  std::vector<Taps> vertical = triangle_taps(h, th);
  // Holds w × th pixels and starts at zero, which the += in the loop below relies on.
  std::vector<float> middle(row_samples * th);
  for (std::uint32_t oy = 0; oy < th; ++oy) {
    float* line = middle.data() + oy * row_samples;
    const Taps& t = vertical[oy];
    for (std::size_t k = 0; k < t.weights.size(); ++k) {
      const T* in = src + (t.start + k) * row_samples;
      const float weight = t.weights[k];
      for (std::size_t i = 0; i < row_samples; ++i) line[i] += static_cast<float>(in[i]) * weight;
    }
  }
  // Then along the width, clamped and rounded to the channel's values.
  std::vector<Taps> horizontal = triangle_taps(w, tw);
  const std::size_t out_row = static_cast<std::size_t>(tw) * channels;
  for (std::uint32_t y = 0; y < th; ++y) {
    const float* line = middle.data() + y * row_samples;
    T* out = dst + y * out_row;
    for (std::uint32_t ox = 0; ox < tw; ++ox) {
      const Taps& t = horizontal[ox];
      for (int ch = 0; ch < channels; ++ch) {
        float sum = 0.0f;
        const float* p = line + static_cast<std::size_t>(t.start) * channels + ch;
        for (std::size_t k = 0; k < t.weights.size(); ++k) sum += p[k * channels] * t.weights[k];
        // Accumulated float error can carry a sum slightly outside the range, and converting an
        // out-of-range float to an integer type is undefined, so the clamp comes before the cast.
        sum = std::clamp(sum, 0.0f, max_value);
        *out++ = static_cast<T>(std::round(sum));
      }
    }
  }
}

}  // namespace

PixelImage box_reduce(const PixelImage& source, std::uint32_t width, std::uint32_t height) {
  PixelImage out = make_pixel_image(width, height, source.layout, source.depth);
  std::vector<Span> cols = box_spans(source.width, width);
  std::vector<Span> rows = box_spans(source.height, height);
  // The second template argument is the accumulator. 16-bit samples need 64 bits, because a block
  // of more than 65,537 pixels at 65535 would overflow 32.
  if (source.depth == 16)
    box_rows<std::uint16_t, std::uint64_t>(source.words.data(), source.width, source.channels(),
                                           out.words.data(), width, cols, rows);
  else
    box_rows<std::uint8_t, std::uint32_t>(source.bytes.data(), source.width, source.channels(),
                                          out.bytes.data(), width, cols, rows);
  return out;
}

PixelImage triangle_resample(const PixelImage& source, std::uint32_t width, std::uint32_t height) {
  PixelImage out = make_pixel_image(width, height, source.layout, source.depth);
  if (source.depth == 16)
    triangle_impl(source.words.data(), source.width, source.height, source.channels(),
                  out.words.data(), width, height, 65535.0f);
  else
    triangle_impl(source.bytes.data(), source.width, source.height, source.channels(),
                  out.bytes.data(), width, height, 255.0f);
  return out;
}

namespace {

// Both arguments must lie in 0 to 255; adding 127 rounds to nearest. For c = 200 and a = 100 it is
// (20000 + 39525 + 127) / 255 = 233.
inline std::uint8_t over_white(std::uint32_t c, std::uint32_t a) {
  return static_cast<std::uint8_t>((c * a + 255 * (255 - a) + 127) / 255);
}

template <class T, class ToByte>
void convert_rgb(const T* in, std::size_t pixels, PixelLayout layout, std::uint8_t* out,
                 ToByte to_byte) {
  switch (layout) {
    case PixelLayout::Grey:
      for (std::size_t i = 0; i < pixels; ++i) {
        std::uint8_t g = to_byte(in[i]);
        out[0] = out[1] = out[2] = g;
        out += 3;
      }
      break;
    case PixelLayout::GreyAlpha:
      for (std::size_t i = 0; i < pixels; ++i, in += 2) {
        std::uint8_t g = over_white(to_byte(in[0]), to_byte(in[1]));
        out[0] = out[1] = out[2] = g;
        out += 3;
      }
      break;
    case PixelLayout::Rgb:
      for (std::size_t i = 0; i < pixels * 3; ++i) out[i] = to_byte(in[i]);
      break;
    case PixelLayout::Rgba:
      for (std::size_t i = 0; i < pixels; ++i, in += 4) {
        std::uint32_t a = to_byte(in[3]);
        out[0] = over_white(to_byte(in[0]), a);
        out[1] = over_white(to_byte(in[1]), a);
        out[2] = over_white(to_byte(in[2]), a);
        out += 3;
      }
      break;
  }
}

}  // namespace

std::vector<std::uint8_t> to_rgb8_over_white(const PixelImage& image) {
  const std::size_t pixels = static_cast<std::size_t>(image.width) * image.height;
  std::vector<std::uint8_t> out(pixels * 3);
  if (image.depth == 16)
    convert_rgb(image.words.data(), pixels, image.layout, out.data(), [](std::uint16_t v) {
      // The largest numerator is 65535·255 + 32767 = 16,744,192, well within 32 bits. The step
      // from 0 to 1 lies between v = 128 and v = 129.
      return static_cast<std::uint8_t>((static_cast<std::uint32_t>(v) * 255 + 32767) / 65535);
    });
  else
    convert_rgb(image.bytes.data(), pixels, image.layout, out.data(),
                [](std::uint8_t v) { return v; });
  return out;
}

RgbImage orient_rgb(RgbImage image, int orientation) {
  if (orientation < 2 || orientation > 8) return image;
  const std::uint32_t w = image.width;
  const std::uint32_t h = image.height;
  const bool swaps = orientation >= 5;
  RgbImage out;
  out.width = swaps ? h : w;
  out.height = swaps ? w : h;
  out.rgb.resize(image.rgb.size());
  // For each output pixel (ox, oy), the source pixel it shows.
  for (std::uint32_t oy = 0; oy < out.height; ++oy) {
    for (std::uint32_t ox = 0; ox < out.width; ++ox) {
      std::uint32_t sx = 0, sy = 0;
      // Orientations 5 to 8 exchange the axes, so there ox runs over the source height and oy over
      // its width. For 6 on a 3 × 2 image, output (0, 0) reads source (0, 1), the bottom left
      // pixel.
      switch (orientation) {
        case 2: sx = w - 1 - ox; sy = oy; break;                  // mirror left to right
        case 3: sx = w - 1 - ox; sy = h - 1 - oy; break;          // 180°
        case 4: sx = ox; sy = h - 1 - oy; break;                  // mirror top to bottom
        case 5: sx = oy; sy = ox; break;                          // 90° cw, then mirror
        case 6: sx = oy; sy = h - 1 - ox; break;                  // 90° clockwise
        case 7: sx = w - 1 - oy; sy = h - 1 - ox; break;          // 270° cw, then mirror
        case 8: sx = w - 1 - oy; sy = ox; break;                  // 270° clockwise
      }
      const std::uint8_t* p = image.rgb.data() + (static_cast<std::size_t>(sy) * w + sx) * 3;
      std::uint8_t* q = out.rgb.data() + (static_cast<std::size_t>(oy) * out.width + ox) * 3;
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
    }
  }
  return out;
}

}  // namespace hesto
