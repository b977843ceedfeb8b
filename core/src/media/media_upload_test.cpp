// Uploads through the real command service, with the file system seam in
// between so that a full disk, a failed cut and a crash at each step of
// finishing can be shown.
#include "media/media_upload.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "media/media_files.h"
#include "media/media_startup.h"
#include "media/upload_digest.h"
#include "service/backend.h"
#include "testing/backend_harness.h"
#include "testing/fault_file_system.h"
#include "testing/temp_folder.h"

namespace hesto {
namespace {

using testing::BackendHarness;
using testing::base64;
using testing::FaultFileSystem;
using testing::FsOp;
using testing::fs_op_name;

std::string png_bytes(std::size_t size) {
  std::string bytes("\x89PNG\r\n\x1A\n", 8);
  for (std::size_t i = bytes.size(); i < size; ++i) bytes.push_back(static_cast<char>(i * 7));
  return bytes;
}

std::string mp4_bytes() { return std::string("\0\0\0\x18" "ftypisom\0\0\0\0 moov and more", 28); }

class MediaUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.unlock_session();
    use_files(fs_);
    harness_.service().with_backend([](Backend& backend) { ASSERT_TRUE(open_media_store(backend).ok()); });
  }

  void use_files(FileSystem& files) {
    harness_.service().with_backend([&](Backend& backend) { backend.file_system = std::shared_ptr<FileSystem>(&files, [](FileSystem*) {}); });
  }

  std::filesystem::path data() const { return harness_.data_dir(); }
  std::filesystem::path staging(std::string_view id) const { return *staging_file_path(data(), id); }
  std::filesystem::path stored(std::string_view id) const { return *media_file_path(data(), id); }

  std::string begin(std::string_view mime = "image/jpeg", std::string_view role = "public",
                    std::string_view name = "photo.jpg") {
    auto begun = harness_.call("media_begin", fmt::format(R"({{"name":{},"mime":"{}","role":"{}"}})",
                                                          ReplyValue(std::string(name)).dump(), mime, role));
    EXPECT_TRUE(begun.ok()) << (begun.ok() ? "" : begun.error().message);
    return begun.ok() ? begun.value()["id"].get<std::string>() : std::string(36, '0');
  }

  Result<ReplyValue> chunk(std::string_view id, std::uint64_t offset, std::string_view bytes) {
    return harness_.call("media_chunk",
                         fmt::format(R"({{"id":"{}","offset":{},"data":"{}"}})", id, offset, base64(bytes)));
  }

  std::uint64_t written(const Result<ReplyValue>& answer) {
    EXPECT_TRUE(answer.ok()) << (answer.ok() ? "" : answer.error().code + " " + answer.error().message);
    return answer.ok() ? answer.value()["written"].get<std::uint64_t>() : UINT64_MAX;
  }

  Result<ReplyValue> finish(std::string_view id) {
    return harness_.call("media_finish", fmt::format(R"({{"id":"{}"}})", id));
  }

  std::string row(std::string_view id, std::string_view column) {
    return harness_.query_text(fmt::format("SELECT {} FROM media WHERE id = '{}'", column, id));
  }

  static void expect_error(const Result<ReplyValue>& answer, std::string_view code, std::string_view message = "") {
    ASSERT_FALSE(answer.ok()) << answer.value().dump();
    EXPECT_EQ(answer.error().code, code) << answer.error().message;
    if (!message.empty()) {
      EXPECT_EQ(answer.error().message, message);
    }
  }

  BackendHarness harness_;
  FaultFileSystem fs_;
};

TEST_F(MediaUploadTest, UploadStoresTheDetectedTypeTheDigestAndTheFile) {
  const std::string content = png_bytes(2'500'000);
  const std::string id = begin("image/jpeg", "public", "sea\tview.png");
  EXPECT_EQ(row(id, "status"), "staging");
  EXPECT_TRUE(std::filesystem::exists(staging(id)));
  const std::size_t slice = 1u << 20;
  for (std::size_t offset = 0; offset < content.size(); offset += slice) {
    EXPECT_EQ(written(chunk(id, offset, content.substr(offset, slice))),
              std::min(content.size(), offset + slice));
  }
  auto item = finish(id);
  ASSERT_TRUE(item.ok()) << item.error().message;
  EXPECT_EQ(item.value(), ReplyValue::parse(fmt::format(
                              R"({{"availability":"ready","bytes":{},"id":"{}","kind":"image","mime":"image/png",)"
                              R"("name":"seaview.png"}})",
                              content.size(), id)));
  EXPECT_EQ(row(id, "status"), "staged");
  EXPECT_EQ(row(id, "sha256"), sha256_hex(content));
  EXPECT_EQ(row(id, "mime"), "image/png");
  EXPECT_EQ(testing::read_text(stored(id)), content);
  EXPECT_FALSE(std::filesystem::exists(staging(id)));
  expect_error(finish(id), "UPLOAD_OFFSET", "انقطع نقل الملف. أعد إضافة الملف.");
}

