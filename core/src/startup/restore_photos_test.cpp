// The photos of a start-up restore over damaged data: a live photo cut short,
// written over, unreadable, or a link or a folder at its name, is put back
// whole from the backup (held in the archive or in the shared photo store,
// "media" on the data folder's disk or on one of its own), the damaged entry
// kept unread in the aside folder on the photos disk, a whole one stays; an
// undone placing puts the damaged ones back; a full data disk is named; a
// photo the photos disk cannot take waits and never holds the database back,
// and goes in at the next start; a disk that leaves part way gets nothing
// more.
#include "backup/restore_photos.h"

#include <gtest/gtest.h>

#include <set>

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
  // The aside folder of the restore whose broken folder is `broken`.
  fs::path aside(const fs::path& broken) const {
    return live(kWhole).parent_path() / (".restore-aside-" + broken.filename().string());
  }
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

TEST_P(RestorePhotos, DamagedPhotosAreWholeAgainAndKeptAsideOnThePhotosDisk) {
  const fs::file_time_type whole_written = fs::last_write_time(live(kWhole));
  auto done = restore();
  ASSERT_TRUE(done.ok()) << done.error().code << " " << done.error().message << "\n" << log;
  for (const auto& [id, bytes] : whole) EXPECT_TRUE(holds(live(id), bytes));
  for (const auto& [id, bytes] : damaged) EXPECT_TRUE(holds(aside(done->broken) / id, bytes));
  EXPECT_TRUE(done->waiting.empty());
  // The whole photo was only read.
  EXPECT_FALSE(fs::exists(aside(done->broken) / std::string(kWhole)));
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

// The data folder's disk filling up while the database's copy is written
// into the broken folder: everything goes back, and the message says the
// disk is full and names its folder.
TEST_P(RestorePhotos, AFullDataDiskIsToldByItsFolder) {
  auto done = restore([&](const FaultFileSystem::Step& step) {
    if (step.op == FsOp::Append && step.path.filename() == "hesto.sqlite" &&
        step.path.parent_path().filename().string().starts_with("broken-"))
      files.fail_op(FsOp::Append, ENOSPC, 1);
  });
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code, "DISK_SPACE_LOW");
  EXPECT_EQ(done.error().message, fmt::format(kRestoreDiskFullMessage, data.path().string()));
  EXPECT_NE(log.find("WARN start-up restore: no space left on the disk of " + data.path().string()), std::string::npos)
      << log;
  expect_as_before();
}

// The previous database cannot be read for its copy into the broken folder
// (a failing sector): the placing is undone, the damaged photos are back
// where they were and the message is the one of a placing refused.
TEST_P(RestorePhotos, AnUnreadablePreviousDatabaseUndoesThePlacing) {
  files.fail_read(data / "hesto.sqlite", 4096, EIO);
  auto done = restore();
  files.clear_read_faults();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code, "RESTORE_NOT_PLACED");
  EXPECT_EQ(done.error().message, kRestoreNotPlacedMessage);
  expect_as_before();
  EXPECT_EQ(log.find("start-up restore undo failed"), std::string::npos) << log;
}

