// The photos of a start-up restore over damaged data: a live photo cut short
// or written over is put back whole from the backup (held in the archive or
// in the shared photo store, "media" on the data folder's disk or on one of
// its own), the damaged one is kept in the broken folder, a whole one stays;
// an undone placing puts the damaged ones back; a full disk is named.
#include "startup/restore_photos.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "backup/backup_operations.h"
#include "backup/restore_rules.h"
#include "startup/startup_restore.h"
#include "store/storage_error.h"
#include "testing/fault_file_system.h"
#include "testing/startup_fixture.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;

namespace hesto {
namespace {

using namespace startup_testing;
using hesto::testing::FaultFileSystem;
using hesto::testing::FsOp;
using hesto::testing::TempFolder;

const Clock::WallTime kNow{std::chrono::seconds{1'780'000'000}};
constexpr std::string_view kCut = "aaaaaaaa-0000-4000-8000-000000000001";      // cut short to 10 bytes
constexpr std::string_view kWritten = "bbbbbbbb-0000-4000-8000-000000000002";  // one byte written over
constexpr std::string_view kWhole = "cccccccc-0000-4000-8000-000000000003";    // as recorded

std::string photo_bytes(std::size_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 7 + static_cast<std::size_t>(seed)) % 251);
  return bytes;
}

// Whether the file holds exactly `bytes`; a failure tells the lengths only
// (the photos are too long to print).
::testing::AssertionResult holds(const fs::path& path, std::string_view bytes) {
  const std::string read = fs::exists(path) ? read_bytes(path) : std::string();
  if (fs::exists(path) && read == bytes) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << path << (fs::exists(path) ? "" : " (missing)") << " holds " << read.size()
                                       << " bytes, not the " << bytes.size() << " expected";
}

bool is_placing_rename(const FaultFileSystem::Step& step) {
  return step.op == FsOp::Rename && step.path.filename() == "hesto.sqlite" &&
         step.path.parent_path().filename().string().starts_with("restore-work-");
}

struct Where {
  const char* name;
  bool in_store;    // the backup keeps its photos in the shared photo store
  bool own_disk;    // "media" leads to a disk of its own (moves answer EXDEV)
};

class RestorePhotos : public ::testing::TestWithParam<Where> {
 protected:
  void SetUp() override {
    make_office(data.path());
    const std::pair<std::string_view, int> photos[] = {{kCut, 1}, {kWritten, 2}, {kWhole, 3}};
    for (const auto& [id, seed] : photos) {
      whole[std::string(id)] = photo_bytes(300000 + static_cast<std::size_t>(seed), seed);
      add_photo(data.path(), id, whole[std::string(id)]);
    }
    backup = data / "backups" / "auto-one.hestobak";
    fs::create_directories(data / "backups");
    auto prepared = prepare_backup_source(data.path(), kNow - std::chrono::hours(2), backup.string(), GetParam().in_store);
    ASSERT_TRUE(prepared.ok());
    ASSERT_TRUE(write_backup_archive(std::move(prepared).value()).ok());
    // The same bad morning: the database damaged, one photo cut short,
    // another written over in the middle.
    damage_database(data / "hesto.sqlite");
    previous = read_bytes(data / "hesto.sqlite");
    damaged[std::string(kCut)] = whole[std::string(kCut)].substr(0, 10);
    damaged[std::string(kWritten)] = whole[std::string(kWritten)];
    damaged[std::string(kWritten)][150000] ^= 0x40;
    for (const auto& [id, bytes] : damaged) write_file(data / "media" / id, bytes);
    if (GetParam().own_disk) {
      fs::create_directories(disk.path());
      fs::rename(data / "media", disk / "media");
      fs::create_symlink(disk / "media", data / "media");
    }
  }

