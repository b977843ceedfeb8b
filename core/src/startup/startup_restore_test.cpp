#include "startup/startup_restore.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>

#include <fmt/format.h>

#include "backup/backup_files.h"
#include "backup/backup_operations.h"
#include "backup/restore_recovery.h"
#include "backup/restore_rules.h"
#include "deals/entry_stamps.h"
#include "service/secret_hash.h"
#include "startup/restore_recovery_step.h"
#include "startup/startup_open.h"
#include "startup/startup_restore_intent.h"
#include "store/meta.h"
#include "store/storage_error.h"
#include "testing/fake_clock.h"
#include "testing/fault_file_system.h"
#include "testing/restore_photos_fixture.h"
#include "testing/startup_fixture.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;

namespace hesto {
namespace {

using namespace startup_testing;
using hesto::testing::TempFolder;
using std::chrono::hours;

const Clock::WallTime kNow{std::chrono::seconds{1'780'000'000}};

std::vector<std::string> names_of(const StartupOffers& offers) {
  std::vector<std::string> names;
  for (const BackupOffer& offer : offers.offers) names.push_back(offer.path.filename().string());
  return names;
}

TEST(StartupOffers, AutomaticBackupsNewestFirstOneDatedAheadLastOthersNeverOffered) {
  const TempFolder data;
  make_office(data.path());
  write_auto_backup(data.path(), "auto-week.hestobak", kNow - hours(24 * 7));
  write_auto_backup(data.path(), "auto-today.hestobak", kNow - hours(1));
  write_auto_backup(data.path(), "auto-ahead.hestobak", kNow + hours(48));
  write_auto_backup(data.path(), "auto-yesterday.hestobak", kNow - hours(24));
  write_auto_backup(data.path(), "pre-restore-x.hestobak", kNow);
  write_auto_backup(data.path(), "hesto-backup-manual.hestobak", kNow);
  write_file(data / "backups" / "auto-garbage.hestobak", "not a zip archive");
  ::testing::internal::CaptureStderr();
  const StartupOffers offers = list_startup_backup_offers(data.path(), kNow);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(names_of(offers), (std::vector<std::string>{"auto-today.hestobak", "auto-yesterday.hestobak",
                                                        "auto-week.hestobak", "auto-ahead.hestobak"}));
  EXPECT_EQ(offers.unreadable, 0u);
  EXPECT_EQ(log.find("could not be read"), std::string::npos) << log;
}

TEST(StartupOffers, CompareBackupsRules) {
  const BackupOffer newer{"a", "2026-05-02T00:00:00.000Z"};
  const BackupOffer older{"b", "2026-05-01T00:00:00.000Z"};
  const BackupOffer unreadable{"c", "yesterday"};
  const BackupOffer ahead{"d", "2099-01-01T00:00:00.000Z"};
  const Clock::WallTime now = *parse_rfc3339_time("2026-05-03T00:00:00Z");
  EXPECT_TRUE(compare_backups(now, newer, older));
  EXPECT_FALSE(compare_backups(now, older, newer));
  EXPECT_TRUE(compare_backups(now, older, unreadable));
  EXPECT_TRUE(compare_backups(now, unreadable, ahead));
  EXPECT_FALSE(compare_backups(now, ahead, unreadable));
}

TEST(StartupOffers, UnlistableFolderCountsOneUnreadable) {
  const TempFolder data;
  write_file(data / "backups", "a file, not a folder");
  ::testing::internal::CaptureStderr();
  const StartupOffers offers = list_startup_backup_offers(data.path(), kNow);
  const std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(offers.offers.empty());
  EXPECT_EQ(offers.unreadable, 1u);
  EXPECT_NE(log.find("WARN start-up: the backups folder could not be listed: "), std::string::npos) << log;
}

// The code is asked only for data of a newer version or data that failed
// for no known reason; damaged or missing data ask nothing, whatever they hold.
TEST(OfficeProtection, OnlyNewerOrUnexplainedDataAskForTheirCode) {
  const TempFolder data;
  make_office(data.path(), "4321");
  for (StartupFailureKind kind : {StartupFailureKind::Unknown, StartupFailureKind::NewerVersion}) {
    SCOPED_TRACE(std::string(startup_failure_kind_name(kind)));
    auto protection = read_office_protection(data.path(), kind);
    ASSERT_TRUE(protection.ok());
    ASSERT_TRUE(protection->has_value());
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(check_startup_restore_password(data.path(), kind, "").error().code, "PASSWORD_REQUIRED");
    EXPECT_EQ(check_startup_restore_password(data.path(), kind, "1234").error().code, "PASSWORD_INVALID");
    EXPECT_EQ(check_startup_restore_password(data.path(), kind, "4321 ").error().code, "PASSWORD_INVALID");
    EXPECT_TRUE(check_startup_restore_password(data.path(), kind, "4321").ok());
    ::testing::internal::GetCapturedStderr();
  }
  for (StartupFailureKind kind : {StartupFailureKind::Corrupt, StartupFailureKind::Missing, StartupFailureKind::Busy,
                                  StartupFailureKind::ReadOnly, StartupFailureKind::DiskFull,
                                  StartupFailureKind::UpgradeFailed}) {
    SCOPED_TRACE(std::string(startup_failure_kind_name(kind)));
    auto protection = read_office_protection(data.path(), kind);
    ASSERT_TRUE(protection.ok());
    EXPECT_FALSE(protection->has_value());
    EXPECT_TRUE(check_startup_restore_password(data.path(), kind, "").ok());
  }
}

TEST(OfficeProtection, UnreadableDataAreStrictOnlyForANewerVersion) {
  const TempFolder data;
  write_file(data / "hesto.sqlite", std::string(8192, '\x11'));
  ::testing::internal::CaptureStderr();
  auto lenient = read_office_protection(data.path(), StartupFailureKind::Unknown);
  auto strict = read_office_protection(data.path(), StartupFailureKind::NewerVersion);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(lenient.ok());
  EXPECT_FALSE(lenient->has_value());
  ASSERT_FALSE(strict.ok());
  EXPECT_EQ(strict.error().code, "PASSWORD_UNREADABLE");
  EXPECT_EQ(strict.error().message, kPasswordUnreadableMessage);
  EXPECT_NE(log.find("WARN start-up restore: the office code could not be read ("), std::string::npos) << log;
}

// A missing or damaged code refuses the restore only where the code is
// asked: it never blocks the restore of damaged or missing data.
TEST(OfficeProtection, InitializedProfileWithoutCodeIsUnreadableWhereTheCodeIsAsked) {
  const TempFolder data;
  make_office(data.path(), "4321");
  run_sql(data / "hesto.sqlite", "DELETE FROM meta WHERE key = 'office.password'");
  for (StartupFailureKind kind : {StartupFailureKind::Unknown, StartupFailureKind::NewerVersion}) {
    SCOPED_TRACE(std::string(startup_failure_kind_name(kind)));
    ::testing::internal::CaptureStderr();
    auto protection = read_office_protection(data.path(), kind);
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(protection.ok());
    EXPECT_EQ(protection.error().code, "PASSWORD_UNREADABLE");
    EXPECT_NE(log.find("WARN start-up restore: the office code is missing or cannot be read"), std::string::npos);
  }
  run_sql(data / "hesto.sqlite", "INSERT INTO meta (key, value) VALUES ('office.password', 'not a PHC text')");
  ::testing::internal::CaptureStderr();
  auto corrupt = read_office_protection(data.path(), StartupFailureKind::Corrupt);
  auto missing = read_office_protection(data.path(), StartupFailureKind::Missing);
  auto unknown = read_office_protection(data.path(), StartupFailureKind::Unknown);
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(corrupt.ok());
  EXPECT_FALSE(corrupt->has_value());
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->has_value());
  ASSERT_FALSE(unknown.ok());
  EXPECT_EQ(unknown.error().code, "PASSWORD_UNREADABLE");
}

TEST(OfficeProtection, EmptiedDatabaseBesideItsLogIsNeverOpened) {
  const TempFolder data;
  write_file(data / "hesto.sqlite", "");
  write_file(data / "hesto.sqlite-wal", std::string(4096, '\x22'));
  ::testing::internal::CaptureStderr();
  auto protection = read_office_protection(data.path(), StartupFailureKind::Unknown);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(protection.ok());
  EXPECT_FALSE(protection->has_value());
  EXPECT_EQ(size_of(data / "hesto.sqlite-wal"), 4096u);
}

class StartupRestore : public ::testing::Test {
 protected:
  void SetUp() override {
    make_office(data.path());
    // The backup holds one photo the live folder lacks and one it has.
    write_file(data / "media" / "11111111-0000-4000-8000-000000000001", "kept photo");
    backup = write_auto_backup(data.path(), "auto-one.hestobak", kNow - hours(2));
    run_sql(data / "hesto.sqlite", "INSERT INTO meta (key, value) VALUES ('after.backup', 'x')");
    damage_database(data / "hesto.sqlite");
    previous = read_bytes(data / "hesto.sqlite");
    write_file(data / "hesto.sqlite-wal", "previous log");
  }
  Result<StartupRestoreDone> restore(FileSystem& files) {
    ::testing::internal::CaptureStderr();
    auto lock = lock_backup_operations();
    Result<StartupRestoreDone> done = [&]() -> Result<StartupRestoreDone> {
      HESTO_TRY_ASSIGN(PreparedRestore prepared, prepare_restore(data.path(), backup, files));
      work = prepared.work.value_or(fs::path());
      return startup_restore(data.path(), std::move(prepared), BackupOffer{backup, "2026-01-01T00:00:00.000Z"}, kNow,
                             files);
    }();
    log = ::testing::internal::GetCapturedStderr();
    return done;
  }
  std::vector<fs::path> broken_folders() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(data.path())) {
      if (entry.path().filename().string().starts_with("broken-")) found.push_back(entry.path());
    }
    return found;
  }

