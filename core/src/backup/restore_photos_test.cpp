// The photos step of both restores, over a prepared restore of an office
// whose photos were damaged since its backup: a live photo cut short,
// written over, unreadable, or a link or a folder at its name, is put back
// whole from the backup (held in the archive or in the shared photo store,
// "media" on the data folder's disk or on one of its own), the damaged entry
// kept unread in the aside folder on the photos disk, a whole one stays;
// taken back, the damaged ones return; a photo the photos disk cannot take
// waits with its copy kept, and goes in at the next start; a disk that
// leaves part way gets nothing more; a swap through the spare name that a
// stop cut short is finished at the next start.
#include "backup/restore_photos.h"

#include <gtest/gtest.h>

#include <set>

#include <fmt/format.h>

#include "backup/backup_operations.h"
#include "backup/restore_prepare.h"
#include "backup/restore_recovery.h"
#include "testing/fault_file_system.h"
#include "testing/restore_photos_fixture.h"
#include "testing/startup_fixture.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;

namespace hesto {
namespace {

using namespace restore_photos_testing;
using startup_testing::read_bytes;
using startup_testing::write_file;
using hesto::testing::FaultFileSystem;
using hesto::testing::FsOp;
using hesto::testing::TempFolder;

// The broken folder a start-up restore would have made, and its aside folder.
constexpr std::string_view kBroken = "broken-20260528-000000-0a1b2c3d";

class RestorePhotos : public DamagedPhotosOffice {
 protected:
  // The photos step over a fresh prepared restore of the backup, with
  // `more` adding faults; its work folder stays for the test to look into.
  void place(const std::function<void(const FaultFileSystem::Step&)>& more = {}) {
    files.before_step = [this, more](const FaultFileSystem::Step& step) {
      across_disks(files, step);
      if (more) more(step);
    };
    placed = RestoredPhotos{};
    told.clear();
    ::testing::internal::CaptureStderr();
    Result<PreparedRestore> prepared = prepare_restore(data.path(), backup, files);
    if (prepared.ok()) {
      work = *prepared->work;
      manifest = prepared->manifest;
      folders = PhotoFolders{data.path(), data / "media", work / "media",
                             data / "media" / (std::string(kPhotosAsidePrefix) + std::string(kBroken)),
                             "start-up restore"};
      if (before_placing) before_placing();
      place_restored_photos(folders, read_photo_records(work / "hesto.sqlite", folders.log_name), manifest, files,
                            [this](std::uint64_t done, std::uint64_t total) { told.emplace_back(done, total); },
                            placed);
    }
    log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(prepared.ok()) << prepared.error().code;
  }
  std::set<std::string> waiting_names() const {
    std::set<std::string> names;
    for (const WaitingPhoto& photo : placed.waiting) names.insert(photo.name);
    return names;
  }
  // The restored database in place, as the start-up restore leaves it.
  void restored_database_in_place() {
    fs::copy_file(work / "hesto.sqlite", data / "hesto.sqlite", fs::copy_options::overwrite_existing);
  }

