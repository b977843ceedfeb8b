// Removal of media files: at once, queued for the next start, and the
// start-up that finishes the job; and a crash at each step of a removal.
#include <filesystem>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "media/media_files.h"
#include "media/media_item.h"
#include "media/media_startup.h"
#include "service/backend.h"
#include "testing/backend_harness.h"
#include "testing/fault_file_system.h"
#include "testing/store_scratch.h"
#include "testing/temp_folder.h"

namespace hesto {
namespace {

using testing::BackendHarness;
using testing::FaultFileSystem;
using testing::FsOp;

// Each id has the 36 characters of hexadecimal digits and dashes that check_media_id asks for;
// otherwise stored() would have no path to give.
constexpr std::string_view kA = "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa";
constexpr std::string_view kB = "bbbbbbbb-bbbb-4bbb-8bbb-bbbbbbbbbbbb";
constexpr std::string_view kC = "cccccccc-cccc-4ccc-8ccc-cccccccccccc";

// Runs the media store of a test backend on a file system whose operations can be made to fail.
// Tests add rows and files directly, then call start() to run the start-up work again on the same
// data.
class MediaRemovalTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.unlock_session();
    // The file system is swapped in before the store opens, so the folders are already made
    // through it.
    use_files(fs_);
    harness_.service().with_backend([](Backend& backend) { ASSERT_TRUE(open_media_store(backend).ok()); });
  }
  // The shared pointer has a deleter that does nothing: the test keeps ownership, so a local file
  // system must be replaced here before it goes out of scope.
  void use_files(FileSystem& files) {
    harness_.service().with_backend([&](Backend& backend) { backend.file_system = std::shared_ptr<FileSystem>(&files, [](FileSystem*) {}); });
  }
  std::filesystem::path data() const { return harness_.data_dir(); }
  std::filesystem::path stored(std::string_view id) const { return *media_file_path(data(), id); }
  std::filesystem::path list() const { return removal_list_path(data()); }

  // Adds a row together with its stored file; the four bytes of "data" match the size in the row.
  // `property` goes into the SQL unquoted so that the default is a real NULL, which means an
  // actual id has to bring its own quotes.
  void add_row(std::string_view id, std::string_view status, std::string_view created_at,
               std::string_view property = "NULL") {
    harness_.execute(fmt::format(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
        "VALUES ('{}', {}, 'public', 'image', 'p', 'image/png', 4, 'x', 0, '{}', '{}')",
        id, property, status, created_at));
    testing::write_text(stored(id), "data");
  }

  void start() {
    harness_.service().with_backend([](Backend& backend) { ASSERT_TRUE(open_media_store(backend).ok()); });
  }

  BackendHarness harness_;
  FaultFileSystem fs_;
};

TEST_F(MediaRemovalTest, AFileThatCannotGoIsQueuedAndRemovedAtTheNextStart) {
  testing::write_text(stored(kA), "locked");
  testing::LogCapture log;
  remove_or_queue_file(fs_, data(), stored(kB));  // already gone: nothing at all
  // The failure is used up by the next removal, so the start further down can remove the same
  // file.
  fs_.fail_op(FsOp::RemoveFile, EBUSY);
  remove_or_queue_file(fs_, data(), stored(kA));
  EXPECT_EQ(log.stop(), (std::vector<std::string>{"WARN file still in use, removed at the next start: ResourceBusy"}));
  EXPECT_EQ(testing::read_text(list()), fmt::format("media/{}\n", kA));
  EXPECT_TRUE(std::filesystem::exists(stored(kA)));

  testing::LogCapture start_log;
  start();
  EXPECT_EQ(start_log.stop(), (std::vector<std::string>{"INFO removed 1 file(s) left locked by the last run"}));
  EXPECT_FALSE(std::filesystem::exists(stored(kA)));
  // With nothing left to retry, the list itself is deleted rather than written back empty.
  EXPECT_FALSE(std::filesystem::exists(list()));
}

