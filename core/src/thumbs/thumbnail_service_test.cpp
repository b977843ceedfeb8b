/*
 * Runs make_thumbnail_service against real files and checks both ways in: ensure() answers on the
 * spot with a form and a path, while queue() returns before the work is done, so the test polls
 * the disk for the result.
 */
#include "thumbs/thumbnail_service.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "testing/temp_folder.h"
#include "testing/test_images.h"
#include "thumbs/thumbnail_store.h"

namespace hesto {
namespace {

namespace fs_ = std::filesystem;

TEST(ThumbnailService, AnswersTheMediaHookFromTheStore) {
  testing::TempFolder dir;
  fs_::create_directories(dir.path() / "media");
  const std::string id = "11111111-2222-4333-8444-555555555555";
  ThumbnailJob job{thumbnail_root(dir.path()), id, "feedface", "image/png", dir.path() / "media" / id};
  testing::write_text(job.source, testing::make_png(900, 600, 3, 8, [](std::uint32_t x, std::uint32_t y) {
    return std::vector<std::uint16_t>{static_cast<std::uint16_t>(x & 0xFF), static_cast<std::uint16_t>(y & 0xFF), 9};
  }));
  std::shared_ptr<ThumbnailService> service = make_thumbnail_service();
  ThumbnailAnswer card = service->ensure(job, ThumbnailKind::Card);
  EXPECT_EQ(card.form, ThumbnailAnswer::Form::Stored);
  EXPECT_EQ(card.path, thumbnail_file_name(job, ThumbnailKind::Card));
  // The longer side, 900 pixels, is scaled down for the card but not for the preview, so the
  // preview is answered with the stored file.
  EXPECT_EQ(service->ensure(job, ThumbnailKind::Preview).form, ThumbnailAnswer::Form::Original);

  ThumbnailJob document = job;
  document.mime = "image/gif";
  EXPECT_EQ(service->ensure(document, ThumbnailKind::Card).form, ThumbnailAnswer::Form::Original);

  // A queued upload gets its thumbnails from the worker.
  ThumbnailJob upload = job;
  // A new id means an item folder with nothing kept in it yet, so the answers given above cannot
  // account for the card file looked for below.
  upload.media_id = "11111111-2222-4333-8444-666666666666";
  upload.source = dir.path() / "media" / upload.media_id;
  fs_::copy_file(job.source, upload.source);
  service->queue(upload);
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs_::exists(thumbnail_file_name(upload, ThumbnailKind::Card)) &&
         std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // Looked at once more because the loop also ends when the 30 seconds run out.
  EXPECT_TRUE(fs_::exists(thumbnail_file_name(upload, ThumbnailKind::Card)));
}

}  // namespace
}  // namespace hesto