TEST_F(MediaUploadTest, ChunksGoStrictlyInOrderAndAResentChunkIsAnsweredAgain) {
  const std::string id = begin();
  EXPECT_EQ(written(chunk(id, 0, "0123456789")), 10u);
  EXPECT_EQ(written(chunk(id, 0, "0123456789")), 10u);  // the answer was lost; sent again
  expect_error(chunk(id, 5, "abc"), "UPLOAD_OFFSET");
  EXPECT_EQ(written(chunk(id, 5, "56789")), 10u);
  expect_error(chunk(id, 12, "x"), "UPLOAD_OFFSET");
  EXPECT_EQ(written(chunk(id, 10, "")), 10u);
  EXPECT_EQ(testing::read_text(staging(id)), "0123456789");
  // Only what was appended once is hashed.
  EXPECT_EQ(written(chunk(id, 10, "ab")), 12u);
  ASSERT_TRUE(finish(id).ok());
  EXPECT_EQ(row(id, "sha256"), sha256_hex("0123456789ab"));
}

TEST_F(MediaUploadTest, RefusesChunksLargerThanTheClientsSlice) {
  const std::string id = begin();
  expect_error(chunk(id, 0, std::string((1u << 20) + 1, 'x')), "VALIDATION_ERROR", "بيانات الملف غير صالحة.");
  EXPECT_EQ(std::filesystem::file_size(staging(id)), 0u);
  EXPECT_EQ(written(chunk(id, 0, std::string(1u << 20, 'x'))), 1u << 20);
  expect_error(harness_.call("media_chunk", fmt::format(R"({{"id":"{}","offset":0,"data":"Zg="}})", id)),
               "VALIDATION_ERROR", "بيانات الملف غير صالحة.");
}

TEST_F(MediaUploadTest, RefusesAChunkThatWouldEatTheFreeSpaceReserve) {
  const std::string id = begin();
  fs_.free_space_answer = IoResult<std::uint64_t>(kFreeSpaceReserve + 5);
  expect_error(chunk(id, 0, "0123456789"), "DISK_SPACE_LOW",
               "لا توجد مساحة كافية على القرص لهذه العملية. حرر مساحة أو اختر قرصاً آخر ثم أعد المحاولة.");
  EXPECT_EQ(std::filesystem::file_size(staging(id)), 0u);
  EXPECT_EQ(fs_.free_space_asked, data() / "staging");
  fs_.free_space_answer = IoResult<std::uint64_t>(kFreeSpaceReserve + 10);
  EXPECT_EQ(written(chunk(id, 0, "0123456789")), 10u);
  // A free space that cannot be learnt is no reason to refuse.
  fs_.free_space_answer = IoResult<std::uint64_t>(IoError{EIO});
  EXPECT_EQ(written(chunk(id, 10, "x")), 11u);
}

TEST_F(MediaUploadTest, AFullDiskCutsTheChunkBackAndTheUploadResumes) {
  const std::string id = begin();
  EXPECT_EQ(written(chunk(id, 0, "first")), 5u);
  fs_.fail_op(FsOp::Append, ENOSPC);
  expect_error(chunk(id, 5, "second"), "STORAGE_ERROR", "لا توجد مساحة كافية على القرص. حرر مساحة ثم أعد المحاولة.");
  EXPECT_EQ(testing::read_text(staging(id)), "first");
  EXPECT_EQ(fs_.steps().back().op, FsOp::Close);
  EXPECT_EQ(written(chunk(id, 5, "second")), 11u);
  ASSERT_TRUE(finish(id).ok());
  EXPECT_EQ(row(id, "sha256"), sha256_hex("firstsecond"));
}

TEST_F(MediaUploadTest, AChunkThatCannotBeCutBackEndsTheUpload) {
  const std::string id = begin();
  EXPECT_EQ(written(chunk(id, 0, "first")), 5u);
  fs_.fail_op(FsOp::Append, ENOSPC);
  fs_.fail_op(FsOp::Truncate, EIO);
  expect_error(chunk(id, 5, "second"), "UPLOAD_OFFSET");
  // Whatever the file holds now, it is no longer what was hashed.
  expect_error(chunk(id, 5, "second"), "UPLOAD_OFFSET");
  expect_error(finish(id), "UPLOAD_OFFSET");
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM media"), 0);
  EXPECT_FALSE(std::filesystem::exists(staging(id)));
}