  // Runs once the backup is unpacked, before its photos are placed.
  std::function<void()> before_placing;
  Manifest manifest;
  PhotoFolders folders;
  RestoredPhotos placed;
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
};

INSTANTIATE_TEST_SUITE_P(Backups, RestorePhotos, every_where(), where_name);

TEST_P(RestorePhotos, DamagedPhotosAreWholeAgainAndKeptAsideOnThePhotosDisk) {
  const fs::file_time_type whole_written = fs::last_write_time(live(kWhole));
  place();
  for (const auto& [id, bytes] : whole) EXPECT_TRUE(holds(live(id), bytes));
  for (const auto& [id, bytes] : damaged) EXPECT_TRUE(holds(folders.aside / id, bytes));
  EXPECT_TRUE(placed.waiting.empty()) << log;
  EXPECT_EQ(placed.checked, 3u);
  EXPECT_EQ(std::set<std::string>(placed.replaced.begin(), placed.replaced.end()),
            (std::set<std::string>{std::string(kCut), std::string(kWritten)}));
  EXPECT_TRUE(placed.added.empty());
  // The whole photo was only read.
  EXPECT_FALSE(fs::exists(folders.aside / std::string(kWhole)));
  EXPECT_EQ(fs::last_write_time(live(kWhole)), whole_written);
  if (GetParam().own_disk) {
    EXPECT_TRUE(fs::is_symlink(data / "media"));
  }
  // Said before the photo is mended, and once it is.
  for (std::string_view id : {kCut, kWritten}) {
    const std::size_t damaged_at =
        log.find(fmt::format("WARN start-up restore: photo {} is damaged (it differs from its record)", id));
    const std::size_t replaced_at =
        log.find(fmt::format("WARN start-up restore: photo {} was replaced from the backup; the damaged one is kept in {}",
                             id, folders.aside.string()));
    EXPECT_NE(damaged_at, std::string::npos) << log;
    EXPECT_NE(replaced_at, std::string::npos) << log;
    EXPECT_LT(damaged_at, replaced_at) << log;
  }
  EXPECT_EQ(told, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
}

// Taken back (the database could not go in place): the damaged photos are
// back at their names, the whole copies back in the work folder.
TEST_P(RestorePhotos, TakingBackPutsTheDamagedPhotosBack) {
  place();
  ASSERT_EQ(placed.replaced.size(), 2u);
  std::vector<std::optional<IoError>> failures;
  take_back_restored_photos(folders, placed, files,
                            [&](const std::optional<IoError>& failure) { failures.push_back(failure); });
  EXPECT_EQ(failures.size(), 2u);
  for (const auto& failure : failures) EXPECT_FALSE(failure) << failure->describe();
  for (const auto& [id, bytes] : damaged) {
    EXPECT_TRUE(holds(live(id), bytes));
    EXPECT_TRUE(holds(work / "media" / id, whole[id]));
  }
  EXPECT_TRUE(holds(live(kWhole), whole[std::string(kWhole)]));
  EXPECT_FALSE(fs::exists(folders.aside));
}

// Damage the step mends whatever it is: a photo that cannot be opened or
// read (of its recorded length, so it must be read to be judged), a link or
// a folder at its name; also where the disk cannot exchange two names. The
// damaged entry is moved aside as it is (a link stays a link, unread), and
// the live name holds the whole photo.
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
      {"on a disk that knows no exchange of two names (FUSE, NTFS)", [&] { files.refuse_rename_flags = true; },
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
    lay_again();
    c.damage();
    place();
    files.clear_read_faults();
    files.refuse_rename_flags = false;
    EXPECT_TRUE(placed.waiting.empty()) << log;
    for (const auto& [id, bytes] : whole) EXPECT_TRUE(holds(live(id), bytes));
    c.check(folders.aside / std::string(kWritten));
    EXPECT_NE(log.find("start-up restore: photo " + std::string(kWritten) + " is damaged"), std::string::npos) << log;
  }
}

// A photos disk that takes nothing (remounted read-only on disk errors, a
// folder this user may not write, or full): the photos that need mending
// wait, named with their reason in the log, their copies stay in the work
// folder and are kept; the next start with a disk that takes them puts them
// in.
TEST_P(RestorePhotos, PhotosTheDiskCannotTakeWaitAndGoInAtTheNextStart) {
  struct Case {
    const char* name;
    int error;
    std::string_view why;
  };
  for (const Case& c : {Case{"read-only", EROFS, "قرص الصور لا يقبل الكتابة الآن (للقراءة فقط)"},
                        Case{"closed to this user", EACCES, "لا يسمح مجلد الصور لهذا المستخدم بالكتابة فيه"},
                        Case{"full", ENOSPC, "امتلأ قرص الصور"}}) {
    SCOPED_TRACE(c.name);
    if (c.error == ENOSPC && !GetParam().own_disk) continue;  // a rename onto the same disk writes no bytes
    lay_again();
    if (c.error != ENOSPC) files.make_read_only(data / "media", c.error);
    place([&](const FaultFileSystem::Step& step) {
      if (c.error == ENOSPC && step.op == FsOp::Append && step.path.string().find("/media/") != std::string::npos &&
          step.path.string().find("restore-work-") == std::string::npos)
        files.fail_op(FsOp::Append, ENOSPC, 1);
    });
    files.make_writable(data / "media");
    for (const WaitingPhoto& photo : placed.waiting) {
      EXPECT_NE(log.find("WARN start-up restore: photo " + photo.name + " waits: "), std::string::npos) << log;
    }
    const std::set<std::string> waiting = waiting_names();
    if (c.error == ENOSPC) {
      EXPECT_TRUE(waiting.contains(std::string(kCut)));
    } else {
      EXPECT_EQ(waiting, (std::set<std::string>{std::string(kCut), std::string(kWritten)}));
    }
    for (const std::string& id : waiting) {
      EXPECT_TRUE(holds(live(id), damaged[id])) << "left as it was";
      EXPECT_TRUE(holds(work / "media" / id, whole[id]));
    }
    // Kept in the broken folder, and told.
    const fs::path keep = data / std::string(kBroken) / kWaitingPhotosFolderName;
    EXPECT_TRUE(keep_waiting_photos(work / "media", keep, placed.waiting, files));
    for (const std::string& id : waiting) EXPECT_TRUE(holds(keep / id, whole[id]));
    const std::string told_text =
        waiting_photos_text(placed.waiting, placed.disk_left, (data / "media").string(), keep.string());
    EXPECT_NE(told_text.find(c.why), std::string::npos) << told_text;
    EXPECT_NE(told_text.find((data / "media").string()), std::string::npos) << told_text;
    EXPECT_NE(told_text.find(keep.string()), std::string::npos) << told_text;
    // The next start, the disk taking writes again.
    restored_database_in_place();
    ::testing::internal::CaptureStderr();
    mend_waiting_photos(data.path(), files);
    log = ::testing::internal::GetCapturedStderr();
    for (const auto& [id, bytes] : whole) EXPECT_TRUE(holds(live(id), bytes));
    EXPECT_FALSE(fs::exists(keep));
    EXPECT_NE(log.find("INFO start-up: " + std::to_string(waiting.size()) + " waiting photo(s) put in place"),
              std::string::npos)
        << log;
    fs::remove_all(data / std::string(kBroken));
  }
}

// The photos disk leaves part way (a lazy unmount: the same path then shows
// the empty folder under the mount point on the home disk): nothing more is
// written there, and the photos still to come wait.
TEST_P(RestorePhotos, APhotosDiskThatLeavesPartWayGetsNothingMore) {
  const fs::path gone = data / "gone-disk";
  bool left = false;
  place([&](const FaultFileSystem::Step& step) {
    // Once a first photo is mended (the photos folder flushed), the disk
    // goes: the link or the folder at "media" leaves, an empty folder stands
    // in its place.
    if (left || step.op != FsOp::FlushFolder || step.path != data / "media") return;
    left = true;
    fs::rename(data / "media", gone);
    fs::create_directory(data / "media");
  });
  ASSERT_TRUE(left);
  EXPECT_TRUE(placed.disk_left);
  EXPECT_FALSE(placed.waiting.empty());
  EXPECT_TRUE(fs::is_empty(data / "media")) << "nothing under the mount point";
  // Said once.
  const std::string_view line = "WARN start-up restore: the photos disk left (";
  const std::size_t said = log.find(line);
  EXPECT_NE(said, std::string::npos) << log;
  EXPECT_EQ(log.find("the photos disk left (", said + line.size()), std::string::npos) << log;
  for (const WaitingPhoto& photo : placed.waiting) {
    EXPECT_EQ(photo.reason, "the photos disk left");
    EXPECT_TRUE(holds(work / "media" / photo.name, whole[photo.name]));
  }
  const std::string told_text =
      waiting_photos_text(placed.waiting, placed.disk_left, (data / "media").string(), "kept");
  EXPECT_NE(told_text.find("انقطع قرص الصور"), std::string::npos) << told_text;
}

// The photos disk leaves in the middle of a photo's writing (after the
// folder was checked): what that write put under the mount point is taken
// back, the photo waits with its copy in the work folder, and nothing more is
// written.
TEST_P(RestorePhotos, APhotosDiskThatLeavesDuringAWriteLeavesNothingUnderItsMountPoint) {
  for (const bool missing : {false, true}) {
    SCOPED_TRACE(missing ? "a photo the folder lacks" : "a damaged photo");
    if (fs::exists(data / "gone-disk")) fs::remove_all(data / "gone-disk");
    lay_again();
    if (missing) {
      fs::remove(live(kCut));
      fs::remove(live(kWritten));
    }
    bool left = false;
    place([&](const FaultFileSystem::Step& step) {
      const std::string path = step.path.string();
      // A write into "media": a file or folder made there, or a move of a
      // backup's photo out of the work folder.
      const bool made_there = path.starts_with((data / "media").string() + "/") &&
                              (step.op == FsOp::CreateNew || step.op == FsOp::CreateFolders);
      const bool moved_there = step.op == FsOp::Rename && step.path.parent_path().filename() == "media" &&
                               step.path.parent_path().parent_path().filename().string().starts_with("restore-work-");
      if (left || !(made_there || moved_there)) return;
      left = true;
      fs::rename(data / "media", data / "gone-disk");
      fs::create_directory(data / "media");
    });
    ASSERT_TRUE(left);
    EXPECT_TRUE(placed.disk_left);
    EXPECT_TRUE(fs::is_empty(data / "media")) << "nothing under the mount point";
    EXPECT_GE(placed.waiting.size(), 2u) << log;
    EXPECT_TRUE(placed.added.empty());
    for (const WaitingPhoto& photo : placed.waiting) {
      EXPECT_TRUE(holds(work / "media" / photo.name, whole[photo.name])) << photo.name << "\n" << log;
    }
    // The disk back for the next case.
    fs::remove_all(data / "media");
    fs::rename(data / "gone-disk", data / "media");
  }
}

// The backup's photos in the work folder cannot be listed: every photo of
// the backup waits (none is taken for placed).
TEST_P(RestorePhotos, UnlistedBackupPhotosWait) {
  before_placing = [this] { files.refuse_folder_listing(work / "media", EIO); };
  place();
  EXPECT_EQ(placed.waiting.size(), 3u);
  EXPECT_NE(log.find("could not be listed"), std::string::npos) << log;
  for (const auto& [id, bytes] : damaged) EXPECT_TRUE(holds(live(id), bytes));
}

// Where the copies of the photos that wait are kept: in the keep folder,
// made and flushed; where no folder can be made there (a full disk), the
// work folder's photos folder itself becomes it by one rename; where that
// fails too, they stay in the work folder and the answer says so. Taken
// back, they return to the work folder. Stopped at any step, each copy lies
// whole in one of the two folders.
TEST(KeepWaitingPhotos, TheCopiesLieInTheKeepFolderOrStayInTheWorkFolder) {
  const std::vector<WaitingPhoto> waiting = {{std::string(kCut), "r", EROFS}, {std::string(kWritten), "r", EROFS}};
  const TempFolder data;
  const fs::path work = data / "restore-work-1" / "media";
  const fs::path keep = data / std::string(kBroken) / kWaitingPhotosFolderName;
  const auto lay = [&] {
    fs::remove_all(data / "restore-work-1");
    fs::remove_all(data / std::string(kBroken));
    fs::create_directories(data / std::string(kBroken));
    for (const WaitingPhoto& photo : waiting) write_file(work / photo.name, "copy of " + photo.name);
  };
  const auto lies_in = [&](const fs::path& folder) {
    for (const WaitingPhoto& photo : waiting) {
      if (!holds(folder / photo.name, "copy of " + photo.name)) return false;
    }
    return true;
  };
  {
    SCOPED_TRACE("kept");
    lay();
    FaultFileSystem files;
    EXPECT_TRUE(keep_waiting_photos(work, keep, waiting, files));
    EXPECT_TRUE(lies_in(keep));
    bool flushed_keep = false, flushed_broken = false, flushed_work = false;
    for (const auto& step : files.steps()) {
      if (step.op != FsOp::FlushFolder) continue;
      flushed_keep |= step.path == keep;
      flushed_broken |= step.path == keep.parent_path();
      flushed_work |= step.path == work;
    }
    EXPECT_TRUE(flushed_keep && flushed_broken && flushed_work);
    std::vector<std::optional<IoError>> failures;
    return_kept_photos(keep, work, waiting, files, [&](const auto& failure) { failures.push_back(failure); });
    EXPECT_EQ(failures.size(), 2u);
    EXPECT_TRUE(lies_in(work));
    EXPECT_FALSE(fs::exists(keep));
  }
  {
    SCOPED_TRACE("no room for a new folder");
    lay();
    FaultFileSystem files;
    files.fail_op(FsOp::CreateFolders, ENOSPC);
    EXPECT_TRUE(keep_waiting_photos(work, keep, waiting, files));
    EXPECT_TRUE(lies_in(keep));
    EXPECT_FALSE(fs::exists(work));
    std::vector<std::optional<IoError>> failures;
    return_kept_photos(keep, work, waiting, files, [&](const auto& failure) { failures.push_back(failure); });
    EXPECT_EQ(failures.size(), 1u);
    EXPECT_TRUE(lies_in(work));
  }
  {
    SCOPED_TRACE("nowhere to keep them");
    lay();
    FaultFileSystem files;
    files.fail_op(FsOp::CreateFolders, EIO);
    files.fail_op(FsOp::Rename, EIO);
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(keep_waiting_photos(work, keep, waiting, files));
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(lies_in(work));
    EXPECT_NE(log.find("WARN start-up restore: the copies of the photos that wait could not be kept"),
              std::string::npos)
        << log;
  }
  // Stopped at each step, by a power cut.
  lay();
  FaultFileSystem counting;
  counting.renames_need_both_folders = true;
  ASSERT_TRUE(keep_waiting_photos(work, keep, waiting, counting));
  const int steps = static_cast<int>(counting.steps().size());
  for (int n = 1; n <= steps; ++n) {
    lay();
    FaultFileSystem files;
    files.renames_need_both_folders = true;
    files.stop_at(n);
    (void)keep_waiting_photos(work, keep, waiting, files);
    files.lose_unsynced_data();
    for (const WaitingPhoto& photo : waiting) {
      EXPECT_TRUE(holds(work / photo.name, "copy of " + photo.name) || holds(keep / photo.name, "copy of " + photo.name))
          << "step " << n << ": " << photo.name;
    }
  }
}

// The box counts as Arabic counts, says why and where the copies are kept,
// and does not name a place where they could not be kept.
TEST(WaitingPhotosText, CountsReasonsAndPlaces) {
  const auto waiting = [](std::size_t count, int error) {
    return std::vector<WaitingPhoto>(count, WaitingPhoto{"x", "r", error});
  };
  struct Case {
    std::size_t count;
    int error;
    bool disk_left;
    std::vector<std::string_view> said;
  };
  const Case cases[] = {
      {1, EROFS, false, {"لم توضع صورة واحدة من صور النسخة الاحتياطية", "للقراءة فقط", "نسختها محفوظة في:\nKEEP"}},
      {2, EACCES, false, {"لم توضع صورتان من صور", "لا يسمح مجلد الصور لهذا المستخدم", "نسختاها محفوظتان في:\nKEEP"}},
      {3, ENOSPC, false, {"لم توضع 3 صور من صور", "امتلأ قرص الصور", "نُسخها محفوظة في:\nKEEP"}},
      {11, 0, true, {"لم توضع 11 صورة من صور", "انقطع قرص الصور أثناء الاسترجاع"}},
      {12, EIO, false, {"لم توضع 12 صورة من صور", "تعذر وضعها في مجلد الصور"}},
  };
  for (const Case& c : cases) {
    const std::string text = waiting_photos_text(waiting(c.count, c.error), c.disk_left, "MEDIA", "KEEP");
    for (std::string_view said : c.said) EXPECT_NE(text.find(said), std::string::npos) << c.count << "\n" << text;
    EXPECT_NE(text.find("MEDIA"), std::string::npos) << text;
    EXPECT_EQ(text.find(" 1 من"), std::string::npos) << text;
  }
  const std::string unkept = waiting_photos_text(waiting(1, EROFS), false, "MEDIA", "");
  EXPECT_EQ(unkept.find("محفوظة في"), std::string::npos) << unkept;
  EXPECT_NE(unkept.find("وتعذر حفظ نسختها"), std::string::npos) << unkept;
}

// A swap of a damaged photo through the spare name, stopped between two of
// its three renames (forwards, or taken back), is finished at the next
// start; the settled aside folder then goes with its restore-old folder,
// and one that could not be settled stays with both entries.
TEST(SettlePhotoSwaps, ASwapStoppedHalfWayIsFinished) {
  const std::string id(kCut);
  struct Case {
    const char* name;
    std::optional<std::string> live, kept, spare;  // before
    std::optional<std::string> live_after, kept_after;
  };
  const std::vector<Case> cases = {
      {"after the first rename", std::nullopt, "whole", "damaged", "whole", "damaged"},
      {"after the second rename", "whole", std::nullopt, "damaged", "whole", "damaged"},
      {"taken back, after its first rename", std::nullopt, "damaged", "whole", "damaged", "whole"},
      {"the spare alone", std::nullopt, std::nullopt, "damaged", "damaged", std::nullopt},
      {"no swap stopped", "whole", "damaged", std::nullopt, "whole", "damaged"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TempFolder data;
    const fs::path media = data / "media";
    const fs::path aside = media / ".restore-aside-restore-old-0a1b";
    fs::create_directories(aside);
    if (c.live) write_file(media / id, *c.live);
    if (c.kept) write_file(aside / id, *c.kept);
    if (c.spare) write_file(aside / (id + ".swap"), *c.spare);
    write_file(aside / "not-a-photo.swap", "left alone");
    ::testing::internal::CaptureStderr();
    settle_photo_swaps(data.path(), real_file_system());
    const std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(fs::exists(media / id) ? std::optional(read_bytes(media / id)) : std::nullopt, c.live_after);
    EXPECT_EQ(fs::exists(aside / id) ? std::optional(read_bytes(aside / id)) : std::nullopt, c.kept_after);
    EXPECT_FALSE(fs::exists(aside / (id + ".swap")));
    EXPECT_EQ(read_bytes(aside / "not-a-photo.swap"), "left alone");
    EXPECT_EQ(log.find("stopped half-way was finished") != std::string::npos, c.spare.has_value()) << log;
  }
  // A rename refused: both entries stay, and so does their folder.
  const TempFolder data;
  const fs::path media = data / "media";
  const fs::path aside = media / ".restore-aside-restore-old-0a1b";
  fs::create_directories(aside);
  write_file(aside / id, "whole");
  write_file(aside / (id + ".swap"), "damaged");
  FaultFileSystem files;
  files.fail_op(FsOp::Rename, EIO);
  ::testing::internal::CaptureStderr();
  settle_photo_swaps(data.path(), files);
  remove_restore_photos_aside(data.path(), files);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("WARN start-up: a swap of photo " + id + " stopped half-way could not be finished: Other"),
            std::string::npos)
      << log;
  EXPECT_EQ(read_bytes(aside / id), "whole");
  EXPECT_EQ(read_bytes(aside / (id + ".swap")), "damaged");
  // Settled at a later start, the folder goes with its restore-old folder.
  settle_photo_swaps(data.path(), real_file_system());
  EXPECT_EQ(read_bytes(media / id), "whole");
  remove_restore_photos_aside(data.path(), real_file_system());
  EXPECT_FALSE(fs::exists(aside));
}

}  // namespace
}  // namespace hesto