  // The restore as the shell runs it, with `more` adding faults.
  Result<StartupRestoreDone> restore(const std::function<void(const FaultFileSystem::Step&)>& more = {}) {
    files.before_step = [this, more](const FaultFileSystem::Step& step) {
      // Nothing is renamed onto a disk of its own: it is copied there.
      const bool into_media = step.op == FsOp::Rename && step.path.parent_path().filename() == "media" &&
                              step.path.parent_path().parent_path().filename().string().starts_with("restore-work-");
      if (GetParam().own_disk && into_media) files.fail_op(FsOp::Rename, EXDEV, 1);
      if (more) more(step);
    };
    ::testing::internal::CaptureStderr();
    auto lock = lock_backup_operations();
    Result<StartupRestoreDone> done = [&]() -> Result<StartupRestoreDone> {
      HESTO_TRY_ASSIGN(PreparedRestore prepared, prepare_restore(data.path(), backup, files));
      work = prepared.work.value_or(fs::path());
      return startup_restore(data.path(), std::move(prepared), BackupOffer{backup, "2026-01-01T00:00:00.000Z"}, kNow,
                             files, [this](std::uint64_t done, std::uint64_t total) { told.emplace_back(done, total); });
    }();
    log = ::testing::internal::GetCapturedStderr();
    return done;
  }
  fs::path live(std::string_view id) const { return (GetParam().own_disk ? disk / "media" : data / "media") / std::string(id); }
  std::vector<fs::path> broken_folders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(data.path())) {
      if (entry.path().filename().string().starts_with("broken-")) found.push_back(entry.path());
    }
    return found;
  }
  // Everything as it was before the restore: the damaged data in place.
  void expect_as_before() {
    EXPECT_TRUE(holds(data / "hesto.sqlite", previous));
    for (const auto& [id, bytes] : damaged) EXPECT_TRUE(holds(live(id), bytes));
    EXPECT_TRUE(holds(live(kWhole), whole[std::string(kWhole)]));
    EXPECT_TRUE(broken_folders().empty());
    for (const auto& entry : fs::directory_iterator(live(kWhole).parent_path())) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
    }
  }

  TempFolder data;
  TempFolder disk;
  FaultFileSystem files;
  fs::path backup;
  fs::path work;
  std::string previous;
  std::map<std::string, std::string> whole;
  std::map<std::string, std::string> damaged;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
  std::string log;
};

INSTANTIATE_TEST_SUITE_P(Backups, RestorePhotos,
                         ::testing::Values(Where{"archive", false, false}, Where{"store", true, false},
                                           Where{"archive_own_disk", false, true},
                                           Where{"store_own_disk", true, true}),
                         [](const ::testing::TestParamInfo<Where>& info) { return std::string(info.param.name); });

TEST_P(RestorePhotos, DamagedPhotosAreWholeAgainAndKeptAsideInTheBrokenFolder) {
  const fs::file_time_type whole_written = fs::last_write_time(live(kWhole));
  auto done = restore();
  ASSERT_TRUE(done.ok()) << done.error().code << " " << done.error().message << "\n" << log;
  for (const auto& [id, bytes] : whole) EXPECT_TRUE(holds(live(id), bytes));
  for (const auto& [id, bytes] : damaged) EXPECT_TRUE(holds(done->broken / "media" / id, bytes));
  // The whole photo was only read.
  EXPECT_FALSE(fs::exists(done->broken / "media" / std::string(kWhole)));
  EXPECT_EQ(fs::last_write_time(live(kWhole)), whole_written);
  EXPECT_TRUE(holds(done->broken / "hesto.sqlite", previous));
  if (GetParam().own_disk) {
    EXPECT_TRUE(fs::is_symlink(data / "media"));
  }
  EXPECT_FALSE(fs::exists(work));
  EXPECT_NE(log.find("WARN start-up restore: 3 photo(s) checked, 2 damaged replaced from the backup"),
            std::string::npos)
      << log;
  EXPECT_EQ(told, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
}

// The placing refused at its last rename: the damaged photos are back where
// they were (the office's files as before), the whole copies stay in the
// work folder with the backup's database.
TEST_P(RestorePhotos, AnUndonePlacingPutsTheDamagedPhotosBack) {
  auto done = restore([this](const FaultFileSystem::Step& step) {
    if (is_placing_rename(step)) files.fail_op(FsOp::Rename, EBUSY, 1);
  });
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code, "RESTORE_NOT_PLACED");
  EXPECT_EQ(done.error().message, kRestoreNotPlacedMessage);
  expect_as_before();
  for (const auto& [id, bytes] : damaged) EXPECT_TRUE(holds(work / "media" / id, whole[id]));
  EXPECT_EQ(log.find("start-up restore undo failed"), std::string::npos) << log;
}