TEST_F(MediaUploadTest, TheStoredTypeIsTheContentsAndDocumentsMustBeImages) {
  const std::string video = begin("image/jpeg");
  written(chunk(video, 0, mp4_bytes()));
  auto item = finish(video);
  ASSERT_TRUE(item.ok());
  EXPECT_EQ(item.value()["mime"], "video/mp4");
  EXPECT_EQ(row(video, "kind"), "video");

  const std::string unknown = begin("image/bmp");
  written(chunk(unknown, 0, "no magic here"));
  ASSERT_TRUE(finish(unknown).ok());
  EXPECT_EQ(row(unknown, "mime"), "image/bmp");

  const std::string empty = begin("image/png");
  auto nothing = finish(empty);
  ASSERT_TRUE(nothing.ok());
  EXPECT_EQ(nothing.value()["bytes"], 0);
  EXPECT_EQ(row(empty, "sha256"), sha256_hex(""));

  // A Matroska file declared as WebM (its EBML header names the DocType "matroska") is refused, not served as WebM.
  const std::string matroska = begin("video/webm");
  written(chunk(matroska, 0, std::string("\x1A\x45\xDF\xA3\x8B\x42\x82\x88matroska", 16) + std::string(48, '\0')));
  expect_error(finish(matroska), "FILE_UNSUPPORTED", "صيغة الملف غير مدعومة. اختر صورة أو فيديو بصيغة شائعة.");
  EXPECT_EQ(row(matroska, "status"), "");
  EXPECT_FALSE(std::filesystem::exists(stored(matroska)));

  for (const std::string& content : {mp4_bytes(), std::string("plain text, not an image")}) {
    const std::string document = begin("image/jpeg", "document");
    written(chunk(document, 0, content));
    expect_error(finish(document), "FILE_UNSUPPORTED", "صيغة الملف غير مدعومة. اختر صورة أو فيديو بصيغة شائعة.");
    EXPECT_EQ(row(document, "status"), "");
    EXPECT_FALSE(std::filesystem::exists(staging(document)));
    EXPECT_FALSE(std::filesystem::exists(stored(document)));
  }
}

TEST_F(MediaUploadTest, BeginChecksRoleTypeNameAndSession) {
  expect_error(harness_.call("media_begin", R"({"name":"a","mime":"image/png","role":"Public"})"), "VALIDATION_ERROR",
               "نوع المرفق غير معروف.");
  expect_error(harness_.call("media_begin", R"({"name":"a","mime":"video/mp4","role":"document"})"),
               "FILE_UNSUPPORTED", "صيغة الملف غير مدعومة. استخدم صورة أو فيديو بصيغة شائعة.");
  expect_error(harness_.call("media_begin", R"({"name":"a","mime":"image/jpg","role":"public"})"),
               "FILE_UNSUPPORTED");
  expect_error(harness_.call("media_begin", R"({"name":"a","role":"public"})"), "VALIDATION_ERROR",
               "بيانات الطلب غير صالحة: نوع الملف");
  std::string long_name;
  for (int i = 0; i < 250; ++i) long_name += "\xD8\xB3";
  const std::string id = begin("image/png", "public", long_name);
  EXPECT_EQ(row(id, "name"), long_name.substr(0, 400));
  EXPECT_EQ(row(begin("image/png", "public", "\x01\x02"), "name"), "");
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM media"), 2);

  ASSERT_TRUE(harness_.call("session_lock").ok());
  // A malformed payload is answered first, even when locked.
  expect_error(harness_.call("media_finish", "{}"), "VALIDATION_ERROR", "بيانات الطلب غير صالحة: المعرّف");
  expect_error(harness_.call("media_begin", R"({"name":"a","mime":"image/png","role":"public"})"), "SESSION_LOCKED");
  expect_error(chunk(id, 0, "x"), "SESSION_LOCKED");
}

TEST_F(MediaUploadTest, OffsetMustBeAWholeNonNegativeNumber) {
  const std::string id = begin();
  for (std::string_view offset : {"5.0", "5e0", "-1", "\"5\"", "null", "18446744073709551616"}) {
    expect_error(harness_.call("media_chunk", fmt::format(R"({{"id":"{}","offset":{},"data":""}})", id, offset)),
                 "VALIDATION_ERROR", "بيانات الطلب غير صالحة: موضع الجزء");
  }
  expect_error(harness_.call("media_chunk", fmt::format(R"({{"id":"{}","data":""}})", id)), "VALIDATION_ERROR",
               "بيانات الطلب غير صالحة: موضع الجزء");
  expect_error(harness_.call("media_chunk", fmt::format(R"({{"id":"{}","offset":18446744073709551615,"data":"eA=="}})", id)),
               "UPLOAD_OFFSET");
}

