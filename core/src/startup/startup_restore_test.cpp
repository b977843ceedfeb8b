#include "startup/startup_restore.h"

#include <gtest/gtest.h>

#include "backup/backup_files.h"
#include "backup/backup_operations.h"
#include "backup/restore_rules.h"
#include "deals/entry_stamps.h"
#include "service/secret_hash.h"
#include "startup/startup_open.h"
#include "startup/startup_restore_intent.h"
#include "store/meta.h"
#include "store/storage_error.h"
#include "testing/fault_file_system.h"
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

TEST(OfficeTimeText, StoredTimesReadInTheOfficeZone) {
  EXPECT_EQ(office_time_text("2026-03-05T21:30:00.000Z"), "2026-03-06 00:30");
  EXPECT_EQ(office_time_text("not a time"), "not a time");
}

}  // namespace
}  // namespace hesto
