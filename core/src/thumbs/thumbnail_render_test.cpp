/*
 * Checks the thumbnail renderer with pictures made in memory from per-pixel functions. Some tests
 * call render_thumbnail_bytes and read the finished JPEGs back, where the size is exact but
 * colours need a tolerance. Others decode and stop at reduce_for_thumbnails, so that samples can
 * be compared exactly with a direct call of the expected filter. Index 0 of a result is the
 * preview and index 1 the card, the order of kThumbnailRenderOrder. The tests also cover the
 * limits, the failure given for each kind of bad source, and randomly damaged input.
 */
#include "thumbs/thumbnail_render.h"

#include <gtest/gtest.h>

#include <random>

#include "testing/temp_folder.h"
#include "testing/test_images.h"
#include "thumbs/exif_orientation.h"

namespace hesto {
namespace {

using testing::make_jpeg;
using testing::make_png;
using testing::make_webp;

// Borrows the bytes of `s` without copying, so the string must outlive the use of the span. A
// temporary passed inside one call expression lives until that whole expression ends, which is
// long enough.
std::span<const std::uint8_t> bytes_of(const std::string& s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// Colour, despite the name: the three channels follow different patterns, each wrapped to 8 bits.
// Pixel (10, 20) gives 50, 100, 30. A swapped axis or channel, or the wrong filter, therefore
// changes the samples.
std::vector<std::uint16_t> grey_rgb(std::uint32_t x, std::uint32_t y) {
  return {static_cast<std::uint16_t>((x * 3 + y) & 0xFF), static_cast<std::uint16_t>((y * 5) & 0xFF),
          static_cast<std::uint16_t>((x ^ y) & 0xFF)};
}

struct Size {
  std::uint32_t w, h;
  bool operator==(const Size&) const = default;
};
// Lets the test framework print a mismatch as 1600x1067 instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Size& s) { return o << s.w << "x" << s.h; }

// The size of each rendition (preview, card), none for one without bytes.
std::vector<std::optional<Size>> sizes_of(const std::vector<ThumbnailRendition>& renditions) {
  std::vector<std::optional<Size>> out;
  for (const ThumbnailRendition& r : renditions) {
    if (!r.jpeg) {
      out.push_back(std::nullopt);
      continue;
    }
    auto plain = testing::read_plain_jpeg(*r.jpeg);
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot stand in a
    // function that returns one. An unreadable JPEG is reported here and then counts as no size.
    EXPECT_TRUE(plain);
    out.push_back(plain ? std::optional<Size>(Size{plain->width, plain->height}) : std::nullopt);
  }
  return out;
}

TEST(RenderThumbnail, MakesBothKindsInTheTableOfSizes) {
  struct Case {
    std::uint32_t w, h;
    std::optional<Size> preview, card;
  };
  // 480 and 1600 sit exactly on a bound and give no rendition of that kind. For 3000 × 2000 the
  // preview height is 2000 * 1600 / 3000 = 1066.7, so 1067, and the card height comes from the
  // preview: 1067 * 480 / 1600 = 320.1, so 320. The 500.5 of 3200 × 1001 rounds up to 501, and the
  // one-pixel side never falls to 0.
  const Case cases[] = {
      {480, 300, std::nullopt, std::nullopt},
      {900, 600, std::nullopt, Size{480, 320}},
      {1600, 900, std::nullopt, Size{480, 270}},
      {3000, 2000, Size{1600, 1067}, Size{480, 320}},
      {3200, 1001, Size{1600, 501}, Size{480, 150}},
      {1, 5000, Size{1, 1600}, Size{1, 480}},
  };
  for (const Case& c : cases) {
    // The same sizes must come from both formats, although a JPEG may be decoded at a reduced
    // scale: the targets are worked out from the full size that the decoded image stands for.
    for (bool jpeg : {false, true}) {
      std::string file = jpeg ? make_jpeg(c.w, c.h, 3, grey_rgb) : make_png(c.w, c.h, 3, 8, grey_rgb);
      auto result = render_thumbnail_bytes(bytes_of(file));
      ASSERT_TRUE(result) << c.w << "x" << c.h;
      ASSERT_EQ(result->size(), 2u);
      EXPECT_EQ((*result)[0].kind, ThumbnailKind::Preview);
      EXPECT_EQ((*result)[1].kind, ThumbnailKind::Card);
      auto sizes = sizes_of(*result);
      EXPECT_EQ(sizes[0], c.preview) << c.w << "x" << c.h << (jpeg ? " jpeg" : " png");
      EXPECT_EQ(sizes[1], c.card) << c.w << "x" << c.h << (jpeg ? " jpeg" : " png");
    }
  }
}

// The decoded samples before any reduction, from which the tests build their expected result. A
// failed decode is reported and gives an empty image.
PixelImage decoded_pixels(const std::string& file) {
  auto d = decode_image(bytes_of(file));
  EXPECT_TRUE(d);
  return d ? d->pixels : PixelImage{};
}

// Stops before the JPEG encoding, whose losses would rule out an exact comparison of samples.
std::vector<ThumbnailRaster> rasters_of(const std::string& file) {
  auto d = decode_image(bytes_of(file));
  EXPECT_TRUE(d);
  return reduce_for_thumbnails(std::move(*d));
}

// The filter changes where the longer side reaches twice the bound: 960 for the card, 3200 for the
// preview. Each case applies the expected filter by hand and wants identical bytes, so the other
// filter would show even where the size is the same.
TEST(RenderThumbnail, PicksTheFilterByTheReductionAndReducesTheCardFromThePreview) {
  // 900 × 600: card by the triangle filter (900 < 960).
  std::string png = make_png(900, 600, 3, 8, grey_rgb);
  auto r = rasters_of(png);
  EXPECT_FALSE(r[0].image);
  ASSERT_TRUE(r[1].image);
  EXPECT_EQ(r[1].image->rgb, to_rgb8_over_white(triangle_resample(decoded_pixels(png), 480, 320)));

  // 1600 × 900: card by the box filter (1600 >= 960).
  png = make_png(1600, 900, 3, 8, grey_rgb);
  r = rasters_of(png);
  EXPECT_FALSE(r[0].image);
  ASSERT_TRUE(r[1].image);
  EXPECT_EQ(r[1].image->rgb, to_rgb8_over_white(box_reduce(decoded_pixels(png), 480, 270)));

  // 3000 × 2000: preview by the triangle filter, card by the box filter from
  // the preview's reduction.
  png = make_png(3000, 2000, 3, 8, grey_rgb);
  r = rasters_of(png);
  // Kept as a PixelImage, because the card is reduced from this form and not from the 8-bit RGB
  // made of it. 3000 is below 3200, hence the triangle filter here, while 1600 is above 960, hence
  // the box filter for the card.
  PixelImage preview = triangle_resample(decoded_pixels(png), 1600, 1067);
  ASSERT_TRUE(r[0].image && r[1].image);
  EXPECT_EQ(r[0].image->rgb, to_rgb8_over_white(preview));
  EXPECT_EQ(r[1].image->rgb, to_rgb8_over_white(box_reduce(preview, 480, 320)));

  // 3200 × 1001: preview by the box filter (exactly twice the bound).
  png = make_png(3200, 1001, 3, 8, grey_rgb);
  r = rasters_of(png);
  ASSERT_TRUE(r[0].image);
  EXPECT_EQ(r[0].image->rgb, to_rgb8_over_white(box_reduce(decoded_pixels(png), 1600, 501)));
}

TEST(RenderThumbnail, ReducesSixteenBitPngsAtSixteenBits) {
  // Columns alternate 0 and 256: the 16-bit average 128 is 0 in 8 bits,
  // while reducing 8-bit samples (0 and 1) would give 1.
  std::string png = make_png(960, 10, 1, 16, [](std::uint32_t x, std::uint32_t) {
    return std::vector<std::uint16_t>{static_cast<std::uint16_t>(x % 2 ? 256 : 0)};
  });
  auto d = decode_image(bytes_of(png));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->pixels.depth, 16);
  EXPECT_EQ(d->pixels.layout, PixelLayout::Grey);
  // 960 is exactly twice 480, so the box filter averages blocks of 2 × 2 samples, each block
  // holding two 0 and two 256. The step down to 8 bits has to come after that average.
  auto r = reduce_for_thumbnails(std::move(*d));
  ASSERT_TRUE(r[1].image);
  EXPECT_EQ(r[1].image->width, 480u);
  EXPECT_EQ(r[1].image->height, 5u);
  // ASSERT stops at the first wrong sample, where EXPECT would report thousands.
  for (auto v : r[1].image->rgb) ASSERT_EQ(v, 0);
}

TEST(RenderThumbnail, LaysTransparentPixelsOverWhite) {
  // Left half fully transparent red, right half black at alpha 128.
  for (int depth : {8, 16}) {
    std::string png = make_png(1000, 500, 4, depth, [depth](std::uint32_t x, std::uint32_t) {
      // 0x8080 is 128 * 257, the same share of 65535 as 128 is of 255. Both depths must therefore
      // give the same card: black at that alpha leaves 255 - 128 = 127 of the white.
      std::uint16_t full = depth == 16 ? 65535 : 255;
      std::uint16_t half = depth == 16 ? 0x8080 : 128;
      return x < 500 ? std::vector<std::uint16_t>{full, 0, 0, 0}
                     : std::vector<std::uint16_t>{0, 0, 0, half};
    });
    auto r = rasters_of(png);
    ASSERT_TRUE(r[1].image);
    const RgbImage& card = *r[1].image;
    // Samples are packed three to a pixel, row after row. The card is 480 × 240 with the edge
    // between the halves at x = 240, so x = 10 and x = 400 lie well clear of the columns where the
    // filter mixes both.
    auto at = [&](std::uint32_t x, std::uint32_t y) {
      const std::uint8_t* p = card.rgb.data() + (y * card.width + x) * 3;
      return std::vector<int>{p[0], p[1], p[2]};
    };
    EXPECT_EQ(at(10, 100), (std::vector<int>{255, 255, 255})) << depth;
    EXPECT_EQ(at(400, 100), (std::vector<int>{127, 127, 127})) << depth;
  }
  // A grey PNG with alpha, and a WebP with alpha, through the whole call.
  std::string webp = make_webp(600, 20, 4, true, [](std::uint32_t, std::uint32_t) {
    return std::vector<std::uint16_t>{0, 0, 0, 128};
  });
  auto r = rasters_of(webp);
  ASSERT_TRUE(r[1].image);
  for (auto v : r[1].image->rgb) ASSERT_EQ(v, 127);
  // Black at alpha 0 must come out as pure white: the grey value under a fully transparent pixel
  // may not show through.
  std::string grey_alpha = make_png(600, 20, 2, 8, [](std::uint32_t, std::uint32_t) {
    return std::vector<std::uint16_t>{0, 0};
  });
  r = rasters_of(grey_alpha);
  ASSERT_TRUE(r[1].image);
  for (auto v : r[1].image->rgb) ASSERT_EQ(v, 255);
}

// A picture whose top-left quarter is red and the rest blue.
std::vector<std::uint16_t> red_corner(std::uint32_t x, std::uint32_t y, std::uint32_t w, std::uint32_t h) {
  if (x < w / 2 && y < h / 2) return {255, 0, 0};
  return {0, 0, 255};
}

TEST(RenderThumbnail, TurnsEveryExifOrientationUpright) {
  // Where the red corner lands after each orientation (top-left quarter of
  // the stored picture): 'L' left/'R' right, 'T' top/'B' bottom.
  const char* corner[9] = {"", "LT", "RT", "RB", "LB", "LT", "RT", "RB", "LB"};
  // The sides differ so that a turn that forgets to swap width and height shows in the size. 800
  // is over the card's bound but not the preview's, so only the card exists.
  const std::uint32_t w = 800, h = 600;
  auto pixel = [&](std::uint32_t x, std::uint32_t y) { return red_corner(x, y, w, h); };
  for (int o = 1; o <= 8; ++o) {
    std::string exif = testing::exif_with_orientation(o);
    const std::string files[] = {make_jpeg(w, h, 3, pixel, exif), make_png(w, h, 3, 8, pixel, exif),
                                 make_webp(w, h, 3, true, pixel, exif)};
    for (const std::string& file : files) {
      auto d = decode_image(bytes_of(file));
      ASSERT_TRUE(d);
      EXPECT_EQ(d->orientation, o);
      auto r = render_thumbnail_bytes(bytes_of(file));
      ASSERT_TRUE(r);
      auto card = testing::read_plain_jpeg(*(*r)[1].jpeg);
      ASSERT_TRUE(card);
      // Orientations 5 to 8 exchange the axes. The reduction is fitted in the stored position, 480
      // × 360, and turned afterwards, which gives 360 × 480.
      const bool turned = o >= 5;
      EXPECT_EQ(card->width, turned ? 360u : 480u) << o;
      EXPECT_EQ(card->height, turned ? 480u : 360u) << o;
      // Looks at the middle of the expected quarter, away from the blurred colour edges.
      // Orientation 6 expects "RT" on a 360 × 480 card, so the point is (270, 120).
      std::uint32_t x = corner[o][0] == 'L' ? card->width / 4 : card->width * 3 / 4;
      std::uint32_t y = corner[o][1] == 'T' ? card->height / 4 : card->height * 3 / 4;
      const std::uint8_t* p = card->samples.data() + (y * card->width + x) * 3;
      // Wide limits, because the colour has been through a reduction and a lossy encoding. They
      // still tell red from blue clearly.
      EXPECT_GT(p[0], 200) << "orientation " << o;
      EXPECT_LT(p[2], 60) << "orientation " << o;
    }
  }
}

TEST(RenderThumbnail, TurnsA4000By3000PhotoWithOrientation6) {
  std::string jpeg = make_jpeg(4000, 3000, 3, grey_rgb, testing::exif_with_orientation(6), 75);
  auto r = render_thumbnail_bytes(bytes_of(jpeg));
  ASSERT_TRUE(r);
  // Fitted as stored, the sizes are 1600 × 1200 and 480 × 360. The quarter turn then swaps the
  // sides, so the bound holds for the longer side in either position.
  EXPECT_EQ(sizes_of(*r), (std::vector<std::optional<Size>>{Size{1200, 1600}, Size{360, 480}}));
}

TEST(RenderThumbnail, DecodesGreyAndLossyWebP) {
  std::string grey_jpeg = make_jpeg(1000, 100, 1, [](std::uint32_t, std::uint32_t) {
    return std::vector<std::uint16_t>{90};
  });
  auto d = decode_image(bytes_of(grey_jpeg));
  ASSERT_TRUE(d);
  EXPECT_EQ(d->pixels.layout, PixelLayout::Grey);
  auto r = render_thumbnail_bytes(bytes_of(grey_jpeg));
  ASSERT_TRUE(r);
  auto card = testing::read_plain_jpeg(*(*r)[1].jpeg);
  ASSERT_TRUE(card);
  // A grey source still gives a three-channel card, since the raster is turned into RGB before it
  // is encoded.
  EXPECT_EQ(card->channels, 3);
  // Index 300 is the first channel of pixel 100 in the top row, at three samples a pixel.
  EXPECT_NEAR(card->samples[300], 90, 2);

  std::string webp = make_webp(700, 350, 3, false, [](std::uint32_t, std::uint32_t) {
    return std::vector<std::uint16_t>{30, 160, 220};
  });
  r = render_thumbnail_bytes(bytes_of(webp));
  ASSERT_TRUE(r);
  EXPECT_EQ(sizes_of(*r), (std::vector<std::optional<Size>>{std::nullopt, Size{480, 240}}));
  card = testing::read_plain_jpeg(*(*r)[1].jpeg);
  EXPECT_NEAR(card->samples[0], 30, 6);
  EXPECT_NEAR(card->samples[1], 160, 6);
  EXPECT_NEAR(card->samples[2], 220, 6);
}

TEST(RenderThumbnail, KeepsTheColoursOfAJpegShrunkByItsDct) {
  // 4000 × 3000 is decoded at half size by the DCT and box-reduced from
  // there; flat areas keep their colour.
  std::string jpeg = make_jpeg(4000, 3000, 3, [](std::uint32_t x, std::uint32_t y) {
    return red_corner(x, y, 4000, 3000);
  });
  // Has to go through render_thumbnail_bytes, which hands first_box_bound to the decoder. For 4000
  // it answers 1600, as 4000 >= 3200. The box filter is still chosen after the shrink because the
  // choice uses the full 4000, not the 2000 columns really held.
  auto r = render_thumbnail_bytes(bytes_of(jpeg));
  ASSERT_TRUE(r);
  auto preview = testing::read_plain_jpeg(*(*r)[0].jpeg);
  ASSERT_TRUE(preview);
  EXPECT_EQ(preview->width, 1600u);
  EXPECT_EQ(preview->height, 1200u);
  // (400, 300) and (1200, 900) are the middles of the top-left and bottom-right quarters of the
  // 1600 × 1200 preview.
  const std::uint8_t* red = preview->samples.data() + (300 * 1600 + 400) * 3;
  const std::uint8_t* blue = preview->samples.data() + (900 * 1600 + 1200) * 3;
  EXPECT_NEAR(red[0], 255, 3);
  EXPECT_NEAR(red[2], 0, 3);
  EXPECT_NEAR(blue[0], 0, 3);
  EXPECT_NEAR(blue[2], 255, 3);
}

TEST(RenderThumbnail, ReadsOrientationOnlyFromAWellFormedTag) {
  std::string good = testing::exif_with_orientation(3);
  auto span = [](const std::string& s) { return bytes_of(s); };
  EXPECT_EQ(exif_orientation(span(good)), 3);
  // The tag block is accepted with or without the "Exif" prefix. The explicit length 6 keeps the
  // two zero bytes, at which a plain literal would end.
  EXPECT_EQ(exif_orientation(span(std::string("Exif\0\0", 6) + good)), 3);
  // Only 1 to 8 are orientations, so the neighbours 0 and 9 count as no orientation instead of
  // being clamped.
  EXPECT_EQ(exif_orientation(span(testing::exif_with_orientation(0))), std::nullopt);
  EXPECT_EQ(exif_orientation(span(testing::exif_with_orientation(9))), std::nullopt);
  EXPECT_EQ(exif_orientation(span(good.substr(0, 20))), std::nullopt);
  std::string big_endian = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, 8, 0, 0};
  EXPECT_EQ(exif_orientation(span(big_endian)), 8);
  EXPECT_EQ(exif_orientation(span("")), std::nullopt);
  // An image whose EXIF cannot be read is rendered unturned.
  std::string jpeg = make_jpeg(800, 600, 3, grey_rgb, std::string("Exif-garbage"));
  auto r = render_thumbnail_bytes(bytes_of(jpeg));
  ASSERT_TRUE(r);
  // A missing orientation is taken as 1, so the card keeps the stored 480 × 360. Damaged EXIF data
  // does not make the photo fail.
  EXPECT_EQ(sizes_of(*r)[1], (Size{480, 360}));
}

TEST(RenderThumbnail, AnswersTheFailureOfEachBadSource) {
  testing::TempFolder dir;
  EXPECT_EQ(render_thumbnail(dir / "missing").error(), ThumbnailFailure::Io);
  // A folder is no readable photo: whether opening it or reading its first bytes fails, the answer
  // is Io.
  EXPECT_EQ(render_thumbnail(dir.path()).error(), ThumbnailFailure::Io);

  struct Case {
    std::string name;
    std::string content;
    ThumbnailFailure want;
  };
  std::string png = make_png(50, 40, 3, 8, grey_rgb);
  std::string jpeg = make_jpeg(50, 40, 3, grey_rgb);
  std::string webp = make_webp(50, 40, 3, false, grey_rgb);
  // The first bytes decide the failure. Content not recognised as PNG, JPEG or WebP is
  // Unsupported, while a recognised signature with damaged data behind it is Corrupt. An empty
  // file can be read but matches no format, so it is Unsupported and not Io.
  const Case cases[] = {
      {"gif", "GIF89a\x01\x00\x01\x00\x00\x00\x00;", ThumbnailFailure::Unsupported},
      {"bmp", std::string("BM") + std::string(60, '\0'), ThumbnailFailure::Unsupported},
      {"heic", std::string("\0\0\0\x18" "ftypheic", 12) + std::string(20, '\0'), ThumbnailFailure::Unsupported},
      {"empty", "", ThumbnailFailure::Unsupported},
      {"png signature then garbage", png.substr(0, 8) + std::string(100, 'x'), ThumbnailFailure::Corrupt},
      {"truncated png", png.substr(0, png.size() / 2), ThumbnailFailure::Corrupt},
      {"truncated jpeg", jpeg.substr(0, jpeg.size() / 2), ThumbnailFailure::Corrupt},
      {"jpeg signature alone", "\xFF\xD8\xFF", ThumbnailFailure::Corrupt},
      {"truncated webp", webp.substr(0, webp.size() / 2), ThumbnailFailure::Corrupt},
      {"riff without webp", "RIFF\x10\0\0\0WAVEfmt ", ThumbnailFailure::Unsupported},
  };
  for (const Case& c : cases) {
    testing::write_text(dir / "f", c.content);
    auto r = render_thumbnail(dir / "f");
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error(), c.want) << c.name;
  }
}