// A disk that fills up while the backup is put in place: the one that holds
// the data folder (the damaged photo's copy into the broken folder, or the
// database's), or the photos' own disk (the whole photo's copy into
// "media"). Everything goes back, and the message says the disk is full and
// names its folder.
TEST_P(RestorePhotos, AFullDiskIsToldByItsFolder) {
  struct Case {
    const char* name;
    std::function<bool(const FaultFileSystem::Step&)> fills;
    fs::path named;
  };
  const std::vector<Case> cases = {
      {"the broken folder's photo copy",
       [](const FaultFileSystem::Step& step) {
         return step.op == FsOp::Append && step.path.parent_path().filename() == "media" &&
                step.path.parent_path().parent_path().filename().string().starts_with("broken-");
       },
       data.path()},
      {"the database copy",
       [](const FaultFileSystem::Step& step) {
         return step.op == FsOp::Append && step.path.filename() == "hesto.sqlite" &&
                step.path.parent_path().filename().string().starts_with("broken-");
       },
       data.path()},
      {"the whole photo's copy onto the photos' disk",
       [this](const FaultFileSystem::Step& step) {
         return step.op == FsOp::Append && step.path.filename().string().starts_with(std::string(kCut)) &&
                step.path.parent_path() == data / "media";
       },
       data / "media"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool copied_into_media = std::string_view(c.name).ends_with("photos' disk");
    if (copied_into_media && !GetParam().own_disk) continue;  // a rename there writes nothing
    for (const auto& entry : fs::directory_iterator(data.path())) {
      if (entry.path().filename().string().starts_with("restore-work-")) fs::remove_all(entry.path());
    }
    auto done = restore([&](const FaultFileSystem::Step& step) {
      if (c.fills(step)) files.fail_op(FsOp::Append, ENOSPC, 1);
    });
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().code, "DISK_SPACE_LOW");
    EXPECT_EQ(done.error().message, fmt::format(kRestoreDiskFullMessage, c.named.string()));
    EXPECT_NE(log.find("WARN start-up restore: no space left on the disk of " + c.named.string()), std::string::npos)
        << log;
    expect_as_before();
  }
}

// A backup that cannot be unpacked at start-up for want of space (the free
// space checked first, or the disk filling up as it is written) names the
// data folder's disk; any other refusal stays as it is.
TEST(StartupRestoreSpace, AnUnpackingRefusedForSpaceNamesTheDataFolder) {
  const fs::path data = "/home/office/data";
  const std::string named = fmt::format(kRestoreDiskFullMessage, data.string());
  const std::pair<CoreError, CoreError> cases[] = {
      {disk_space_low_error(), core_error("DISK_SPACE_LOW", named)},
      {core_error("STORAGE_ERROR", kStorageFullMessage), core_error("DISK_SPACE_LOW", named)},
      {core_error("STORAGE_ERROR", "تعذر الوصول إلى ملفات البرنامج على الجهاز."),
       core_error("STORAGE_ERROR", "تعذر الوصول إلى ملفات البرنامج على الجهاز.")},
      {backup_corrupt_error(), backup_corrupt_error()},
  };
  for (const auto& [refused, told] : cases) EXPECT_EQ(name_full_disk(refused, data), told) << refused.code;
}

}  // namespace
}  // namespace hesto