  TempFolder data;
  fs::path backup;
  fs::path work;
  std::string previous;
  std::string log;
};

TEST_F(StartupRestore, PutsTheBackupInPlaceAndSetsThePreviousDataAside) {
  auto done = restore(real_file_system());
  ASSERT_TRUE(done.ok()) << done.error().code << " " << log;
  ASSERT_EQ(broken_folders().size(), 1u);
  const fs::path broken = broken_folders()[0];
  EXPECT_EQ(done->broken, broken);
  EXPECT_TRUE(broken.filename().string().starts_with("broken-20260528-"));
  EXPECT_EQ(read_bytes(broken / "hesto.sqlite"), previous);
  EXPECT_EQ(read_bytes(broken / "hesto.sqlite-wal"), "previous log");
  EXPECT_FALSE(fs::exists(data / "hesto.sqlite-wal"));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_FALSE(fs::exists(data / kStartupRestoreIntentName));
  EXPECT_EQ(read_bytes(data / "media" / "11111111-0000-4000-8000-000000000001"), "kept photo");
  EXPECT_NE(log.find("WARN start-up restore: " + backup.string() + " put in place; the previous database is kept aside"),
            std::string::npos)
      << log;
  // The restored database is whole.
  auto connection = Connection::open(sqlite_file_uri(data / "hesto.sqlite", "ro"));
  auto check = connection->prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check->step_row().ok());
  EXPECT_EQ(*check->column_text(0), "ok");
}