// A PNG whose header claims the size; its data is a single empty row.
std::string png_claiming(std::uint32_t w, std::uint32_t h) {
  std::string small = make_png(1, 1, 3, 8, grey_rgb);
  // Rewrite the IHDR width and height and fix the chunk's CRC.
  auto put_be32 = [](std::string& s, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) s[at + i] = static_cast<char>((v >> (24 - 8 * i)) & 0xFF);
  };
  // The 8-byte signature, the chunk length and the chunk type come first, so the width starts at
  // byte 16 and the height at 20, high byte first: 10000 is stored as 00 00 27 10.
  put_be32(small, 16, w);
  put_be32(small, 20, h);
  std::uint32_t crc = 0xFFFFFFFF;
  // The checksum covers the chunk type and its 13 data bytes, 12 to 28, and is stored right after
  // them at 29. Without the new value the header itself would be damaged and the size check would
  // not be what the test reaches.
  for (std::size_t i = 12; i < 29; ++i) {
    crc ^= static_cast<std::uint8_t>(small[i]);
    // 0 - (crc & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial is
    // applied only for a set bit.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
  }
  put_be32(small, 29, ~crc);
  return small;
}

TEST(RenderThumbnail, RefusesMoreThanFiftyMillionPixelsBeforeDecoding) {
  // 10,000 × 5,001 fails on its header alone.
  auto r = render_thumbnail_bytes(bytes_of(png_claiming(10000, 5001)));
  // 10,000 * 5,001 is 50,010,000, just over the limit. The second header is exactly at 50,000,000,
  // which is still allowed.
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ThumbnailFailure::TooLarge);
  // The same header at 10,000 × 5,000 passes the count and goes on to decode
  // (and then finds the data damaged).
  r = render_thumbnail_bytes(bytes_of(png_claiming(10000, 5000)));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ThumbnailFailure::Corrupt);
}