// A read-only photos disk answers EROFS even for a name that holds nothing
// (a finish that failed before its file was made): nothing is logged or
// queued for it, while a file that is there is still queued.
TEST_F(MediaRemovalTest, ANameThatHoldsNothingIsNeverQueued) {
  testing::write_text(stored(kA), "there");
  testing::LogCapture log;
  // The absent file comes first and the present one second, so the single log line and the single
  // entry can only come from the second.
  for (std::string_view id : {kB, kA}) {
    fs_.fail_op(FsOp::RemoveFile, EROFS);
    remove_or_queue_file(fs_, data(), stored(id));
  }
  EXPECT_EQ(log.stop(), (std::vector<std::string>{"WARN file still in use, removed at the next start: ReadOnlyFilesystem"}));
  EXPECT_EQ(testing::read_text(list()), fmt::format("media/{}\n", kA));
}

TEST_F(MediaRemovalTest, TheListKeepsWhatStillCannotGoAndDropsWhatIsInUseAgain) {
  testing::write_text(stored(kA), "a");
  add_row(kB, "attached", "2026-01-01T00:00:00.000Z");  // brought back by a restore
  testing::write_text(stored(kC), "c");
  testing::write_text(data() / "outside", "never touched");
  // The list mixes a repeated entry, two paths the parser refuses, an empty line, an id that has a
  // row again, and a file that will not go.
  testing::write_text(list(), fmt::format("media/{0}\nmedia/{0}\n../outside\n/abs\n\nmedia/{1}\nmedia/{2}\n", kA, kB, kC));
  // The repeated kA entry is tried once, and kB is skipped because of its row before any removal,
  // which makes kC the second.
  fs_.fail_op(FsOp::RemoveFile, EBUSY, 2);  // the second removal: kC
  start();
  EXPECT_FALSE(std::filesystem::exists(stored(kA)));
  EXPECT_TRUE(std::filesystem::exists(stored(kB)));
  EXPECT_TRUE(std::filesystem::exists(stored(kC)));
  EXPECT_TRUE(std::filesystem::exists(data() / "outside"));
  // Only kC is written back: kA is gone, and kB is dropped from the list because its file belongs
  // to a row again.
  EXPECT_EQ(testing::read_text(list()), fmt::format("media/{}\n", kC));
}

TEST_F(MediaRemovalTest, AListThatIsNotUtf8IsLeftAlone) {
  testing::write_text(stored(kA), "a");
  // The byte FF can never occur in UTF-8. One such byte makes the whole list unread, so even the
  // good first line is not acted on.
  testing::write_text(list(), fmt::format("media/{}\n\xFF\n", kA));
  start();
  EXPECT_TRUE(std::filesystem::exists(stored(kA)));
  EXPECT_TRUE(std::filesystem::exists(list()));
}

TEST_F(MediaRemovalTest, UploadsLeftForMoreThanADayAreDroppedAtStart) {
  // Noon on 14 December puts the cutoff at noon on 13 December, between the creation times of kA
  // and kB.
  harness_.clock().set_wall(Clock::WallTime(std::chrono::sys_days(std::chrono::year(2026) / 12 / 14) + std::chrono::hours(12)));
  add_row(kA, "staged", "2026-12-13T13:00:00.000Z");   // 23 hours old
  add_row(kB, "staged", "2026-12-13T11:00:00.000Z");   // 25 hours old
  // Far older than a day, but its status is "attached", so age alone must not remove it.
  add_row(kC, "attached", "2026-01-01T00:00:00.000Z");
  std::filesystem::create_directories(thumbnail_root(data()) / kB);
  start();
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM media"), 2);
  EXPECT_TRUE(std::filesystem::exists(stored(kA)));
  EXPECT_FALSE(std::filesystem::exists(stored(kB)));
  EXPECT_FALSE(std::filesystem::exists(thumbnail_root(data()) / kB));
  EXPECT_TRUE(std::filesystem::exists(stored(kC)));
}