TEST_F(MediaUploadTest, CancelRemovesRowAndFilesOfAnUnattachedItemOnly) {
  const std::string staged = begin("image/png");
  written(chunk(staged, 0, png_bytes(100)));
  ASSERT_TRUE(finish(staged).ok());
  std::filesystem::create_directories(thumbnail_root(data()) / staged);
  testing::write_text(thumbnail_root(data()) / staged / "card.jpg", "thumb");
  const std::string staging_id = begin("image/png");
  written(chunk(staging_id, 0, "abc"));

  for (const std::string& id : {staged, staging_id}) {
    auto cancelled = harness_.call("media_cancel", fmt::format(R"({{"id":"{}"}})", id));
    ASSERT_TRUE(cancelled.ok());
    EXPECT_EQ(cancelled.value(), ReplyValue::object());
    EXPECT_EQ(row(id, "id"), "");
    EXPECT_FALSE(std::filesystem::exists(stored(id)));
    EXPECT_FALSE(std::filesystem::exists(staging(id)));
    EXPECT_FALSE(std::filesystem::exists(thumbnail_root(data()) / id));
  }
  expect_error(chunk(staging_id, 3, "d"), "UPLOAD_OFFSET");

  harness_.execute(
      "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
      "VALUES ('aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa', NULL, 'public', 'image', 'a', 'image/png', 1, 'x', 0, "
      "'attached', 't')");
  testing::write_text(stored("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa"), "kept");
  for (std::string_view id : {"aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb"}) {
    auto cancelled = harness_.call("media_cancel", fmt::format(R"({{"id":"{}"}})", id));
    ASSERT_TRUE(cancelled.ok());
  }
  EXPECT_EQ(row("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa", "status"), "attached");
  EXPECT_TRUE(std::filesystem::exists(stored("aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa")));
}

// Every staged row has its complete file; a row that is not staged is never
// counted as media.
void expect_consistent(BackendHarness& harness, const std::filesystem::path& data, std::string_view id,
                       std::string_view content) {
  const std::string status = harness.query_text(fmt::format("SELECT status FROM media WHERE id = '{}'", id));
  if (status == "staged") {
    EXPECT_EQ(testing::read_text(*media_file_path(data, id)), content);
    EXPECT_EQ(harness.query_text(fmt::format("SELECT sha256 FROM media WHERE id = '{}'", id)), sha256_hex(content));
  } else {
    EXPECT_TRUE(status == "staging" || status.empty()) << status;
  }
}

struct Crash {};

// The part files in "media" that a move from the staging folder may leave.
std::vector<std::string> media_leftovers(const std::filesystem::path& data, std::string_view id) {
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(data / "media")) {
    const std::string name = entry.path().filename().string();
    if (name != id && name.starts_with(id)) found.push_back(name);
  }
  return found;
}