TEST(RenderThumbnail, DecodesAnRgbImageOfExactlyFiftyMillionPixels) {
  std::string png = testing::make_flat_png(10000, 5000, {10, 20, 30});
  auto r = render_thumbnail_bytes(bytes_of(png));
  ASSERT_TRUE(r);
  EXPECT_EQ(sizes_of(*r), (std::vector<std::optional<Size>>{Size{1600, 800}, Size{480, 240}}));
  auto card = testing::read_plain_jpeg(*(*r)[1].jpeg);
  ASSERT_TRUE(card);
  EXPECT_NEAR(card->samples[0], 10, 3);
  EXPECT_NEAR(card->samples[1], 20, 3);
  EXPECT_NEAR(card->samples[2], 30, 3);
}

TEST(RenderThumbnail, RefusesARasterPastTheMemoryLimit) {
  // 16-bit RGBA at 40,000,000 pixels needs 320 MB.
  auto r = render_thumbnail_bytes(bytes_of([] {
    std::string png = png_claiming(8000, 5000);
    png[24] = 16;  // bit depth
    png[25] = 6;   // RGBA
    // Bytes 24 and 25 lie in the range the checksum covers, so it is computed again after they
    // change.
    std::uint32_t crc = 0xFFFFFFFF;
    for (std::size_t i = 12; i < 29; ++i) {
      crc ^= static_cast<std::uint8_t>(png[i]);
      for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320 & (0 - (crc & 1)));
    }
    crc = ~crc;
    for (int i = 0; i < 4; ++i) png[29 + i] = static_cast<char>((crc >> (24 - 8 * i)) & 0xFF);
    return png;
  }()));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), ThumbnailFailure::TooLarge);
}