// The office code set after the backup was made stays the code of the
// restored data.
TEST(StartupRestoreCarry, TheCurrentOfficeCodeIsCarriedIntoTheRestoredData) {
  const TempFolder data;
  make_office(data.path());
  const fs::path backup = write_auto_backup(data.path(), "auto-one.hestobak", kNow - hours(2));
  const std::string hash = *hash_secret("4321");
  run_sql(data / "hesto.sqlite", "INSERT INTO meta (key, value) VALUES ('office.password', '" + hash + "')");
  ::testing::internal::CaptureStderr();
  auto lock = lock_backup_operations();
  auto prepared = prepare_restore(data.path(), backup);
  ASSERT_TRUE(prepared.ok());
  auto done = startup_restore(data.path(), std::move(prepared).value(), BackupOffer{backup, "x"}, kNow);
  ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(done.ok()) << done.error().code;
  auto protection = read_office_protection(data.path(), StartupFailureKind::Unknown);
  ASSERT_TRUE(protection.ok());
  EXPECT_EQ(protection->value_or(""), hash);
}

bool is_placing_rename(const hesto::testing::FaultFileSystem::Step& step) {
  return step.op == hesto::testing::FsOp::Rename && step.path.filename() == "hesto.sqlite" &&
         step.path.parent_path().filename().string().starts_with("restore-work-");
}

// A stop between moving the companions aside and placing the backup (the
// throw stands for the crash): the next start settles it and the previous
// database opens with its log.
TEST_F(StartupRestore, StopBeforeThePlacingIsSettledAtTheNextStart) {
  hesto::testing::FaultFileSystem files;
  files.before_step = [&](const hesto::testing::FaultFileSystem::Step& step) {
    if (is_placing_rename(step)) throw std::runtime_error("stopped");
  };
  EXPECT_THROW(restore(files), std::runtime_error);
  ::testing::internal::GetCapturedStderr();
  EXPECT_FALSE(fs::exists(data / "hesto.sqlite-wal"));  // moved aside when it stopped
  EXPECT_TRUE(fs::exists(data / kStartupRestoreIntentName));
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(settle_startup_restore_intent(data.path(), real_file_system()).ok());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_bytes(data / "hesto.sqlite"), previous);
  EXPECT_EQ(read_bytes(data / "hesto.sqlite-wal"), "previous log");
  EXPECT_FALSE(fs::exists(data / kStartupRestoreIntentName));
}

TEST_F(StartupRestore, RefusedPlacingPutsEverythingBack) {
  hesto::testing::FaultFileSystem files;
  files.before_step = [&](const hesto::testing::FaultFileSystem::Step& step) {
    if (is_placing_rename(step)) files.fail_op(hesto::testing::FsOp::Rename, EBUSY, 1);
  };
  auto done = restore(files);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code, "RESTORE_NOT_PLACED");
  EXPECT_EQ(done.error().message, kRestoreNotPlacedMessage);
  EXPECT_EQ(read_bytes(data / "hesto.sqlite"), previous);
  EXPECT_EQ(read_bytes(data / "hesto.sqlite-wal"), "previous log");
  EXPECT_TRUE(broken_folders().empty());
  EXPECT_TRUE(fs::exists(work / "hesto.sqlite"));
  EXPECT_FALSE(fs::exists(data / kStartupRestoreIntentName));
  EXPECT_NE(log.find("ERROR start-up restore: the backup could not be put in place: "), std::string::npos) << log;
}