// Finishing stops at each of its steps: by a crash of the program alone
// (what was written stays) or by a power cut (what was not made durable is
// lost). The photo's folder shares the staging folder's disk (one rename),
// or is a disk of its own, where the rename answers EXDEV (or its device
// tells first) and the file is copied without the backend mutex, then moved
// in under it. Either way the upload is the staging file or the whole photo,
// and the next start clears what is left of it.
TEST_F(MediaUploadTest, ACrashAtEachStepOfFinishingLeavesTheOldOrTheNewState) {
  const std::string content = png_bytes(3000);
  enum class Media { SameDisk, RenameRefused, OwnDevice };
  struct Case {
    const char* name;
    Media media;
    bool power_cut;
  };
  // "media" on a disk of its own: the rename answers EXDEV, or the disk's
  // device tells before any rename.
  const auto place_media = [&](FaultFileSystem& files, Media media) {
    if (media == Media::RenameRefused) files.fail_op(FsOp::Rename, EXDEV);
    if (media == Media::OwnDevice) files.own_device(data() / "media");
  };
  for (const Case& c : {Case{"one disk, crash", Media::SameDisk, false},
                        Case{"one disk, power cut", Media::SameDisk, true},
                        Case{"two disks, crash", Media::RenameRefused, false},
                        Case{"two disks, power cut", Media::RenameRefused, true},
                        Case{"a disk of its own, crash", Media::OwnDevice, false},
                        Case{"a disk of its own, power cut", Media::OwnDevice, true}}) {
    SCOPED_TRACE(c.name);
    // A clean run counts the steps.
    int clean_steps = 0;
    {
      const std::string id = begin("image/png");
      written(chunk(id, 0, content));
      FaultFileSystem counting;
      place_media(counting, c.media);
      use_files(counting);
      ASSERT_TRUE(finish(id).ok());
      clean_steps = static_cast<int>(counting.steps().size());
      use_files(fs_);
      EXPECT_EQ(testing::read_text(stored(id)), content);
    }
    ASSERT_GE(clean_steps, c.media == Media::SameDisk ? 3 : 7);
    for (int step = 1; step <= clean_steps; ++step) {
      SCOPED_TRACE(step);
      const std::string id = begin("image/png");
      written(chunk(id, 0, content));
      FaultFileSystem crashing;
      place_media(crashing, c.media);
      crashing.before_step = [&](const FaultFileSystem::Step&) {
        if (static_cast<int>(crashing.steps().size()) == step) throw Crash{};
      };
      use_files(crashing);
      // The command service answers a stray exception as INTERNAL; nothing of
      // the operation runs after it, as after a crash.
      expect_error(finish(id), "INTERNAL");
      if (c.power_cut) crashing.lose_unsynced_data();
      use_files(fs_);
      expect_consistent(harness_, data(), id, content);
      EXPECT_NE(row(id, "status"), "staged");
      // Never part of the photo under its id.
      if (std::filesystem::exists(stored(id))) {
        EXPECT_EQ(testing::read_text(stored(id)), content);
      }
      EXPECT_TRUE(std::filesystem::exists(stored(id)) || testing::read_text(staging(id)) == content);
      // The next start a day later clears what was left of it.
      harness_.clock().advance(std::chrono::hours(25));
      harness_.service().with_backend([](Backend& backend) {
        backend.rooms.get<MediaUploads>() = MediaUploads{};
        ASSERT_TRUE(open_media_store(backend).ok());
      });
      EXPECT_EQ(row(id, "id"), "");
      EXPECT_FALSE(std::filesystem::exists(stored(id)));
      EXPECT_EQ(media_leftovers(data(), id), std::vector<std::string>());
    }
  }
}

// "media" on a disk of its own: the rename answers EXDEV, and the photo is
// copied beside its place, flushed, moved in and its folder flushed before
// the staging file goes. A failure at any step of it fails the upload with
// nothing left of it, or (the staging file's removal) keeps the photo.
TEST_F(MediaUploadTest, FinishingOntoAnotherDiskCopiesAndAFailedStepLeavesNothingHalfDone) {
  const std::string content = png_bytes(2'500'000);
  std::vector<FaultFileSystem::Step> clean;
  {
    const std::string id = begin("image/png");
    for (std::size_t offset = 0; offset < content.size(); offset += 1u << 20) {
      written(chunk(id, offset, content.substr(offset, 1u << 20)));
    }
    FaultFileSystem counting;
    counting.fail_op(FsOp::Rename, EXDEV);
    use_files(counting);
    auto item = finish(id);
    use_files(fs_);
    ASSERT_TRUE(item.ok()) << item.error().code << " " << item.error().message;
    EXPECT_EQ(item.value()["bytes"], content.size());
    EXPECT_EQ(testing::read_text(stored(id)), content);
    EXPECT_EQ(row(id, "status"), "staged");
    EXPECT_FALSE(std::filesystem::exists(staging(id)));
    EXPECT_EQ(media_leftovers(data(), id), std::vector<std::string>());
    clean = counting.steps();
    // The copy's folder is flushed before the staging file is removed.
    const auto at = [&](FsOp op, const std::filesystem::path& path) {
      return std::find_if(clean.begin(), clean.end(),
                          [&](const FaultFileSystem::Step& s) { return s.op == op && s.path == path; }) -
             clean.begin();
    };
    EXPECT_LT(at(FsOp::FlushFolder, data() / "media"), at(FsOp::RemoveFile, staging(id)));
    EXPECT_LT(at(FsOp::RemoveFile, staging(id)), static_cast<std::ptrdiff_t>(clean.size()));
  }
  for (int step = 1; step <= static_cast<int>(clean.size()); ++step) {
    SCOPED_TRACE(fmt::format("{} {}", fs_op_name(clean[step - 1].op), clean[step - 1].path.string()));
    const std::string id = begin("image/png");
    for (std::size_t offset = 0; offset < content.size(); offset += 1u << 20) {
      written(chunk(id, offset, content.substr(offset, 1u << 20)));
    }
    FaultFileSystem failing;
    failing.fail_op(FsOp::Rename, EXDEV);
    failing.fail_at(step, EIO);
    use_files(failing);
    ::testing::internal::CaptureStderr();
    auto item = finish(id);
    ::testing::internal::GetCapturedStderr();
    use_files(fs_);
    EXPECT_EQ(media_leftovers(data(), id), std::vector<std::string>());
    if (item.ok()) {
      EXPECT_EQ(testing::read_text(stored(id)), content);
      EXPECT_EQ(row(id, "status"), "staged");
    } else {
      EXPECT_EQ(item.error().code, "STORAGE_ERROR") << item.error().message;
      EXPECT_EQ(row(id, "id"), "");
      EXPECT_FALSE(std::filesystem::exists(stored(id)));
      EXPECT_FALSE(std::filesystem::exists(staging(id)));
    }
  }
}