TEST(RenderThumbnail, RenditionsAreJfifWithFullChroma) {
  auto r = render_thumbnail_bytes(bytes_of(make_png(2000, 1500, 3, 8, grey_rgb)));
  ASSERT_TRUE(r);
  for (const ThumbnailRendition& rendition : *r) {
    ASSERT_TRUE(rendition.jpeg);
    const std::string& j = *rendition.jpeg;
    EXPECT_EQ(j.substr(0, 2), "\xFF\xD8");
    EXPECT_EQ(j.substr(2, 2), "\xFF\xE0");
    EXPECT_EQ(j.substr(6, 5), std::string("JFIF\0", 5));
    // Counted from this marker, the number of components is at 9 and the sampling byte of the
    // first at 11, with three bytes for each component. 0x11 means one by one, so no channel is
    // stored at a lower resolution.
    std::size_t sof = j.find("\xFF\xC0");
    ASSERT_NE(sof, std::string::npos);
    EXPECT_EQ(j[sof + 9], 3);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(j[sof + 11 + 3 * c], 0x11);
  }
}

// Mutated copies of small valid photos never crash the decoders and always
// end in renditions or one of the failures (run under the sanitizers too).
TEST(RenderThumbnail, SurvivesMutatedInputs) {
  auto pattern = [](std::uint32_t x, std::uint32_t y) {
    return std::vector<std::uint16_t>{static_cast<std::uint16_t>(x * 9), static_cast<std::uint16_t>(y * 13),
                                      static_cast<std::uint16_t>(x * y), 200};
  };
  // Three seeds are wider than 480, so their surviving copies are also reduced and turned. The
  // small ones mostly exercise the decoders, in several layouts and depths.
  const std::string seeds[] = {
      make_jpeg(520, 40, 3, pattern, testing::exif_with_orientation(6)),
      make_jpeg(40, 30, 1, pattern),
      make_png(500, 20, 4, 8, pattern, testing::exif_with_orientation(3)),
      make_png(30, 20, 3, 16, pattern),
      make_png(30, 20, 2, 8, pattern),
      make_webp(500, 20, 3, false, pattern, testing::exif_with_orientation(8)),
      make_webp(30, 20, 4, true, pattern),
  };
  // A fixed seed, so that a failing round comes back when the same build runs again.
  std::mt19937 rng(20240607);
  int rendered = 0, failed = 0;
  for (const std::string& seed : seeds) {
    for (int round = 0; round < 150; ++round) {
      std::string m = seed;
      int edits = 1 + static_cast<int>(rng() % 8);
      for (int e = 0; e < edits; ++e) {
        // `at` lies inside the string, and the modulo needs a string that is not empty. The cut in
        // case 4 and the refill after each edit keep at least 3 bytes.
        std::size_t at = rng() % m.size();
        switch (rng() % 5) {
          case 0: m[at] = static_cast<char>(rng()); break;
          case 1: m[at] ^= static_cast<char>(1 << (rng() % 8)); break;
          case 2: m.erase(at, 1 + rng() % 16); break;
          case 3: m.insert(at, std::string(1 + rng() % 8, static_cast<char>(rng()))); break;
          case 4: m.resize(std::max<std::size_t>(3, at)); break;
        }
        if (m.size() < 3) m = seed.substr(0, 3);
      }
      auto r = render_thumbnail_bytes(bytes_of(m));
      if (r) {
        ++rendered;
        ASSERT_EQ(r->size(), 2u);
      } else {
        ++failed;
        // Io belongs to opening and reading a file, and here the bytes are already in memory.
        EXPECT_NE(r.error(), ThumbnailFailure::Io);
      }
    }
  }
  EXPECT_GT(failed, 0);
  // 7 seeds of 150 rounds make 1050, so this guards against the loops being cut down unnoticed.
  EXPECT_GT(rendered + failed, 1000);
}

}  // namespace
}  // namespace hesto