// The database on a second disk, reached by a link (the disk there, or not
// mounted): placing the backup would put a local file in the link's place
// and leave the office's data behind. Refused before any file step of the
// data folder; the link and the previous data stay as they were.
TEST_F(StartupRestore, ALinkAtTheDatabaseIsNeverReplaced) {
  const TempFolder disk;
  fs::rename(data / "hesto.sqlite", disk / "hesto.sqlite");
  fs::rename(data / "hesto.sqlite-wal", disk / "hesto.sqlite-wal");
  fs::create_symlink(disk / "hesto.sqlite", data / "hesto.sqlite");
  for (const bool mounted : {true, false}) {
    SCOPED_TRACE(mounted ? "the disk there" : "the disk not mounted");
    if (!mounted) fs::rename(disk / "hesto.sqlite", disk / "elsewhere.sqlite");
    hesto::testing::FaultFileSystem files;
    auto done = restore(files);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().code, "RESTORE_LINKED_DATA");
    EXPECT_EQ(done.error().message, kRestoreOverLinkMessage);
    EXPECT_NE(log.find("WARN restore refused: hesto.sqlite in the data folder is a link to " +
                       (disk / "hesto.sqlite").string()),
              std::string::npos)
        << log;
    for (const auto& step : files.steps()) {
      EXPECT_TRUE(fs::relative(step.path, data.path()).string().starts_with("restore-work-"))
          << hesto::testing::fs_op_name(step.op) << " " << step.path;
    }
    EXPECT_TRUE(fs::is_symlink(data / "hesto.sqlite"));
    EXPECT_EQ(fs::read_symlink(data / "hesto.sqlite"), disk / "hesto.sqlite");
    EXPECT_TRUE(broken_folders().empty());
    EXPECT_FALSE(fs::exists(work));
    EXPECT_FALSE(fs::exists(data / kStartupRestoreIntentName));
  }
  EXPECT_EQ(read_bytes(disk / "elsewhere.sqlite"), previous);
  EXPECT_EQ(read_bytes(disk / "hesto.sqlite-wal"), "previous log");
}

// The photos on a second disk, reached by a link at "media": the backup's
// photos are added at the link's end, which stays a link.
TEST_F(StartupRestore, PhotosBehindALinkLandAtItsEnd) {
  const fs::path second = data / "second-disk";
  fs::create_directories(second);
  fs::rename(data / "media", second / "media");
  fs::create_symlink(second / "media", data / "media");
  auto done = restore(real_file_system());
  ASSERT_TRUE(done.ok()) << done.error().code << " " << log;
  EXPECT_TRUE(fs::is_symlink(data / "media"));
  EXPECT_EQ(read_bytes(second / "media" / "11111111-0000-4000-8000-000000000001"), "kept photo");
}

// The photos on a disk of their own (mounted at "media", or at the end of a
// link there): moving the backup's photos there answers EXDEV, so each is
// copied in. Placed, the photo is whole in "media" and the link stays; when
// the placing is then refused, the photos go back to the work folder the
// same way and nothing is left in "media".
TEST_F(StartupRestore, PhotosGoOntoADiskOfTheirOwn) {
  const std::string photo = "22222222-0000-4000-8000-000000000002";
  // A backup that holds the photo.
  const TempFolder source;
  make_office(source.path());
  add_photo(source.path(), photo, "kept photo");
  backup = write_auto_backup(source.path(), "auto-photo.hestobak", kNow - hours(1));
  const fs::path second = data / "second-disk";
  fs::create_directories(second);
  fs::rename(data / "media", second / "media");
  fs::create_symlink(second / "media", data / "media");
  for (const bool placed : {true, false}) {
    SCOPED_TRACE(placed ? "placed" : "placing refused");
    fs::remove(second / "media" / photo);
    previous = read_bytes(data / "hesto.sqlite");
    hesto::testing::FaultFileSystem files;
    files.before_step = [&](const hesto::testing::FaultFileSystem::Step& step) {
      const bool photo_move = step.op == hesto::testing::FsOp::Rename && step.path.filename() == photo;
      if (photo_move) files.fail_op(hesto::testing::FsOp::Rename, EXDEV, 1);
      if (!placed && is_placing_rename(step)) files.fail_op(hesto::testing::FsOp::Rename, EBUSY, 1);
    };
    auto done = restore(files);
    EXPECT_TRUE(fs::is_symlink(data / "media"));
    std::vector<std::string> in_media;
    for (const auto& entry : fs::directory_iterator(second / "media")) {
      in_media.push_back(entry.path().filename().string());
    }
    std::sort(in_media.begin(), in_media.end());
    if (placed) {
      ASSERT_TRUE(done.ok()) << done.error().code << " " << log;
      EXPECT_EQ(in_media, (std::vector<std::string>{"11111111-0000-4000-8000-000000000001", photo}));
      EXPECT_EQ(read_bytes(second / "media" / photo), "kept photo");
      EXPECT_FALSE(fs::exists(work));
    } else {
      ASSERT_FALSE(done.ok());
      EXPECT_EQ(done.error().code, "RESTORE_NOT_PLACED");
      EXPECT_EQ(done.error().message, kRestoreNotPlacedMessage);
      EXPECT_EQ(in_media, std::vector<std::string>{"11111111-0000-4000-8000-000000000001"});
      EXPECT_EQ(read_bytes(work / "media" / photo), "kept photo");
      EXPECT_EQ(read_bytes(data / "hesto.sqlite"), previous);
    }
  }
}