// A finish that copies onto the disk of its own that holds "media" lets the
// backend mutex go while it copies: a search is answered meanwhile, and what
// is done to the upload meanwhile decides how the finish ends.
TEST_F(MediaUploadTest, CommandsAreAnsweredWhileAFinishCopiesOntoAnotherDisk) {
  const std::string content = png_bytes(3'000'000);
  enum class Meanwhile { Nothing, SecondFinish, Chunk, Cancel, SessionLock };
  struct Case {
    const char* name;
    Meanwhile meanwhile;
    bool kept;  // the finish ends with the photo staged
  };
  for (const Case& c : {Case{"a search", Meanwhile::Nothing, true},
                        Case{"a second finish", Meanwhile::SecondFinish, true},
                        Case{"a chunk", Meanwhile::Chunk, true}, Case{"a cancel", Meanwhile::Cancel, false},
                        Case{"a session lock", Meanwhile::SessionLock, true}}) {
    SCOPED_TRACE(c.name);
    harness_.unlock_session();
    const std::string id = begin("image/png");
    for (std::size_t offset = 0; offset < content.size(); offset += 1u << 20) {
      written(chunk(id, offset, content.substr(offset, 1u << 20)));
    }
    FaultFileSystem copying;
    copying.own_device(data() / "media");
    std::mutex mutex;
    std::condition_variable changed;
    bool in_copy = false, go_on = false;
    // The copy stops at its first write into "media" until let go.
    copying.before_step = [&](const FaultFileSystem::Step& step) {
      if (step.op != FsOp::Append || step.path.parent_path() != data() / "media") return;
      std::unique_lock lock(mutex);
      in_copy = true;
      changed.notify_all();
      changed.wait(lock, [&] { return go_on; });
    };
    use_files(copying);
    auto finishing = std::async(std::launch::async, [&] { return finish(id); });
    bool copy_reached = false;
    {
      std::unique_lock lock(mutex);
      copy_reached = changed.wait_for(lock, std::chrono::seconds(20), [&] { return in_copy; });
    }
    // With the copy held, a search (and the case's command) must be answered.
    auto meanwhile = std::async(std::launch::async, [&]() -> std::vector<Result<ReplyValue>> {
      std::vector<Result<ReplyValue>> answers;
      answers.push_back(harness_.call("properties_search", R"({"search":""})"));
      switch (c.meanwhile) {
        case Meanwhile::Nothing:
          break;
        case Meanwhile::SecondFinish:
          answers.push_back(finish(id));
          break;
        case Meanwhile::Chunk:
          answers.push_back(chunk(id, content.size(), "more"));
          break;
        case Meanwhile::Cancel:
          answers.push_back(harness_.call("media_cancel", fmt::format(R"({{"id":"{}"}})", id)));
          break;
        case Meanwhile::SessionLock:
          answers.push_back(harness_.call("session_lock"));
          break;
      }
      return answers;
    });
    const bool answered = copy_reached && meanwhile.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
    {
      std::lock_guard lock(mutex);
      go_on = true;
      changed.notify_all();
    }
    Result<ReplyValue> finished = finishing.get();
    const std::vector<Result<ReplyValue>> answers = meanwhile.get();
    use_files(fs_);
    ASSERT_TRUE(copy_reached);
    EXPECT_TRUE(answered) << "a command waited for the copy";
    EXPECT_TRUE(answers[0].ok()) << answers[0].error().code;
    switch (c.meanwhile) {
      case Meanwhile::SecondFinish:
      case Meanwhile::Chunk:
        expect_error(answers[1], "UPLOAD_OFFSET");
        break;
      case Meanwhile::Cancel:
      case Meanwhile::SessionLock:
        EXPECT_TRUE(answers[1].ok()) << answers[1].error().code;
        break;
      case Meanwhile::Nothing:
        break;
    }
    EXPECT_EQ(media_leftovers(data(), id), std::vector<std::string>());
    EXPECT_FALSE(std::filesystem::exists(staging(id)));
    if (c.kept) {
      ASSERT_TRUE(finished.ok()) << finished.error().code;
      EXPECT_EQ(finished.value()["bytes"], content.size());
      EXPECT_EQ(row(id, "status"), "staged");
      EXPECT_EQ(testing::read_text(stored(id)), content);
      EXPECT_EQ(row(id, "sha256"), sha256_hex(content));
    } else {
      expect_error(finished, "UPLOAD_OFFSET");
      EXPECT_EQ(row(id, "id"), "");
      EXPECT_FALSE(std::filesystem::exists(stored(id)));
    }
  }
}

