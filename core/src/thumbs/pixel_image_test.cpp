/*
 * Tests the raster operations in two ways. The two resizers are compared, sample for sample, with
 * slow reference versions that recompute bounds or weights for each output index, on random images
 * from fixed seeds. Fitting, flattening and orientation are checked against small results worked
 * out by hand, as are a few box reductions. Because the resampling comparison is exact even though
 * floats are involved, the references have to keep the same precision and order of summation as
 * the code they check.
 */
#include "thumbs/pixel_image.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

namespace hesto {
namespace {

// The box filter written out plainly from its definition, one output pixel
// at a time.
PixelImage reference_box(const PixelImage& s, std::uint32_t tw, std::uint32_t th) {
  PixelImage out = make_pixel_image(tw, th, s.layout, s.depth);
  // Single precision is part of the definition being tested; a double ratio could put a block
  // bound one pixel away from box_reduce's.
  const float rx = static_cast<float>(s.width) / static_cast<float>(tw);
  const float ry = static_cast<float>(s.height) / static_cast<float>(th);
  const int c = s.channels();
  for (std::uint32_t y = 0; y < th; ++y)
    for (std::uint32_t x = 0; x < tw; ++x) {
      // Limits the first index to the last row or column, so a block starts inside the image.
      auto lo = [](float v, std::uint32_t n) {
        return std::min<std::uint32_t>(static_cast<std::uint32_t>(std::ceil(v)), n - 1);
      };
      std::uint32_t x0 = lo(static_cast<float>(x) * rx, s.width);
      std::uint32_t y0 = lo(static_cast<float>(y) * ry, s.height);
      // Since x0 is at most width - 1, the lower limit x0 + 1 never exceeds the upper one, as
      // std::clamp requires. It also keeps n below from being zero.
      std::uint32_t x1 = std::clamp<std::uint32_t>(
          static_cast<std::uint32_t>(std::ceil(static_cast<float>(x + 1) * rx)), x0 + 1, s.width);
      std::uint32_t y1 = std::clamp<std::uint32_t>(
          static_cast<std::uint32_t>(std::ceil(static_cast<float>(y + 1) * ry)), y0 + 1, s.height);
      // Sums and counts are 64-bit for both depths, so this version does not depend on the
      // narrower accumulator box_reduce uses for 8-bit samples.
      std::uint64_t n = static_cast<std::uint64_t>(x1 - x0) * (y1 - y0);
      for (int ch = 0; ch < c; ++ch) {
        std::uint64_t sum = 0;
        for (std::uint32_t yy = y0; yy < y1; ++yy)
          for (std::uint32_t xx = x0; xx < x1; ++xx) {
            std::size_t i = (static_cast<std::size_t>(yy) * s.width + xx) * c + ch;
            sum += s.depth == 16 ? s.words[i] : s.bytes[i];
          }
        std::size_t o = (static_cast<std::size_t>(y) * tw + x) * c + ch;
        if (s.depth == 16)
          out.words[o] = static_cast<std::uint16_t>((sum + n / 2) / n);
        else
          out.bytes[o] = static_cast<std::uint8_t>((sum + n / 2) / n);
      }
    }
  return out;
}

// The triangle filter written out from its definition: weights of one axis
// for one output index.
std::vector<std::pair<std::uint32_t, float>> reference_weights(std::uint32_t n, std::uint32_t m,
                                                               std::uint32_t o) {
  // Gives (source index, weight) pairs in ascending index order, which is the order in which the
  // sums are formed. For n = 4, m = 2, o = 0 the pairs are 0, 1 and 2 with 3/7, 3/7 and 1/7.
  float s = static_cast<float>(n) / static_cast<float>(m);
  float t = std::max(1.0f, s);
  float c = (static_cast<float>(o) + 0.5f) * s;
  long lo = std::clamp<long>(static_cast<long>(std::floor(c - t)), 0, static_cast<long>(n) - 1);
  long hi = std::clamp<long>(static_cast<long>(std::ceil(c + t)), lo + 1, static_cast<long>(n));
  std::vector<std::pair<std::uint32_t, float>> w;
  float sum = 0;
  for (long i = lo; i < hi; ++i) {
    float d = std::fabs((static_cast<float>(i) - (c - 0.5f)) / t);
    float v = d < 1.0f ? 1.0f - d : 0.0f;
    w.push_back({static_cast<std::uint32_t>(i), v});
    sum += v;
  }
  for (auto& p : w) p.second /= sum;
  return w;
}

PixelImage reference_triangle(const PixelImage& s, std::uint32_t tw, std::uint32_t th) {
  const int c = s.channels();
  std::vector<float> mid(static_cast<std::size_t>(s.width) * th * c, 0.0f);
  // The height goes first, as in triangle_resample. The other order is equal in exact arithmetic,
  // but its float rounding differs and could tip a sample across a half.
  for (std::uint32_t y = 0; y < th; ++y)
    for (auto [sy, w] : reference_weights(s.height, th, y))
      for (std::size_t i = 0; i < static_cast<std::size_t>(s.width) * c; ++i) {
        std::size_t si = static_cast<std::size_t>(sy) * s.width * c + i;
        mid[static_cast<std::size_t>(y) * s.width * c + i] +=
            static_cast<float>(s.depth == 16 ? s.words[si] : s.bytes[si]) * w;
      }
  PixelImage out = make_pixel_image(tw, th, s.layout, s.depth);
  float max = s.depth == 16 ? 65535.0f : 255.0f;
  // Columns are the outer loop so that the weights are worked out once per column. Each sum still
  // adds its terms in the same order, so this does not affect the result.
  for (std::uint32_t x = 0; x < tw; ++x) {
    auto ws = reference_weights(s.width, tw, x);
    for (std::uint32_t y = 0; y < th; ++y)
      for (int ch = 0; ch < c; ++ch) {
        float sum = 0;
        for (auto [sx, w] : ws) sum += mid[(static_cast<std::size_t>(y) * s.width + sx) * c + ch] * w;
        float v = std::round(std::clamp(sum, 0.0f, max));
        std::size_t o = (static_cast<std::size_t>(y) * tw + x) * c + ch;
        if (s.depth == 16)
          out.words[o] = static_cast<std::uint16_t>(v);
        else
          out.bytes[o] = static_cast<std::uint8_t>(v);
      }
  }
  return out;
}

PixelImage random_image(std::uint32_t w, std::uint32_t h, PixelLayout layout, int depth,
                        unsigned seed) {
  PixelImage image = make_pixel_image(w, h, layout, depth);
  std::mt19937 rng(seed);
  // One of the two vectors is empty, according to the depth, so just one of these loops draws
  // numbers.
  for (auto& v : image.bytes) v = static_cast<std::uint8_t>(rng());
  for (auto& v : image.words) v = static_cast<std::uint16_t>(rng());
  return image;
}

TEST(FitInside, KeepsTheAspectAndRoundsHalvesAwayFromZero) {
  struct Case {
    std::uint32_t w, h, bound;
    FitSize want;
  };
  // The second row of cases chains two fits: 3000 × 2000 becomes 1600 × 1067, and that becomes 480
  // × 320, because 1067 · 0.3 = 320.1. Fitting 3000 × 2000 straight into 480 gives the same size.
  const Case cases[] = {
      {900, 600, 480, {480, 320}},    {1600, 900, 480, {480, 270}},
      {3000, 2000, 1600, {1600, 1067}}, {1600, 1067, 480, {480, 320}},
      {3200, 1001, 1600, {1600, 501}},  // 500.5 rounds up
      {1, 5000, 1600, {1, 1600}},       {1, 1600, 480, {1, 480}},
      {5000, 1, 480, {480, 1}},         {4000, 3000, 1600, {1600, 1200}},
      {100000, 10, 1600, {1600, 1}},    // never below one pixel
  };
  for (const Case& c : cases)
    EXPECT_EQ(fit_inside(c.w, c.h, c.bound), c.want) << c.w << "x" << c.h << " in " << c.bound;
}

TEST(BoxReduce, AveragesEachBlockRoundingHalfUp) {
  // 4 × 1 to 2 × 1: blocks {1, 2} and {3, 4}; (3 + 1) / 2 = 2 and (7 + 1) / 2 = 4.
  PixelImage grey = make_pixel_image(4, 1, PixelLayout::Grey, 8);
  grey.bytes = {1, 2, 3, 4};
  EXPECT_EQ(box_reduce(grey, 2, 1).bytes, (std::vector<std::uint8_t>{2, 4}));
  // 3 × 1 to 2 × 1: rx = 1.5, blocks [0, 2) and [2, 3).
  grey = make_pixel_image(3, 1, PixelLayout::Grey, 8);
  // The first block gives (21 + 1) / 2 = 11, a half rounded up; the second holds one pixel and
  // passes it through.
  grey.bytes = {10, 11, 200};
  EXPECT_EQ(box_reduce(grey, 2, 1).bytes, (std::vector<std::uint8_t>{11, 200}));
}

TEST(BoxReduce, MatchesTheDefinitionForEveryLayoutAndDepth) {
  struct Case {
    std::uint32_t w, h, tw, th;
  };
  // The sizes cover uneven blocks (64 to 20 has ratio 3.2 and column blocks of 4 or 3), a whole
  // image merged into one pixel, and 50 × 50 kept at its size, where each block is a single pixel.
  const Case sizes[] = {{64, 48, 20, 15}, {37, 101, 7, 19}, {200, 3, 100, 1}, {3, 2, 1, 1},
                        {1001, 17, 480, 8}, {50, 50, 50, 50}};
  unsigned seed = 1;
  for (PixelLayout layout :
       {PixelLayout::Grey, PixelLayout::GreyAlpha, PixelLayout::Rgb, PixelLayout::Rgba})
    for (int depth : {8, 16})
      for (const Case& c : sizes) {
        PixelImage s = random_image(c.w, c.h, layout, depth, seed++);
        PixelImage got = box_reduce(s, c.tw, c.th);
        PixelImage want = reference_box(s, c.tw, c.th);
        // Comparing both vectors at either depth also shows that the one not in use stays empty.
        EXPECT_EQ(got.bytes, want.bytes) << c.w << "x" << c.h << " depth " << depth;
        EXPECT_EQ(got.words, want.words) << c.w << "x" << c.h << " depth " << depth;
        EXPECT_EQ(got.layout, layout);
        EXPECT_EQ(got.depth, depth);
      }
}

TEST(BoxReduce, SixteenBitSamplesAreAveragedAtSixteenBits) {
  // 0 and 256 average to 128, which is 0 in 8 bits; averaging the 8-bit
  // values (0 and 1) would give 1.
  PixelImage s = make_pixel_image(2, 1, PixelLayout::Grey, 16);
  s.words = {0, 256};
  PixelImage r = box_reduce(s, 1, 1);
  EXPECT_EQ(r.words, (std::vector<std::uint16_t>{128}));
  EXPECT_EQ(to_rgb8_over_white(r), (std::vector<std::uint8_t>{0, 0, 0}));
}

TEST(TriangleResample, MatchesTheDefinitionForEveryLayoutAndDepth) {
  struct Case {
    std::uint32_t w, h, tw, th;
  };
  // The case 1 × 40 to 1 × 21 leaves the width alone: its single column gets one tap of weight 1,
  // so the vertical pass decides the result.
  const Case sizes[] = {{90, 60, 48, 32}, {31, 17, 30, 9}, {5, 5, 3, 4}, {1, 40, 1, 21},
                        {300, 200, 160, 107}};
  unsigned seed = 99;
  for (PixelLayout layout : {PixelLayout::Grey, PixelLayout::Rgb, PixelLayout::Rgba})
    for (int depth : {8, 16})
      for (const Case& c : sizes) {
        PixelImage s = random_image(c.w, c.h, layout, depth, seed++);
        PixelImage got = triangle_resample(s, c.tw, c.th);
        PixelImage want = reference_triangle(s, c.tw, c.th);
        // No tolerance is allowed here. Reordering the passes or the float operations in
        // triangle_resample can change a sample by one and fail this check, even where the formula
        // is mathematically the same.
        EXPECT_EQ(got.bytes, want.bytes) << c.w << "x" << c.h;
        EXPECT_EQ(got.words, want.words) << c.w << "x" << c.h;
      }
}

TEST(TriangleResample, KeepsAFlatImageFlat) {
  PixelImage s = make_pixel_image(9, 6, PixelLayout::Rgb, 8);
  // The weights of an output index are normalized to a sum of 1 up to float error, which rounding
  // removes, so 77 must come back at the borders as well as inside.
  std::fill(s.bytes.begin(), s.bytes.end(), 77);
  PixelImage r = triangle_resample(s, 5, 4);
  EXPECT_TRUE(std::all_of(r.bytes.begin(), r.bytes.end(), [](auto v) { return v == 77; }));
}

TEST(RgbOverWhite, LaysAlphaOverWhiteByTheIntegerFormula) {
  PixelImage rgba = make_pixel_image(4, 1, PixelLayout::Rgba, 8);
  rgba.bytes = {10, 20, 30, 0,      // fully transparent: white
                0, 0, 0, 128,       // half-transparent black: (255·127 + 127) / 255 = 127
                200, 100, 50, 255,  // opaque: unchanged
                255, 0, 9, 1};
  // In the last pixel alpha 1 lets almost nothing through: the channels 0 and 9 both come out as
  // 254, while 255 over white stays 255.
  std::vector<std::uint8_t> want = {255, 255, 255, 127, 127, 127, 200, 100, 50,
                                    255, (0 * 1 + 255 * 254 + 127) / 255, (9 * 1 + 255 * 254 + 127) / 255};
  EXPECT_EQ(to_rgb8_over_white(rgba), want);

  PixelImage grey_alpha = make_pixel_image(2, 1, PixelLayout::GreyAlpha, 8);
  // The second pixel has grey 90 under alpha 0; it must come out white, with the hidden value
  // leaving no trace.
  grey_alpha.bytes = {0, 128, 90, 0};
  EXPECT_EQ(to_rgb8_over_white(grey_alpha), (std::vector<std::uint8_t>{127, 127, 127, 255, 255, 255}));

  PixelImage grey = make_pixel_image(1, 1, PixelLayout::Grey, 8);
  grey.bytes = {42};
  EXPECT_EQ(to_rgb8_over_white(grey), (std::vector<std::uint8_t>{42, 42, 42}));

  // 16 bits come to 8 first: alpha 0x8080 is 128.
  PixelImage deep = make_pixel_image(1, 1, PixelLayout::Rgba, 16);
  deep.words = {0, 0, 65535, 0x8080};
  EXPECT_EQ(to_rgb8_over_white(deep), (std::vector<std::uint8_t>{127, 127, 255}));
}

TEST(OrientRgb, TurnsAndMirrorsAsExifDefines) {
  // The 3 × 2 image
  //   a b c
  //   d e f
  // with one grey value per pixel.
  RgbImage image{3, 2, {}};
  // Each letter fills the three channels of its pixel, so reading back the first byte of each
  // triple is enough to tell which source pixel landed where.
  for (std::uint8_t v : {'a', 'b', 'c', 'd', 'e', 'f'}) image.rgb.insert(image.rgb.end(), 3, v);
  struct Case {
    int orientation;
    std::uint32_t w, h;
    std::string want;  // rows top to bottom
  };
  // For orientation 7 the first output pixel comes from column 2, row 1, which is f. The values 0
  // and 9 lie just outside the EXIF range and must leave the image unchanged.
  const Case cases[] = {
      {1, 3, 2, "abcdef"}, {2, 3, 2, "cbafed"}, {3, 3, 2, "fedcba"}, {4, 3, 2, "defabc"},
      {5, 2, 3, "adbecf"},  // 90° clockwise (da eb fc), then mirrored
      {6, 2, 3, "daebfc"}, {7, 2, 3, "fcebda"},  // 270° clockwise (cf be ad), then mirrored
      {8, 2, 3, "cfbead"}, {0, 3, 2, "abcdef"}, {9, 3, 2, "abcdef"},
  };
  for (const Case& c : cases) {
    // orient_rgb takes its image by value, so each case starts from the same untouched source.
    RgbImage out = orient_rgb(image, c.orientation);
    // The string of letters does not show the row length, so a 3 × 2 and a 2 × 3 result could read
    // alike; the sides are checked separately.
    ASSERT_EQ(out.width, c.w) << c.orientation;
    ASSERT_EQ(out.height, c.h) << c.orientation;
    std::string got;
    for (std::size_t i = 0; i < out.rgb.size(); i += 3) got.push_back(static_cast<char>(out.rgb[i]));
    EXPECT_EQ(got, c.want) << "orientation " << c.orientation;
  }
}

}  // namespace
}  // namespace hesto