// The backup's office keeps its photos on a disk of their own. While that
// disk is away ("media" an empty folder without the mark: the disk not
// mounted; or a FUSE mount whose daemon ended) nothing is placed and nothing
// is written into "media" (the folder under the mount point stays empty);
// once it is back, the backup's photos land on it and the restored data take
// the live folder's mark.
TEST_F(StartupRestore, NothingIsPlacedWhileThePhotosDiskIsAway) {
  const std::string photo = "22222222-0000-4000-8000-000000000002";
  const std::string mark = "33333333-0000-4000-8000-000000000003";
  const TempFolder source;
  make_office(source.path());
  add_photo(source.path(), photo, "kept photo");
  run_sql(source / "hesto.sqlite", "INSERT INTO meta (key, value) VALUES ('media.folder_id', '" + mark + "')");
  backup = write_auto_backup(source.path(), "auto-photo.hestobak", kNow - hours(1));
  const fs::path disk = data / "photos-disk";
  fs::rename(data / "media", disk);
  write_file(disk / ".hesto-photos-folder", mark + "\n");
  fs::create_directory(data / "media");

  hesto::testing::FaultFileSystem files;
  for (const char* away : {"not mounted", "FUSE daemon ended"}) {
    SCOPED_TRACE(away);
    if (std::string_view(away) == "FUSE daemon ended") files.disconnect(data / "media");
    auto done = restore(files);
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().code, "PHOTOS_FOLDER_AWAY");
    EXPECT_NE(done.error().message.find((data / "media").string()), std::string::npos) << done.error().message;
    EXPECT_TRUE(broken_folders().empty());
    EXPECT_EQ(read_bytes(data / "hesto.sqlite"), previous);
    files.connect(data / "media");
    EXPECT_TRUE(fs::is_empty(data / "media"));
  }

  fs::remove(data / "media");
  fs::rename(disk, data / "media");
  auto done = restore(files);
  ASSERT_TRUE(done.ok()) << done.error().code << " " << log;
  EXPECT_EQ(read_bytes(data / "media" / photo), "kept photo");
  auto restored = Connection::open(sqlite_file_uri(data / "hesto.sqlite", "ro"));
  auto recorded = read_meta_plain(*restored, "media.folder_id");
  ASSERT_TRUE(recorded.ok());
  EXPECT_EQ(recorded->value_or(""), mark);
}

// A backup from before the mark (its database names no photos folder) while
// the photos disk is not mounted: the unmarked empty folder under the mount
// point holds none of the backup's photos, so nothing is placed and nothing
// written there; once the disk is back (it holds them), the restore goes on.
TEST_F(StartupRestore, ABackupFromBeforeTheMarkWaitsForThePhotosDiskToo) {
  const std::string photo = "22222222-0000-4000-8000-000000000002";
  const TempFolder source;
  make_office(source.path());
  add_photo(source.path(), photo, "kept photo");
  backup = write_auto_backup(source.path(), "auto-photo.hestobak", kNow - hours(1));
  const fs::path disk = data / "photos-disk";
  fs::create_directories(disk);
  write_file(disk / photo, "kept photo");
  fs::remove_all(data / "media");
  fs::create_directory(data / "media");

  hesto::testing::FaultFileSystem files;
  auto done = restore(files);
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code, "PHOTOS_FOLDER_AWAY");
  EXPECT_TRUE(fs::is_empty(data / "media"));
  EXPECT_TRUE(broken_folders().empty());
  EXPECT_EQ(read_bytes(data / "hesto.sqlite"), previous);

  fs::remove(data / "media");
  fs::rename(disk, data / "media");
  done = restore(files);
  ASSERT_TRUE(done.ok()) << done.error().code << " " << log;
  EXPECT_EQ(read_bytes(data / "media" / photo), "kept photo");
  EXPECT_FALSE(fs::exists(data / "media" / ".hesto-photos-folder"));
}

// ---------------------------------------------------------------------------
// The photos of a start-up restore over damaged data (the photos step itself
// is tested with backup/restore_photos.h): the backup goes in place with the
// damaged photos mended; an undone placing puts everything back; a full data
// disk is named; the copies of photos that wait are kept in the broken folder
// before the database goes in place, so that no stop loses them, and the
// next start puts them in; an office whose unmarked photos folder takes no
// writes opens with its photos waiting.

namespace rpt = restore_photos_testing;
using hesto::testing::FaultFileSystem;
using hesto::testing::FsOp;