// Where "media" lies on a disk of its own, each chunk needs room there for
// the whole file so far, and a finish for the file, beside the reserve: a
// nearly full photos disk answers DISK_SPACE_LOW before the transfer goes on.
TEST_F(MediaUploadTest, ANearlyFullPhotosDiskRefusesTheUploadUpFront) {
  fs_.own_device(data() / "media");
  const std::filesystem::path media = data() / "media";
  const std::string id = begin("image/png");
  fs_.free_space_of.insert_or_assign(media, IoResult<std::uint64_t>(kFreeSpaceReserve + 15));
  EXPECT_EQ(written(chunk(id, 0, png_bytes(10))), 10u);
  // The staging disk has room for the chunk, the photos disk not for the file.
  expect_error(chunk(id, 10, "0123456789"), "DISK_SPACE_LOW",
               "لا توجد مساحة كافية على القرص لهذه العملية. حرر مساحة أو اختر قرصاً آخر ثم أعد المحاولة.");
  EXPECT_EQ(fs_.free_space_asked, media);
  EXPECT_EQ(std::filesystem::file_size(staging(id)), 10u);
  EXPECT_EQ(written(chunk(id, 10, "01234")), 15u);
  // Once the photos disk fills up meanwhile, the finish refuses before it copies.
  fs_.free_space_of.insert_or_assign(media, IoResult<std::uint64_t>(kFreeSpaceReserve + 14));
  const std::size_t steps_before = fs_.steps().size();
  expect_error(finish(id), "DISK_SPACE_LOW");
  for (std::size_t i = steps_before; i < fs_.steps().size(); ++i) EXPECT_NE(fs_.steps()[i].op, FsOp::CreateNew);
  EXPECT_EQ(row(id, "id"), "");
  EXPECT_FALSE(std::filesystem::exists(staging(id)));
  EXPECT_FALSE(std::filesystem::exists(stored(id)));
  // With room there, an upload goes through.
  fs_.free_space_of.insert_or_assign(media, IoResult<std::uint64_t>(kFreeSpaceReserve + 15));
  const std::string again = begin("image/png");
  EXPECT_EQ(written(chunk(again, 0, png_bytes(15))), 15u);
  ASSERT_TRUE(finish(again).ok());
  EXPECT_EQ(testing::read_text(stored(again)), png_bytes(15));
}

// Finishes that copy onto the photos disk at the same time: each needs room
// there for its file on top of the files the others are still copying, and
// a refusal names the photos disk.
TEST_F(MediaUploadTest, FinishesCopyingAtOnceAreCountedTogetherOnThePhotosDisk) {
  const std::filesystem::path media = data() / "media";
  const std::string first = begin("image/png");
  EXPECT_EQ(written(chunk(first, 0, png_bytes(20))), 20u);
  const std::string second = begin("image/png");
  EXPECT_EQ(written(chunk(second, 0, png_bytes(20))), 20u);
  FaultFileSystem copying;
  copying.own_device(media);
  copying.free_space_of.insert_or_assign(media, IoResult<std::uint64_t>(kFreeSpaceReserve + 30));
  bool asked = false;
  std::optional<Result<ReplyValue>> meanwhile;
  // While the first copies (without the backend mutex), the second finishes.
  copying.before_step = [&](const FaultFileSystem::Step& step) {
    if (asked || step.op != FsOp::Append || step.path.parent_path() != media) return;
    asked = true;
    meanwhile = finish(second);
  };
  use_files(copying);
  Result<ReplyValue> finished = finish(first);
  use_files(fs_);
  ASSERT_TRUE(finished.ok()) << finished.error().code;
  ASSERT_TRUE(meanwhile.has_value());
  expect_error(*meanwhile, "DISK_SPACE_LOW");
  EXPECT_NE(meanwhile->error().message.find("قرص الصور"), std::string::npos) << meanwhile->error().message;
  EXPECT_NE(meanwhile->error().message.find(media.string()), std::string::npos) << meanwhile->error().message;
  EXPECT_EQ(testing::read_text(stored(first)), png_bytes(20));
  EXPECT_FALSE(std::filesystem::exists(stored(second)));
  EXPECT_EQ(media_leftovers(data(), second), std::vector<std::string>());
}

