/*
 * Checks the thumbnail encoder in three ways: the exact bytes of its headers and tables, how
 * closely the decoded picture matches the source, and which sizes it refuses. For the first, parse
 * splits the encoded string into marker segments, while dqt and dht rebuild the expected table
 * bodies from the Annex K figures, so bytes are compared without a decoder in between. The
 * expected quantization bytes hold for quality 80 and must change together with it.
 */
#include "thumbs/jpeg_encode.h"

#include <gtest/gtest.h>

#include <vector>

#include "testing/test_images.h"

namespace hesto {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Segment {
  std::uint8_t marker;
  Bytes body;  // after the length field
};

// The marker segments up to and including SOS, and the entropy-coded data
// after it up to EOI.
struct Parsed {
  std::vector<Segment> segments;
  Bytes entropy;
  bool ends_with_eoi = false;
};

// Walks the segments by their length fields, starting after the two SOI bytes. The checks are
// EXPECT because gtest's ASSERT macros work only in functions returning void, so a mismatch is
// recorded and parsing goes on.
Parsed parse(const std::string& jpeg) {
  Parsed p;
  auto at = [&](std::size_t i) { return static_cast<std::uint8_t>(jpeg[i]); };
  EXPECT_GE(jpeg.size(), 4u);
  EXPECT_EQ(at(0), 0xFF);
  EXPECT_EQ(at(1), 0xD8);
  std::size_t i = 2;
  while (i + 4 <= jpeg.size()) {
    EXPECT_EQ(at(i), 0xFF);
    std::uint8_t marker = at(i + 1);
    // The length is big-endian and counts its own two bytes but not the marker. For APP0 with its
    // 14-byte body it is 16: the body runs from i + 4 to i + 18, which is also where the next
    // marker starts.
    std::size_t length = (at(i + 2) << 8) | at(i + 3);
    Segment s{marker, Bytes(jpeg.begin() + i + 4, jpeg.begin() + i + 2 + length)};
    p.segments.push_back(s);
    i += 2 + length;
    // What follows SOS is entropy-coded data without a length field, so the walk has to end here.
    if (marker == 0xDA) break;
  }
  p.entropy.assign(jpeg.begin() + i, jpeg.end() - 2);
  p.ends_with_eoi = at(jpeg.size() - 2) == 0xFF && at(jpeg.size() - 1) == 0xD9;
  return p;
}

// T.81 Annex K, tables K.1 and K.2, in natural (row) order.
const int kLuminance[64] = {16, 11, 10, 16, 24,  40,  51,  61,  12, 12, 14, 19, 26,  58,  60,  55,
                            14, 13, 16, 24, 40,  57,  69,  56,  14, 17, 22, 29, 51,  87,  80,  62,
                            18, 22, 37, 56, 68,  109, 103, 77,  24, 35, 55, 64, 81,  104, 113, 92,
                            49, 64, 78, 87, 103, 121, 120, 101, 72, 92, 95, 98, 112, 100, 103, 99};
const int kChrominance[64] = {17, 18, 24, 47, 99, 99, 99, 99, 18, 21, 26, 66, 99, 99, 99, 99,
                              24, 26, 56, 99, 99, 99, 99, 99, 47, 66, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99,
                              99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99, 99};
// Zigzag position k -> natural index.
const int kZigzag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                         12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                         35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                         58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Expected DQT body: the id byte, then 64 divisors in zigzag order, while the tables above are in
// row order. Position 2 is natural index 8, so for luminance 12 becomes (480 + 50) / 100 = 5. With
// these tables the results run from 4 (for 10) to 48 (for 121), so the clamp never takes effect.
Bytes dqt(int id, const int* table) {
  Bytes b{static_cast<std::uint8_t>(id)};  // 8-bit precision, table id
  for (int k = 0; k < 64; ++k) {
    int v = (table[kZigzag[k]] * 40 + 50) / 100;
    b.push_back(static_cast<std::uint8_t>(std::clamp(v, 1, 255)));
  }
  return b;
}

// Values a, a+1, ..., b.
void append_run(Bytes& v, int a, int b) {
  for (int x = a; x <= b; ++x) v.push_back(static_cast<std::uint8_t>(x));
}

// Annex K.3: the typical Huffman tables (BITS then HUFFVAL).
Bytes dht(int table_class, int id) {
  // The high nibble is the class (0 for DC, 1 for AC), the low nibble the table id; dht(1, 1)
  // starts with 0x11.
  Bytes b{static_cast<std::uint8_t>((table_class << 4) | id)};
  Bytes bits, vals;
  if (table_class == 0) {
    bits = id == 0 ? Bytes{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0}
                   : Bytes{0, 3, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0};
    append_run(vals, 0, 11);
  } else if (id == 0) {
    bits = {0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7d};
    vals = {0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06,
            0x13, 0x51, 0x61, 0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xa1, 0x08,
            0x23, 0x42, 0xb1, 0xc1, 0x15, 0x52, 0xd1, 0xf0, 0x24, 0x33, 0x62, 0x72,
            0x82, 0x09, 0x0a, 0x16, 0x17, 0x18, 0x19, 0x1a, 0x25, 0x26, 0x27, 0x28,
            0x29, 0x2a, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a};
    // An AC value holds a zero run in its high nibble and a coefficient size in its low one. These
    // runs start at 3 because 0x41, 0x42 and their like have shorter codes and stand in the list
    // above.
    for (int hi : {0x40, 0x50, 0x60, 0x70}) append_run(vals, hi + 3, hi + 10);
    append_run(vals, 0x83, 0x8a);
    for (int hi : {0x90, 0xa0, 0xb0, 0xc0, 0xd0}) append_run(vals, hi + 2, hi + 10);
    append_run(vals, 0xe1, 0xea);
    append_run(vals, 0xf1, 0xfa);
  } else {
    bits = {0, 2, 1, 2, 4, 4, 3, 4, 7, 5, 4, 4, 0, 1, 2, 0x77};
    vals = {0x00, 0x01, 0x02, 0x03, 0x11, 0x04, 0x05, 0x21, 0x31, 0x06, 0x12, 0x41,
            0x51, 0x07, 0x61, 0x71, 0x13, 0x22, 0x32, 0x81, 0x08, 0x14, 0x42, 0x91,
            0xa1, 0xb1, 0xc1, 0x09, 0x23, 0x33, 0x52, 0xf0, 0x15, 0x62, 0x72, 0xd1,
            0x0a, 0x16, 0x24, 0x34, 0xe1, 0x25, 0xf1, 0x17, 0x18, 0x19, 0x1a, 0x26,
            0x27, 0x28, 0x29, 0x2a, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3a};
    for (int hi : {0x40, 0x50, 0x60, 0x70}) append_run(vals, hi + 3, hi + 10);
    for (int hi : {0x80, 0x90, 0xa0, 0xb0, 0xc0, 0xd0, 0xe0, 0xf0}) append_run(vals, hi + 2, hi + 10);
  }
  int total = 0;
  // BITS counts the codes of each length, so its sum must equal the number of values: 12 for a DC
  // table, 162 for an AC table. This catches a slip in the lists above before they are compared
  // with the encoder's output.
  for (auto n : bits) total += n;
  EXPECT_EQ(static_cast<int>(vals.size()), total);
  b.insert(b.end(), bits.begin(), bits.end());
  b.insert(b.end(), vals.begin(), vals.end());
  return b;
}

RgbImage gradient(std::uint32_t w, std::uint32_t h) {
  RgbImage image{w, h, {}};
  for (std::uint32_t y = 0; y < h; ++y)
    for (std::uint32_t x = 0; x < w; ++x)
      image.rgb.insert(image.rgb.end(), {static_cast<std::uint8_t>(x * 7), static_cast<std::uint8_t>(y * 5),
                                         static_cast<std::uint8_t>((x + y) * 3)});
  return image;
}

TEST(EncodeThumbnailJpeg, WritesTheSegmentsAndTablesByteForByte) {
  auto jpeg = encode_thumbnail_jpeg(gradient(300, 17));
  ASSERT_TRUE(jpeg);
  Parsed p = parse(*jpeg);
  ASSERT_EQ(p.segments.size(), 9u);
  const std::uint8_t order[] = {0xE0, 0xC0, 0xDB, 0xDB, 0xC4, 0xC4, 0xC4, 0xC4, 0xDA};
  for (std::size_t i = 0; i < 9; ++i) EXPECT_EQ(p.segments[i].marker, order[i]) << "segment " << i;
  // APP0: "JFIF\0", version 1.02, units 0, density 1 × 1, no thumbnail.
  EXPECT_EQ(p.segments[0].body, (Bytes{'J', 'F', 'I', 'F', 0, 1, 2, 0, 0, 1, 0, 1, 0, 0}));
  // SOF0: 8 bits, height 17, width 300, three components 1×1 on tables 0/1/1.
  EXPECT_EQ(p.segments[1].body,
            (Bytes{8, 0, 17, 0x01, 0x2C, 3, 1, 0x11, 0, 2, 0x11, 1, 3, 0x11, 1}));
  EXPECT_EQ(p.segments[2].body, dqt(0, kLuminance));
  EXPECT_EQ(p.segments[3].body, dqt(1, kChrominance));
  EXPECT_EQ(p.segments[4].body, dht(0, 0));
  EXPECT_EQ(p.segments[5].body, dht(1, 0));
  EXPECT_EQ(p.segments[6].body, dht(0, 1));
  EXPECT_EQ(p.segments[7].body, dht(1, 1));
  // SOS: three components, Y on tables 0/0, Cb and Cr on 1/1, full spectrum.
  EXPECT_EQ(p.segments[8].body, (Bytes{3, 1, 0x00, 2, 0x11, 3, 0x11, 0, 63, 0}));
  EXPECT_TRUE(p.ends_with_eoi);
  // No restart markers inside the data (every FF is stuffed with 00).
  for (std::size_t i = 0; i + 1 < p.entropy.size(); ++i)
    if (p.entropy[i] == 0xFF) {
      EXPECT_EQ(p.entropy[i + 1], 0x00) << "at " << i;
    }
}

TEST(EncodeThumbnailJpeg, DecodesBackToThePicture) {
  // The largest samples are 35·7 = 245, 39·5 = 195 and 74·3 = 222. A wrap would put a jump from
  // near 255 to near 0 into the picture, and lossy coding of such an edge could exceed the bound
  // below.
  RgbImage image = gradient(36, 40);  // no sample wraps past 255
  auto jpeg = encode_thumbnail_jpeg(image);
  ASSERT_TRUE(jpeg);
  auto back = testing::read_plain_jpeg(*jpeg);
  ASSERT_TRUE(back);
  EXPECT_EQ(back->width, 36u);
  EXPECT_EQ(back->height, 40u);
  ASSERT_EQ(back->samples.size(), image.rgb.size());
  int worst = 0;
  for (std::size_t i = 0; i < image.rgb.size(); ++i)
    worst = std::max(worst, std::abs(int(back->samples[i]) - int(image.rgb[i])));
  EXPECT_LE(worst, 24);
}

TEST(EncodeThumbnailJpeg, RefusesSidesOutsideTheFormat) {
  EXPECT_FALSE(encode_thumbnail_jpeg(RgbImage{0, 1, {}}));
  EXPECT_FALSE(encode_thumbnail_jpeg(RgbImage{1, 0, {}}));
  // The buffer has its full size, so the refusal must come from the width and not from missing
  // samples.
  EXPECT_FALSE(encode_thumbnail_jpeg(RgbImage{65536, 1, std::vector<std::uint8_t>(65536 * 3)}));
  EXPECT_TRUE(encode_thumbnail_jpeg(RgbImage{1, 1, {1, 2, 3}}));
}

}  // namespace
}  // namespace hesto