class StartupRestorePhotos : public rpt::DamagedPhotosOffice {
 protected:
  // The restore as the shell runs it, through `through` (the fixture's
  // `files` where none), with `more` adding faults.
  Result<StartupRestoreDone> restore(const std::function<void(const FaultFileSystem::Step&)>& more = {},
                                     FaultFileSystem* through = nullptr) {
    FaultFileSystem& fs_used = through != nullptr ? *through : files;
    fs_used.before_step = [this, more, &fs_used](const FaultFileSystem::Step& step) {
      across_disks(fs_used, step);
      if (more) more(step);
    };
    told.clear();
    ::testing::internal::CaptureStderr();
    auto lock = lock_backup_operations();
    Result<StartupRestoreDone> done = [&]() -> Result<StartupRestoreDone> {
      HESTO_TRY_ASSIGN(PreparedRestore prepared, prepare_restore(data.path(), backup, fs_used));
      work = prepared.work.value_or(fs::path());
      prepared_at = fs_used.steps().size();
      return startup_restore(data.path(), std::move(prepared), BackupOffer{backup, "2026-01-01T00:00:00.000Z"},
                             rpt::kNow, fs_used,
                             [this](std::uint64_t done, std::uint64_t total) { told.emplace_back(done, total); });
    }();
    log = ::testing::internal::GetCapturedStderr();
    return done;
  }
  // The next start as the shell runs it, through `through`.
  Result<std::unique_ptr<Backend>> next_start(std::shared_ptr<FileSystem> through = shared_real_file_system()) {
    StartupOpenSeams seams;
    seams.clock = std::make_shared<hesto::testing::FakeClock>();
    seams.file_system = std::move(through);
    seams.recover = recover_restore_at_start;
    ::testing::internal::CaptureStderr();
    Result<std::unique_ptr<Backend>> opened = startup_open_database(data.path(), seams);
    log = ::testing::internal::GetCapturedStderr();
    return opened;
  }
  std::shared_ptr<FileSystem> through_files() { return std::shared_ptr<FileSystem>(&files, [](FileSystem*) {}); }
  std::vector<fs::path> broken_folders() const {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(data.path())) {
      if (entry.path().filename().string().starts_with("broken-")) found.push_back(entry.path());
    }
    return found;
  }
  // The aside folder of the restore whose broken folder is `broken`.
  fs::path aside(const fs::path& broken) const {
    return live(rpt::kWhole).parent_path() / (".restore-aside-" + broken.filename().string());
  }
  // Everything as it was before the restore: the damaged data in place.
  void expect_as_before() {
    EXPECT_TRUE(rpt::holds(data / "hesto.sqlite", previous));
    for (const auto& [id, bytes] : damaged) EXPECT_TRUE(rpt::holds(live(id), bytes));
    EXPECT_TRUE(rpt::holds(live(rpt::kWhole), whole[std::string(rpt::kWhole)]));
    EXPECT_TRUE(broken_folders().empty());
    for (const auto& entry : fs::directory_iterator(live(rpt::kWhole).parent_path())) {
      EXPECT_FALSE(entry.path().filename().string().ends_with(".part")) << entry.path();
    }
  }

  std::size_t prepared_at = 0;  // the steps the unpacking took
  std::vector<std::pair<std::uint64_t, std::uint64_t>> told;
};

INSTANTIATE_TEST_SUITE_P(Backups, StartupRestorePhotos, rpt::every_where(), rpt::where_name);

TEST_P(StartupRestorePhotos, TheBackupGoesInPlaceWithTheDamagedPhotosMended) {
  auto done = restore();
  ASSERT_TRUE(done.ok()) << done.error().code << " " << done.error().message << "\n" << log;
  for (const auto& [id, bytes] : whole) EXPECT_TRUE(rpt::holds(live(id), bytes));
  for (const auto& [id, bytes] : damaged) EXPECT_TRUE(rpt::holds(aside(done->broken) / id, bytes));
  EXPECT_TRUE(done->waiting.empty());
  EXPECT_TRUE(rpt::holds(done->broken / "hesto.sqlite", previous));
  EXPECT_FALSE(rpt::holds(data / "hesto.sqlite", previous));
  EXPECT_FALSE(fs::exists(work));
  EXPECT_NE(log.find("WARN start-up restore: 3 photo(s) checked, 2 damaged replaced from the backup"),
            std::string::npos)
      << log;
  EXPECT_EQ(told, (std::vector<std::pair<std::uint64_t, std::uint64_t>>{{0, 3}, {1, 3}, {2, 3}, {3, 3}}));
}

// The placing refused at its last rename: the damaged photos are back where
// they were (the office's files as before), the whole copies stay in the
// work folder with the backup's database; also the copies of photos that
// waited (a read-only photos disk), which had been kept in the broken folder.
TEST_P(StartupRestorePhotos, AnUndonePlacingPutsEverythingBack) {
  for (const bool read_only : {false, true}) {
    SCOPED_TRACE(read_only ? "photos waiting" : "photos mended");
    lay_again();
    if (read_only) files.make_read_only(data / "media");
    auto done = restore([this](const FaultFileSystem::Step& step) {
      if (is_placing_rename(step)) files.fail_op(FsOp::Rename, EBUSY, 1);
    });
    files.make_writable(data / "media");
    ASSERT_FALSE(done.ok());
    EXPECT_EQ(done.error().code, "RESTORE_NOT_PLACED");
    EXPECT_EQ(done.error().message, kRestoreNotPlacedMessage);
    expect_as_before();
    for (const auto& [id, bytes] : damaged) EXPECT_TRUE(rpt::holds(work / "media" / id, whole[id]));
    EXPECT_EQ(log.find("start-up restore undo failed"), std::string::npos) << log;
    EXPECT_EQ(log.find(" waits: ") != std::string::npos, read_only) << log;
  }
}