// A copy onto the photos disk that fails is said of that disk, naming its
// folder: no room there, a read-only disk, a daemon that ended, and a disk
// taken away while the file was copied onto it (not "the transfer broke
// off", nor the program's files that cannot be reached).
TEST_F(MediaUploadTest, AFailedCopyOntoThePhotosDiskIsSaidOfThatDisk) {
  const std::filesystem::path media = data() / "media";
  const std::filesystem::path aside = data() / "disk-away";
  const std::string kept = begin("image/png");
  EXPECT_EQ(written(chunk(kept, 0, png_bytes(20))), 20u);
  ASSERT_TRUE(finish(kept).ok());  // the office now holds a photo in its marked folder
  struct Case {
    const char* name;
    int error;  // of the copy's first write; 0: the disk leaves instead
    const char* code;
    const char* says;
  };
  const Case cases[] = {
      {"the photos disk full", ENOSPC, "DISK_SPACE_LOW", "لا توجد مساحة كافية على قرص الصور"},
      {"the photos disk read-only", EROFS, "STORAGE_ERROR", "للقراءة فقط"},
      {"the FUSE daemon ended", ENOTCONN, "PHOTOS_FOLDER_AWAY", "قرص الصور غير موصول"},
      {"the disk unmounted during the copy", 0, "PHOTOS_FOLDER_AWAY", "قرص الصور غير موصول"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string id = begin("image/png");
    EXPECT_EQ(written(chunk(id, 0, png_bytes(20))), 20u);
    FaultFileSystem copying;
    copying.own_device(media);
    bool left = false;
    if (c.error != 0) {
      copying.fail_op(FsOp::Append, c.error);
    } else {
      copying.before_step = [&](const FaultFileSystem::Step& step) {
        if (left || step.op != FsOp::Append || step.path.parent_path() != media) return;
        left = true;
        std::filesystem::rename(media, aside);
        std::filesystem::create_directory(media);
      };
    }
    use_files(copying);
    const Result<ReplyValue> finished = finish(id);
    use_files(fs_);
    expect_error(finished, c.code);
    if (!finished.ok()) {
      EXPECT_NE(finished.error().message.find(c.says), std::string::npos) << finished.error().message;
      EXPECT_NE(finished.error().message.find(media.string()), std::string::npos) << finished.error().message;
    }
    if (left) {
      EXPECT_TRUE(std::filesystem::is_empty(media)) << "written where the disk was";
      std::filesystem::remove(media);
      std::filesystem::rename(aside, media);
    }
    EXPECT_FALSE(std::filesystem::exists(stored(id)));
    EXPECT_EQ(testing::read_text(stored(kept)), png_bytes(20));
  }
}

// What the start-up clears in "media": the part files of moves named after
// a media id, and nothing else.
TEST_F(MediaUploadTest, TheStartUpClearsOnlyThePartFilesOfMovesIntoMedia) {
  const std::string id = "11111111-0000-4000-8000-000000000001";
  const std::filesystem::path media = data() / "media";
  for (const std::string& name : {id + ".part", id + "~0a1b2c3d.part"}) testing::write_text(media / name, "cut off");
  const std::vector<std::string> kept = {id, id + ".parts", id + "~0a1b2c3g.part", "notes.part",
                                         "11111111-0000-4000-8000-00000000000z.part"};
  for (const std::string& name : kept) testing::write_text(media / name, "kept");
  std::filesystem::create_directories(media / (id.substr(0, 35) + "2.part"));
  harness_.service().with_backend([](Backend& backend) { ASSERT_TRUE(open_media_store(backend).ok()); });
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(media)) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  std::vector<std::string> wanted = kept;
  wanted.push_back(id.substr(0, 35) + "2.part");
  std::sort(wanted.begin(), wanted.end());
  EXPECT_EQ(left, wanted);
}

}  // namespace
}  // namespace hesto
