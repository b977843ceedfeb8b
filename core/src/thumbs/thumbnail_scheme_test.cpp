// The media scheme's thumbnail queries answered by the thumbnail store.
#include <gtest/gtest.h>

#include "media/media_view.h"
#include "testing/temp_folder.h"
#include "testing/test_images.h"
#include "thumbs/thumbnail_service.h"
#include "thumbs/thumbnail_store.h"

namespace hesto {
namespace {

namespace fs_ = std::filesystem;

// Collects the body piece by piece until a read gives 0 bytes or fails. A failed read just ends
// the body, and the caller's comparison then shows the missing part.
std::string body_of(MediaResponse& response) {
  std::string body;
  char buffer[65536];
  for (;;) {
    auto n = response.read(buffer, sizeof buffer);
    if (!n || *n == 0) break;
    body.append(buffer, *n);
  }
  return body;
}

// The first header with exactly this name, upper and lower case included, or an empty string when
// there is none.
std::string header(const MediaResponse& response, const std::string& name) {
  for (const auto& [key, value] : response.headers)
    if (key == name) return value;
  return "";
}

TEST(ThumbnailScheme, SizeQueriesServeTheRenditions) {
  testing::TempFolder dir;
  fs_::create_directories(dir.path() / "media");
  const std::string id = "aaaaaaaa-bbbb-4ccc-8ddd-eeeeeeeeeeee";
  // 2000 is over both bounds, so the card and the preview are real reductions with the full widths
  // of 480 and 1600.
  const std::string png = testing::make_png(2000, 1000, 3, 8, [](std::uint32_t x, std::uint32_t y) {
    return std::vector<std::uint16_t>{static_cast<std::uint16_t>(x & 0xFF), static_cast<std::uint16_t>(y & 0xFF), 60};
  });
  testing::write_text(dir.path() / "media" / id, png);
  std::shared_ptr<ThumbnailService> thumbnails = make_thumbnail_service();
  std::string mime = "image/png";
  // Answers with the same photo whatever id is asked for. It captures `mime` by reference, so
  // changing that variable later changes the type of the next answer.
  MediaLookup lookup = [&](std::string_view) -> Result<MediaView> {
    MediaView view;
    view.path = dir.path() / "media" / id;
    view.mime = mime;
    view.sha256 = "0123456789abcdef0123";
    view.job = ThumbnailJob{thumbnail_root(dir.path()), id, view.sha256, view.mime, view.path};
    view.thumbnails = thumbnails;
    return view;
  };
  struct Case {
    std::string query;
    std::string type;
    std::uint32_t width;  // 0: the stored file itself
  };
  // The card is asked for twice, so the second request comes when it has already been made once. A
  // size that names no kind exactly, or none at all, gets the stored file and its own type.
  const Case cases[] = {
      {"size=card", "image/jpeg", 480},     {"x=1&size=preview", "image/jpeg", 1600},
      {"size=card", "image/jpeg", 480},     {"size=cardx", "image/png", 0},
      {"size=", "image/png", 0},            {"", "image/png", 0},
  };
  for (const Case& c : cases) {
    MediaResponse response = serve_media_request(lookup, real_file_system(), "/media/" + id, c.query, std::nullopt);
    EXPECT_EQ(response.status, 200) << c.query;
    EXPECT_EQ(header(response, "Content-Type"), c.type) << c.query;
    std::string body = body_of(response);
    if (c.width == 0) {
      EXPECT_EQ(body, png) << c.query;
      continue;
    }
    auto jpeg = testing::read_plain_jpeg(body);
    ASSERT_TRUE(jpeg) << c.query;
    EXPECT_EQ(jpeg->width, c.width) << c.query;
  }
  // The file name starts with the first 16 of the 20 characters of `sha256`, followed by the
  // kind's name.
  EXPECT_TRUE(fs_::exists(dir.path() / "cache" / "thumbs" / id / "0123456789abcdef-card.jpg"));
  EXPECT_TRUE(fs_::exists(dir.path() / "cache" / "thumbs" / id / "0123456789abcdef-preview.jpg"));

  // A GIF asks for a card and gets the stored file.
  mime = "image/gif";
  MediaResponse gif = serve_media_request(lookup, real_file_system(), "/media/" + id, "size=card", std::nullopt);
  EXPECT_EQ(header(gif, "Content-Type"), "image/gif");
  EXPECT_EQ(body_of(gif), png);
}

}  // namespace
}  // namespace hesto