TEST_F(MediaRemovalTest, PropertySaveRemovesDroppedFilesOnlyAfterItsCommit) {
  auto saved = harness_.call(
      "property_save",
      R"({"input":{"specifications":{"propertyType":"house","district":"المنصور","areaSqm":"200"},)"
      R"("offer":{"transactionType":"sale","askingPrice":"150000"}}})");
  ASSERT_TRUE(saved.ok()) << saved.error().message;
  const std::string property = saved.value()["id"];
  // The old creation time does no harm here, since no start runs between adding the rows and
  // attaching them.
  add_row(kA, "staged", "2026-01-01T00:00:00.000Z");
  add_row(kB, "staged", "2026-01-01T00:00:00.000Z");
  auto attached = harness_.call(
      "property_save",
      fmt::format(R"({{"id":"{}","input":{{"specifications":{{"propertyType":"house","district":"المنصور",)"
                  R"("areaSqm":"200"}},"offer":{{"transactionType":"sale","askingPrice":"150000"}},)"
                  R"("expectedVersion":1,"media":["{}","{}"]}}}})",
                  property, kA, kB));
  ASSERT_TRUE(attached.ok()) << attached.error().message;
  // The save names no media, so both items attached by the save before are dropped. The expected
  // version has moved on to 2 because that save changed the property.
  auto dropped = harness_.call(
      "property_save",
      fmt::format(R"({{"id":"{}","input":{{"specifications":{{"propertyType":"house","district":"المنصور",)"
                  R"("areaSqm":"200"}},"offer":{{"transactionType":"sale","askingPrice":"150000"}},)"
                  R"("expectedVersion":2,"media":[]}}}})",
                  property));
  ASSERT_TRUE(dropped.ok()) << dropped.error().message;
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM media"), 0);
  EXPECT_FALSE(std::filesystem::exists(stored(kA)));
  EXPECT_FALSE(std::filesystem::exists(stored(kB)));
}

// Thrown from the file system's hook to break off an operation in the middle.
struct Crash {};

// Removing an upload: the row goes first (committed), then its files. A
// crash at any step leaves no row that names a missing or partial file.
TEST_F(MediaRemovalTest, ACrashAtEachStepOfACancelLeavesNoRowWithoutItsFile) {
  const auto cancel = [&](std::string_view id) {
    return harness_.call("media_cancel", fmt::format(R"({{"id":"{}"}})", id));
  };
  // An undisturbed cancel is run first to count its file steps, so the loop below can break off at
  // each of them in turn.
  int clean_steps = 0;
  {
    add_row(kA, "staged", "2026-01-01T00:00:00.000Z");
    std::filesystem::create_directories(thumbnail_root(data()) / kA);
    FaultFileSystem counting;
    use_files(counting);
    ASSERT_TRUE(cancel(kA).ok());
    clean_steps = static_cast<int>(counting.steps().size());
    // Put back before `counting` is destroyed, because the backend does not own it.
    use_files(fs_);
  }
  // Without this check a count of zero would skip the loop, and the test would pass having tried
  // nothing.
  ASSERT_GE(clean_steps, 3);  // staging file, stored file, thumbnails
  for (int step = 1; step <= clean_steps; ++step) {
    SCOPED_TRACE(step);
    add_row(kB, "staged", "2026-01-01T00:00:00.000Z");
    FaultFileSystem crashing;
    // The steps recorded so far serve as the counter: with `step` at 2, the first step runs and
    // the second throws.
    crashing.before_step = [&](const FaultFileSystem::Step&) {
      if (static_cast<int>(crashing.steps().size()) == step) throw Crash{};
    };
    use_files(crashing);
    // The cancel answers with a failure although its row is already deleted, as the row count
    // below shows.
    EXPECT_FALSE(cancel(kB).ok());
    // Drops what was written but not synced, as a loss of power would, before the working file
    // system returns.
    crashing.lose_unsynced_data();
    use_files(fs_);
    EXPECT_EQ(harness_.query_int(fmt::format("SELECT COUNT(*) FROM media WHERE id = '{}'", kB)), 0);
    start();
    // Whatever is left on disk is named by no row, so no listing counts it.
    harness_.service().with_backend([&](Backend& backend) {
      auto items = list_attached_media(backend.store, backend.file_system, backend.media_root, "any", "public");
      ASSERT_TRUE(items.ok());
      EXPECT_TRUE(items->empty());
    });
    // An early crash leaves the stored file behind, a later one may not; removing a file that is
    // absent is no error, so each round begins without it.
    std::filesystem::remove(stored(kB));
  }
}

}  // namespace
}  // namespace hesto