// The data folder's disk filling up while the database's copy is written
// into the broken folder: everything goes back, and the message says the
// disk is full and names its folder.
TEST_P(StartupRestorePhotos, AFullDataDiskIsToldByItsFolder) {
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
TEST_P(StartupRestorePhotos, AnUnreadablePreviousDatabaseUndoesThePlacing) {
  files.fail_read(data / "hesto.sqlite", 4096, EIO);
  auto done = restore();
  files.clear_read_faults();
  ASSERT_FALSE(done.ok());
  EXPECT_EQ(done.error().code, "RESTORE_NOT_PLACED");
  EXPECT_EQ(done.error().message, kRestoreNotPlacedMessage);
  expect_as_before();
  EXPECT_EQ(log.find("start-up restore undo failed"), std::string::npos) << log;
}

// A photos disk that takes nothing: the photos that need mending wait and
// the database goes in place all the same; their copies are kept in the
// broken folder before the database's rename, the box tells how many, the
// folder and why, and the next start with a disk that takes them puts them
// in.
TEST_P(StartupRestorePhotos, PhotosThatWaitAreKeptBeforeTheDatabaseGoesInPlace) {
  files.make_read_only(data / "media");
  auto done = restore();
  files.make_writable(data / "media");
  ASSERT_TRUE(done.ok()) << done.error().code << " " << done.error().message << "\n" << log;
  EXPECT_FALSE(rpt::holds(data / "hesto.sqlite", previous)) << "the backup's database is in place";
  EXPECT_FALSE(fs::exists(work));
  std::set<std::string> waiting;
  for (const WaitingPhoto& photo : done->waiting) waiting.insert(photo.name);
  EXPECT_EQ(waiting, (std::set<std::string>{std::string(rpt::kCut), std::string(rpt::kWritten)}));
  ASSERT_EQ(done->waiting_copies, done->broken / kWaitingPhotosFolderName);
  for (const std::string& id : waiting) {
    EXPECT_TRUE(rpt::holds(live(id), damaged[id])) << "left as it was";
    EXPECT_TRUE(rpt::holds(done->waiting_copies / id, whole[id]));
  }
  // Every move of a copy into the broken folder comes before the database's.
  std::size_t last_kept = 0, placing = 0;
  for (std::size_t i = 0; i < files.steps().size(); ++i) {
    const FaultFileSystem::Step& step = files.steps()[i];
    if (step.op == FsOp::Rename && step.path.parent_path() == work / "media") last_kept = i + 1;
    if (is_placing_rename(step)) placing = i + 1;
  }
  EXPECT_GT(last_kept, 0u);
  EXPECT_LT(last_kept, placing);
  EXPECT_NE(log.find("WARN start-up restore: 2 photo(s) wait; their copies are kept in " +
                     done->waiting_copies.string()),
            std::string::npos)
      << log;
  const std::string told_text = waiting_photos_text(done->waiting, done->disk_left, (data / "media").string(),
                                                    done->waiting_copies.string());
  EXPECT_NE(told_text.find("لم توضع صورتان من صور النسخة الاحتياطية"), std::string::npos) << told_text;
  EXPECT_NE(told_text.find("لا يقبل الكتابة"), std::string::npos) << told_text;
  EXPECT_NE(told_text.find(done->waiting_copies.string()), std::string::npos) << told_text;
  auto opened = next_start();
  ASSERT_TRUE(opened.ok()) << opened.error().code << "\n" << log;
  for (const auto& [id, bytes] : whole) EXPECT_TRUE(rpt::holds(live(id), bytes));
  EXPECT_FALSE(fs::exists(done->waiting_copies));
  EXPECT_NE(log.find("INFO start-up: 2 waiting photo(s) put in place"), std::string::npos) << log;
}

// The copies cannot be kept in the broken folder (no folder can be made
// there, nor the work folder's photos moved there): the database goes in
// place, the box names no place for them, and the work folder that holds
// them is left where it is.
TEST_P(StartupRestorePhotos, CopiesThatCannotBeKeptStayInTheWorkFolder) {
  files.make_read_only(data / "media");
  auto done = restore([this](const FaultFileSystem::Step& step) {
    if (step.op == FsOp::CreateFolders && step.path.filename() == kWaitingPhotosFolderName)
      files.fail_op(FsOp::CreateFolders, EIO, 1);
    if (step.op == FsOp::Rename && step.path == work / "media") files.fail_op(FsOp::Rename, EIO, 1);
  });
  files.make_writable(data / "media");
  ASSERT_TRUE(done.ok()) << done.error().code << " " << done.error().message << "\n" << log;
  EXPECT_EQ(done->waiting.size(), 2u);
  EXPECT_TRUE(done->waiting_copies.empty());
  for (const WaitingPhoto& photo : done->waiting) EXPECT_TRUE(rpt::holds(work / "media" / photo.name, whole[photo.name]));
  EXPECT_NE(log.find("WARN start-up restore: 2 photo(s) wait; their copies are left in " + work.string()),
            std::string::npos)
      << log;
  const std::string told_text = waiting_photos_text(done->waiting, done->disk_left, (data / "media").string(), "");
  EXPECT_EQ(told_text.find("محفوظة في"), std::string::npos) << told_text;
  EXPECT_NE(told_text.find("وتعذر حفظ نسخها"), std::string::npos) << told_text;

  // The next starts, with the photos folder there and without it, keep the
  // work folder and its copies, and take none of it for an interrupted
  // restore's photos.
  for (const bool media_there : {true, false}) {
    SCOPED_TRACE(media_there ? "photos folder there" : "photos folder away");
    if (!media_there) fs::rename(data / "media", data / "media-away");
    (void)recover_interrupted_restore(data.path(), files);
    EXPECT_EQ(fs::exists(data / "media"), media_there);
    for (const WaitingPhoto& photo : done->waiting)
      EXPECT_TRUE(rpt::holds(work / "media" / photo.name, whole[photo.name]));
  }
  fs::rename(data / "media-away", data / "media");
}

// An office from before the photos folder's mark, its photos folder taking
// no writes (a read-only disk, or a folder this user may not write): the
// restore goes in with the photos waiting, and the office opens, its folder
// unmarked, as it does where the folder is marked; once the folder takes
// writes, the next start marks it and puts the photos in.
TEST_P(StartupRestorePhotos, AnUnmarkedPhotosFolderThatTakesNoWritesOpensTheOffice) {
  for (const auto& [error, why] : {std::pair{EROFS, "لا يقبل الكتابة"}, std::pair{EACCES, "صلاحيات المجلد"}}) {
    SCOPED_TRACE(why);
    lay_again();
    fs::remove(live(rpt::kWhole).parent_path() / ".hesto-photos-folder");
    files.make_read_only(data / "media", error);
    auto done = restore();
    ASSERT_TRUE(done.ok()) << done.error().code << " " << done.error().message << "\n" << log;
    EXPECT_EQ(done->waiting.size(), 2u);
    const std::string told_text = waiting_photos_text(done->waiting, done->disk_left, (data / "media").string(),
                                                      done->waiting_copies.string());
    EXPECT_NE(told_text.find(why), std::string::npos) << told_text;
    {
      auto opened = next_start(through_files());
      ASSERT_TRUE(opened.ok()) << opened.error().code << " " << opened.error().message << "\n" << log;
      EXPECT_NE(log.find("could not be marked"), std::string::npos) << log;
      for (const auto& [id, bytes] : damaged) EXPECT_TRUE(rpt::holds(done->waiting_copies / id, whole[id]));
    }
    files.make_writable(data / "media");
    auto opened = next_start(through_files());
    ASSERT_TRUE(opened.ok()) << opened.error().code << "\n" << log;
    for (const auto& [id, bytes] : whole) EXPECT_TRUE(rpt::holds(live(id), bytes));
    EXPECT_TRUE(fs::exists(live(rpt::kWhole).parent_path() / ".hesto-photos-folder"));
  }
}

// A start-up restore over a read-only photos disk stopped at each of its
// steps (the process killed, or the power cut and unsynced writes lost):
// the next start finds the previous data (which still cannot be opened) with
// every photo as it was, or the backup's with every photo whole at its
// name once the disk takes writes: a photo that waited is never lost.
class StartupRestoreStops : public StartupRestorePhotos {
 protected:
  void run(bool kill) {
    files.make_read_only(data / "media");
    ASSERT_TRUE(restore().ok()) << log;
    const std::vector<FaultFileSystem::Step> reference = files.steps();
    const std::size_t first = prepared_at + 1;
    files.make_writable(data / "media");
    for (std::size_t n = first; n <= reference.size(); ++n) {
      lay_again();
      FaultFileSystem stopping;
      stopping.renames_need_both_folders = true;
      stopping.make_read_only(data / "media");
      const int step = static_cast<int>(n);
      if (kill) {
        std::fflush(stdout);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
          (void)restore(
              [&](const FaultFileSystem::Step&) {
                if (static_cast<int>(stopping.steps().size()) == step) _exit(0);
              },
              &stopping);
          _exit(3);
        }
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child did not stop at step " << n;
      } else {
        stopping.stop_at(step);
        (void)restore({}, &stopping);
        stopping.lose_unsynced_data();
      }
      const std::string at = fmt::format("step {}: {} {}", n, hesto::testing::fs_op_name(reference[n - 1].op),
                                         fs::relative(reference[n - 1].path, data.path()).string());
      auto opened = next_start();
      if (opened.ok()) {
        for (const auto& [id, bytes] : whole) EXPECT_TRUE(rpt::holds(live(id), bytes)) << at;
      } else {
        EXPECT_TRUE(rpt::holds(data / "hesto.sqlite", previous)) << at;
        for (const auto& [id, bytes] : whole) {
          const bool as_it_was = damaged.contains(id) && rpt::holds(live(id), damaged[id]);
          EXPECT_TRUE(as_it_was || rpt::holds(live(id), bytes)) << at << ": " << id;
        }
      }
    }
  }
};

INSTANTIATE_TEST_SUITE_P(OnItsOwnDisk, StartupRestoreStops,
                         ::testing::Values(rpt::Where{"store_own_disk", true, true}), rpt::where_name);

TEST_P(StartupRestoreStops, KilledAtEveryStep) { run(true); }

TEST_P(StartupRestoreStops, PowerCutAtEveryStep) { run(false); }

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

TEST(OfficeTimeText, StoredTimesReadInTheOfficeZone) {
  EXPECT_EQ(office_time_text("2026-03-05T21:30:00.000Z"), "2026-03-06 00:30");
  EXPECT_EQ(office_time_text("not a time"), "not a time");
}

}  // namespace
}  // namespace hesto