// Damage the step mends whatever it is: a photo that cannot be opened or
// read (of its recorded length, so it must be read to be judged), a link or
// a folder at its name; also where the disk cannot exchange two names. The damaged entry is moved aside as it is (a link
// stays a link, unread), and the live name holds the whole photo.
TEST_P(RestorePhotos, UnreadablePhotosLinksAndFoldersAreMovedAsideAndReplaced) {
  struct Case {
    const char* name;
    std::function<void()> damage;
    std::function<void(const fs::path& kept)> check;
  };
  const fs::path target = data / "elsewhere";
  const std::vector<Case> cases = {
      {"cannot be opened", [&] { files.fail_open_read(data / "media" / std::string(kWritten), EIO); },
       [&](const fs::path& kept) { EXPECT_TRUE(holds(kept, damaged[std::string(kWritten)])); }},
      {"a read fails part way", [&] { files.fail_read(data / "media" / std::string(kWritten), 65536, EIO); },
       [&](const fs::path& kept) { EXPECT_TRUE(holds(kept, damaged[std::string(kWritten)])); }},
      {"a link at its name",
       [&] {
         write_file(target, "not a photo");
         fs::remove(live(kWritten));
         fs::create_symlink(target, live(kWritten));
       },
       [&](const fs::path& kept) {
         EXPECT_TRUE(fs::is_symlink(kept));
         EXPECT_EQ(read_bytes(target), "not a photo");
       }},
      {"on a disk that knows no exchange of two names (FUSE, NTFS)",
       [&] {
         files.fail_op(FsOp::Exchange, EINVAL, 1);
         files.fail_op(FsOp::Exchange, EINVAL, 2);
       },
       [&](const fs::path& kept) {
         EXPECT_TRUE(holds(kept, damaged[std::string(kWritten)]));
         bool through_spare = false;
         for (const auto& step : files.steps()) through_spare |= step.path.filename().string().ends_with(".swap");
         EXPECT_TRUE(through_spare) << "the three renames were not taken";
         EXPECT_FALSE(fs::exists(kept.parent_path() / (std::string(kWritten) + ".swap")));
       }},
      {"a folder at its name",
       [&] {
         fs::remove(live(kWritten));
         fs::create_directories(live(kWritten) / "inside");
       },
       [&](const fs::path& kept) { EXPECT_TRUE(fs::is_directory(kept / "inside")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The damaged office again, with this case's damage.
    for (const auto& entry : fs::directory_iterator(data.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("broken-") || name.starts_with("restore-work-")) fs::remove_all(entry.path());
    }
    for (const auto& entry : fs::directory_iterator(live(kWhole).parent_path())) {
      if (entry.path().filename().string().starts_with(".restore-aside-")) fs::remove_all(entry.path());
    }
    write_file(data / "hesto.sqlite", previous);
    for (const auto& [id, bytes] : damaged) {
      fs::remove_all(live(id));
      write_file(live(id), bytes);
    }
    c.damage();
    auto done = restore();
    ASSERT_TRUE(done.ok()) << done.error().code << " " << log;
    EXPECT_TRUE(done->waiting.empty()) << log;
    for (const auto& [id, bytes] : whole) EXPECT_TRUE(holds(live(id), bytes));
    c.check(aside(done->broken) / std::string(kWritten));
    EXPECT_NE(log.find("start-up restore: photo " + std::string(kWritten) + " is damaged"), std::string::npos) << log;
    files.clear_read_faults();
  }
}

// A photos disk that takes nothing (remounted read-only on disk errors, or
// full): the photos that need mending wait, named with their reason in the
// log, and the database goes in place all the same; the box that follows
// tells how many, the folder and why; their copies are kept in the broken
// folder, and the next start with a disk that takes them puts them in.
TEST_P(RestorePhotos, PhotosTheDiskCannotTakeWaitAndTheDatabaseGoesInPlace) {
  struct Case {
    const char* name;
    int error;
    std::string_view why;
  };
  for (const Case& c : {Case{"read-only", EROFS, "لا يقبل الكتابة"}, Case{"full", ENOSPC, "امتلأ قرص الصور"}}) {
    SCOPED_TRACE(c.name);
    if (c.error == ENOSPC && !GetParam().own_disk) continue;  // a rename onto the same disk writes no bytes
    for (const auto& entry : fs::directory_iterator(data.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("broken-") || name.starts_with("restore-work-")) fs::remove_all(entry.path());
    }
    write_file(data / "hesto.sqlite", previous);
    for (const auto& [id, bytes] : damaged) write_file(live(id), bytes);
    if (c.error == EROFS) files.make_read_only(data / "media");
    auto done = restore([&](const FaultFileSystem::Step& step) {
      if (c.error == ENOSPC && step.op == FsOp::Append && step.path.string().find("/media/") != std::string::npos &&
          step.path.string().find("restore-work-") == std::string::npos)
        files.fail_op(FsOp::Append, ENOSPC, 1);
    });
    files.make_writable(data / "media");
    ASSERT_TRUE(done.ok()) << done.error().code << " " << done.error().message << "\n" << log;
    EXPECT_FALSE(holds(data / "hesto.sqlite", previous)) << "the backup's database is in place";
    std::set<std::string> waiting;
    for (const WaitingPhoto& photo : done->waiting) {
      waiting.insert(photo.name);
      EXPECT_NE(log.find("WARN start-up restore: photo " + photo.name + " waits: "), std::string::npos) << log;
    }
    if (c.error == EROFS) {
      EXPECT_EQ(waiting, (std::set<std::string>{std::string(kCut), std::string(kWritten)}));
    } else {
      EXPECT_TRUE(waiting.contains(std::string(kCut)));
    }
    for (const std::string& id : waiting) {
      EXPECT_TRUE(holds(live(id), damaged[id])) << "left as it was";
      EXPECT_TRUE(holds(done->waiting_copies / id, whole[id]));
    }
    const std::string told = waiting_photos_text(done->waiting, done->disk_left, (data / "media").string(),
                                                 done->waiting_copies.string());
    EXPECT_NE(told.find(c.why), std::string::npos) << told;
    EXPECT_NE(told.find(std::to_string(waiting.size())), std::string::npos) << told;
    EXPECT_NE(told.find((data / "media").string()), std::string::npos) << told;
    // The next start, the disk writable again.
    ::testing::internal::CaptureStderr();
    mend_waiting_photos(data.path(), files);
    log = ::testing::internal::GetCapturedStderr();
    for (const auto& [id, bytes] : whole) EXPECT_TRUE(holds(live(id), bytes));
    EXPECT_FALSE(fs::exists(done->waiting_copies));
    EXPECT_NE(log.find("INFO start-up: " + std::to_string(waiting.size()) + " waiting photo(s) put in place"),
              std::string::npos)
        << log;
  }
}

// The photos disk leaves part way (a lazy unmount: the same path then shows
// the empty folder under the mount point on the home disk): nothing more is
// written there, the photos still to come wait, the database goes in place,
// and the box says the disk left.
TEST_P(RestorePhotos, APhotosDiskThatLeavesPartWayGetsNothingMore) {
  const fs::path gone = data / "gone-disk";
  bool left = false;
  auto done = restore([&](const FaultFileSystem::Step& step) {
    // Once a first photo is mended (the photos folder flushed), the disk
    // goes: the link or the folder at "media" leaves, an empty folder stands
    // in its place.
    if (left || step.op != FsOp::FlushFolder || step.path != data / "media") return;
    left = true;
    fs::rename(data / "media", gone);
    fs::create_directory(data / "media");
  });
  ASSERT_TRUE(left);
  ASSERT_TRUE(done.ok()) << done.error().code << " " << log;
  EXPECT_TRUE(done->disk_left);
  EXPECT_FALSE(done->waiting.empty());
  EXPECT_TRUE(fs::is_empty(data / "media")) << "nothing under the mount point";
  EXPECT_NE(log.find("WARN start-up restore: the photos disk left"), std::string::npos) << log;
  for (const WaitingPhoto& photo : done->waiting) EXPECT_TRUE(holds(done->waiting_copies / photo.name, whole[photo.name]));
  const std::string told =
      waiting_photos_text(done->waiting, done->disk_left, (data / "media").string(), done->waiting_copies.string());
  EXPECT_NE(told.find("انقطع قرص الصور"), std::string::npos) << told;
}

// The photos disk leaves in the middle of a photo's writing (after the
// folder was checked): what that write put under the mount point is taken
// back, the photo waits with its copy kept, and nothing more is written.
TEST_P(RestorePhotos, APhotosDiskThatLeavesDuringAWriteLeavesNothingUnderItsMountPoint) {
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "a photo the folder lacks" : "a damaged photo");
    for (const auto& entry : fs::directory_iterator(data.path())) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("broken-") || name.starts_with("restore-work-") || name == "gone-disk") {
        fs::remove_all(entry.path());
      }
    }
    if (fs::is_directory(data / "media") && !fs::is_symlink(data / "media") && GetParam().own_disk) {
      fs::remove_all(data / "media");
      fs::create_symlink(disk / "media", data / "media");
    }
    write_file(data / "hesto.sqlite", previous);
    for (const auto& [id, bytes] : damaged) write_file(live(id), bytes);
    if (missing) {
      fs::remove(live(kCut));
      fs::remove(live(kWritten));
    }
    bool left = false;
    auto done = restore([&](const FaultFileSystem::Step& step) {
      const std::string path = step.path.string();
      // A write into "media": a file or folder made there, or a move of a
      // backup's photo out of the work folder.
      const bool made_there = path.starts_with((data / "media").string() + "/") &&
                              (step.op == FsOp::CreateNew || step.op == FsOp::CreateFolders);
      const bool moved_there = step.op == FsOp::Rename && step.path.parent_path().filename() == "media" &&
                               step.path.parent_path().parent_path().filename().string().starts_with("restore-work-");
      const bool into_media = made_there || moved_there;
      if (left || !into_media) return;
      left = true;
      fs::rename(data / "media", data / "gone-disk");
      fs::create_directory(data / "media");
    });
    ASSERT_TRUE(left);
    ASSERT_TRUE(done.ok()) << done.error().code << " " << log;
    EXPECT_TRUE(done->disk_left);
    EXPECT_TRUE(fs::is_empty(data / "media")) << "nothing under the mount point";
    EXPECT_TRUE(done->waiting.size() >= 2u) << log;
    for (const WaitingPhoto& photo : done->waiting) {
      EXPECT_TRUE(holds(done->waiting_copies / photo.name, whole[photo.name])) << photo.name << "\n" << log;
    }
    // The disk back for the next case.
    fs::remove_all(data / "media");
    fs::rename(data / "gone-disk", data / "media");
  }
}

// The backup's photos in the work folder cannot be listed: every photo of
// the backup waits (none is taken for placed), and the database goes in.
TEST_P(RestorePhotos, UnlistedBackupPhotosWait) {
  bool refused = false;
  auto done = restore([&](const FaultFileSystem::Step&) {
    if (!refused && !work.empty()) {
      files.refuse_folder_listing(work / "media", EIO);
      refused = true;
    }
  });
  ASSERT_TRUE(done.ok()) << done.error().code << " " << log;
  EXPECT_EQ(done->waiting.size(), 3u);
  EXPECT_NE(log.find("could not be listed"), std::string::npos) << log;
  for (const auto& [id, bytes] : whole) EXPECT_TRUE(holds(done->waiting_copies / id, bytes));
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
