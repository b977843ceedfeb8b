/*
 * Drives startup_open_database over throwaway data folders and checks three things: the answer or
 * error code, the files left on disk, and the lines written to stderr. A typical test lays out a
 * folder, calls the fixture's open(), then reads `log`, which the next open() overwrites. Swapping
 * `files` for a fault file system before open() makes that start meet a chosen failure. Tests that
 * need a recovery or an upgrade callback build their own seams, and the three about a stopped
 * start-up restore call settle_startup_restore_intent directly. The last test runs the open
 * against a disk that never answers and puts a limit on the time it takes.
 */
#include "startup/startup_open.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include "media/media_files.h"
#include "media/photos_disk_calls.h"
#include "media/photos_folder_messages.h"
#include "startup/restore_recovery_step.h"
#include "startup/startup_restore_intent.h"
#include "store/schema.h"
#include "store/storage_error.h"
#include "testing/fake_clock.h"
#include "testing/fault_file_system.h"
#include "testing/silent_disk.h"
#include "testing/startup_fixture.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;

namespace hesto {
namespace {

using namespace startup_testing;
using hesto::testing::TempFolder;

// Googletest builds a new fixture for each test, so the folder, clock and file system never carry
// over between tests. They do carry over between the cases of a loop inside one test, which is why
// those loops empty the folder or use a new one themselves.
class StartupOpen : public ::testing::Test {
 protected:
  // Leaves `recover` and `upgrade_begins` unset, so no restore recovery runs and a successful open
  // logs "restore recovery None". A test about either one has to fill in its own seams.
  Result<std::unique_ptr<Backend>> open() {
    StartupOpenSeams seams;
    seams.clock = clock;
    seams.file_system = files;
    ::testing::internal::CaptureStderr();
    Result<std::unique_ptr<Backend>> opened = startup_open_database(data.path(), seams);
    // The capture ends before the result is looked at. Googletest allows one stderr capture at a
    // time, so a failed assertion that returned while it was still running would break the next
    // CaptureStderr.
    log = ::testing::internal::GetCapturedStderr();
    return opened;
  }
  // Reads the schema over a connection of its own instead of through open(), which would upgrade
  // an older database and hide the number being asked for. Answers -1, which is no real schema,
  // when the version cannot be read.
  std::int64_t user_version() {
    auto connection = Connection::open(sqlite_uri());
    auto version = schema_version(*connection);
    return version.ok() ? *version : -1;
  }
  // A plain path in spite of the name, unlike the URI with an "rw" mode that the start-up open
  // builds before its copy.
  std::string sqlite_uri() { return (data / "hesto.sqlite").string(); }

  TempFolder data;
  std::shared_ptr<hesto::testing::FakeClock> clock = std::make_shared<hesto::testing::FakeClock>();
  // The seams share ownership of it and the Backend receives it too, so a test may replace this
  // pointer while an earlier Backend still uses the old file system.
  std::shared_ptr<FileSystem> files = shared_real_file_system();
  // What the latest captured call wrote to stderr; the assertions search it for whole log lines or
  // parts of them.
  std::string log;
};

TEST_F(StartupOpen, FirstStartMakesANewDatabaseAndSaysSo) {
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error().code;
  EXPECT_TRUE(fs::is_directory(data / "media"));
  EXPECT_TRUE(fs::is_directory(data / "staging"));
  // save_before_upgrade returns as soon as it sees no database file, before it would make
  // "backups". A new office therefore starts without that folder.
  EXPECT_FALSE(fs::exists(data / "backups"));
  EXPECT_NE(log.find("INFO data opened: schema 4, restore recovery None"), std::string::npos) << log;
  EXPECT_FALSE((*opened)->restore_recovery.has_value());
}

// Each case leaves the database missing beside one sign of earlier data.
TEST_F(StartupOpen, MissingDatabaseBesideSignsOfDataIsRefusedWithoutMakingOne) {
  // `prepare` receives the emptied data folder and lays one sign in it. `logged` is an extra line
  // that the two cases with a link leading nowhere expect besides the common refusal.
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    std::string logged = {};
  };
  // A second disk that is not mounted: its mount point is there, empty.
  const TempFolder disk;
  // Nothing is ever created at this path, so a link to it is seen by entry_status, which looks at
  // the link itself, but not by status, which follows it.
  const fs::path unmounted = disk / "hesto.sqlite";
  const Case cases[] = {
      {"link that leads nowhere",
       [&](const fs::path& d) { fs::create_symlink(unmounted, d / "hesto.sqlite"); },
       "ERROR start-up: hesto.sqlite is a link to " + unmounted.string() + ", which leads nowhere"},
      {"photos on a disk not mounted",
       [&](const fs::path& d) { fs::create_symlink(disk / "media", d / "media"); },
       "ERROR start-up: media is a link to " + (disk / "media").string() + ", which leads nowhere"},
      {"photos alone", [](const fs::path& d) { write_file(d / "media" / "11111111-0000-4000-8000-000000000001", "x"); }},
      {"a photo kept on a second disk",
       [&](const fs::path& d) {
         // The target exists here, so this is a working link to a photo kept elsewhere. The id
         // ends in a capital letter, so check_media_id has to accept one for the case to be
         // refused.
         write_file(disk / "photo", "x");
         fs::create_directories(d / "media");
         fs::create_symlink(disk / "photo", d / "media" / "11111111-0000-4000-8000-00000000000A");
       }},
      {"a photo on a disk not mounted",
       [&](const fs::path& d) {
         // The folder entry is skipped, so the refusal has to come from the link beside it. That
         // link counts though its target is gone, because entry_status reports on the link itself.
         fs::create_directories(d / "media" / "lost+found");
         fs::create_symlink(disk / "media" / "p", d / "media" / "11111111-0000-4000-8000-000000000002");
       }},
      {"auto backup", [](const fs::path& d) { write_file(d / "backups" / "auto-2026.hestobak", "x"); }},
      {"pre-upgrade copy", [](const fs::path& d) { write_file(d / "backups" / "pre-upgrade-v2-v4.hestobak", "x"); }},
      {"journal alone", [](const fs::path& d) { write_file(d / "restore.journal", "{}"); }},
      {"restore-old folder", [](const fs::path& d) { fs::create_directories(d / "restore-old-ab"); }},
      {"empty file, empty log, broken folder",
       [](const fs::path& d) {
         // With a log of 0 bytes the emptied-database check does not apply, since it needs a log
         // larger than 0. database_missing then counts the empty file as missing, and the
         // "broken-" folder is the sign that gives DATA_MISSING instead of the damaged-data error.
         write_file(d / "hesto.sqlite", "");
         write_file(d / "hesto.sqlite-wal", "");
         fs::create_directories(d / "broken-20260101-000000-abcdef12");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the contents but keeps the folder, which TempFolder owns. A sign left over from the
    // case before would make the next one pass for the wrong reason.
    for (const auto& entry : fs::directory_iterator(data.path())) fs::remove_all(entry.path());
    c.prepare(data.path());
    // fs::exists follows links, so the case with a link leading nowhere counts as having no file,
    // before and after the open. Only the case with an empty database file gives true.
    const bool had_file = fs::exists(data / "hesto.sqlite");
    auto opened = open();
    EXPECT_FALSE(opened.ok());
    // Goes on to the next case instead of ending the test, and keeps error() from being read on a
    // successful result.
    if (opened.ok()) continue;
    EXPECT_EQ(opened.error().code, "DATA_MISSING");
    EXPECT_EQ(opened.error().message, kDataMissingMessage);
    EXPECT_EQ(fs::exists(data / "hesto.sqlite"), had_file);
    if (had_file) {
      // The size matters as well as the presence: SQLite writing a schema into the empty file
      // would leave it in place but no longer at 0 bytes.
      EXPECT_EQ(size_of(data / "hesto.sqlite"), 0u);
    }
    EXPECT_NE(log.find("ERROR start-up: the database is missing but the folder held data; not making an empty one"),
              std::string::npos);
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    // Creating a file through a link that leads nowhere makes it at the link's target, so a new
    // database would turn up here and not in the data folder.
    EXPECT_FALSE(fs::exists(unmounted));
    EXPECT_FALSE(fs::exists(disk / "media"));
  }
}

// A disk of its own mounted at "media" before the first start holds its
// lost+found; a file manager leaves hidden files. Only a file or a link
// under a media id's name is a photo the program stored: anything else
// there starts a new office, and stays as it was, but for the part file a
// move into "media" cut off, which the start-up's clean-up takes away.
TEST_F(StartupOpen, APhotosFolderHoldingNoStoredPhotoStartsANewOffice) {
  struct Case {
    const char* name;
    std::function<void(const fs::path&)> prepare;
    bool cleared = false;  // the start-up's clean-up removes what was put there
  };
  const Case cases[] = {
      {"a fresh disk's lost+found",
       [](const fs::path& m) {
         fs::create_directories(m / "lost+found");
         // Sets the mode to exactly 0700, as a private folder the test's own user can still list
         // and remove.
         fs::permissions(m / "lost+found", fs::perms::owner_all);
       }},
      {"a hidden file", [](const fs::path& m) { write_file(m / ".directory", "[Desktop Entry]"); }},
      {"a part file of a move cut off",
       [](const fs::path& m) { write_file(m / "11111111-0000-4000-8000-000000000001.part", "x"); }, true},
      {"a file under another name", [](const fs::path& m) { write_file(m / "11111111-0000-4000-8000-000000000001.jpg", "x"); }},
      {"a folder under a media id's name",
       [](const fs::path& m) { fs::create_directories(m / "11111111-0000-4000-8000-000000000001"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(data.path())) fs::remove_all(entry.path());
    // The folder has to exist before the first open, as a mount point would; the start must accept
    // it and not take its mere presence for an office.
    fs::create_directories(data / "media");
    c.prepare(data / "media");
    const std::vector<std::string> before = hesto::testing::folder_names(data / "media");
    auto opened = open();
    ASSERT_TRUE(opened.ok()) << opened.error().code << " " << log;
    EXPECT_TRUE(fs::exists(data / "hesto.sqlite"));
    // The list taken before the open is the measure: an equal list means that no name was added or
    // lost. In the cleared case the part file was the single entry, so nothing may remain.
    EXPECT_EQ(hesto::testing::folder_names(data / "media"), c.cleared ? std::vector<std::string>{} : before);
  }
}

// SQLite takes an empty database file for a new database and deletes the
// write-ahead log beside it, with every change the log held. The start-up
// open must not touch such a file: it is damaged data, not a new office.
TEST_F(StartupOpen, EmptyDatabaseBesideAWriteAheadLogIsDamagedAndTheLogIsKept) {
  // These bytes are no valid write-ahead log. That does not matter here, because
  // is_database_emptied_beside_wal goes by the size alone and 4096 is more than 0.
  const std::string wal_bytes(4096, '\x37');
  {
    // What the engine does on its own, even read-only.
    const TempFolder scratch;
    write_file(scratch / "hesto.sqlite", "");
    write_file(scratch / "hesto.sqlite-wal", wal_bytes);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2((scratch / "hesto.sqlite").c_str(), &raw, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    // sqlite3_open_v2 does not read the file yet; the first query is what makes the engine look at
    // the database and its log.
    ASSERT_EQ(sqlite3_exec(raw, "SELECT count(*) FROM sqlite_master", nullptr, nullptr, nullptr), SQLITE_OK);
    sqlite3_close(raw);
    // Guards the reason for the refusal. If the engine ever stopped deleting the log, this would
    // fail and show that the premise of the check had changed.
    EXPECT_FALSE(fs::exists(scratch / "hesto.sqlite-wal")) << "the engine kept the log after all";
  }
  write_file(data / "hesto.sqlite", "");
  write_file(data / "hesto.sqlite-wal", wal_bytes);
  auto opened = open();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, "STORAGE_ERROR");
  EXPECT_EQ(opened.error().message, kStorageDamagedMessage);
  // Comparing the full contents, and not just the presence, shows that no engine call reached the
  // log before the open gave up.
  EXPECT_EQ(read_bytes(data / "hesto.sqlite-wal"), wal_bytes);
  EXPECT_EQ(size_of(data / "hesto.sqlite"), 0u);
}

TEST_F(StartupOpen, OlderSchemaIsSavedBeforeItsUpgrade) {
  {
    // The inner block closes this connection before open() runs, so the start-up finds a database
    // that nothing else holds.
    auto connection = Connection::open(sqlite_uri());
    ASSERT_TRUE(apply_connection_settings(*connection).ok());
    // Stops the migration at schema 2. That lies in the range save_before_upgrade copies, at least
    // 1 and below 4, so the copy is named "pre-upgrade-v2-v4.hestobak".
    ASSERT_TRUE(migrate_schema(*connection, 2).ok());
  }
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error().code;
  EXPECT_TRUE(fs::is_regular_file(data / "backups" / "pre-upgrade-v2-v4.hestobak"));
  EXPECT_NE(log.find("INFO schema 2 -> 4: saving " + (data / "backups" / "pre-upgrade-v2-v4.hestobak").string() +
                     " first"),
            std::string::npos)
      << log;
  // This resets the unique_ptr inside the Result, which destroys the Backend and closes its store
  // before user_version opens the file again.
  opened->reset();
  EXPECT_EQ(user_version(), 4);
}

// The open says when it begins to upgrade a database at an older schema,
// before the file changes (the schema still the old one, its copy made),
// and never for a new file or one at this build's schema.
TEST_F(StartupOpen, TheBeginningOfAnUpgradeIsToldBeforeTheFileChanges) {
  // `told` says whether upgrade_begins must be called; of the three starting points, only the
  // older schema has something to upgrade.
  struct Case {
    const char* name;
    std::int64_t schema;  // -1: no database yet
    bool told;
  } cases[] = {{"a new office", -1, false}, {"schema 2", 2, true}, {"this build's schema", kSchemaVersion, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::error_code gone;
    // Here the whole folder goes and is made again. The error code overload keeps a failed removal
    // from throwing.
    fs::remove_all(data.path(), gone);
    fs::create_directories(data.path());
    if (c.schema >= 0) {
      auto connection = Connection::open(sqlite_uri());
      ASSERT_TRUE(apply_connection_settings(*connection).ok());
      ASSERT_TRUE(migrate_schema(*connection, c.schema).ok());
    }
    // Holds the schema seen at each call, so it checks the number of calls as well as the moment:
    // a second call would give two entries where one is expected.
    std::vector<std::int64_t> schema_when_told;
    StartupOpenSeams seams;
    seams.clock = clock;
    seams.file_system = files;
    seams.upgrade_begins = [&] {
      // Runs in the middle of open_store and reads the file over a second connection. Reading 2
      // here proves that the upgrade had not yet been committed when the callback came.
      schema_when_told.push_back(user_version());
      // The copy is already there because save_before_upgrade finishes before open_store is
      // called. The name can be fixed, since schema 2 is the one case in which the callback runs.
      EXPECT_TRUE(fs::exists(data / "backups" / "pre-upgrade-v2-v4.hestobak"));
    };
    ::testing::internal::CaptureStderr();
    Result<std::unique_ptr<Backend>> opened = startup_open_database(data.path(), seams);
    log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(opened.ok()) << opened.error().code;
    EXPECT_EQ(schema_when_told, c.told ? std::vector<std::int64_t>{c.schema} : std::vector<std::int64_t>{});
  }
}

// Only a full disk stops the upgrade for want of its copy: any other failure
// of the copy is logged and the data open, upgraded, without it.
TEST_F(StartupOpen, CopyBeforeTheUpgradeFailingForAnotherReasonIsLoggedAndTheOpenGoesOn) {
  struct Case {
    const char* name;
    // Takes no folder because the cases reach the fixture directly: one puts a file in the way,
    // the other replaces `files`.
    std::function<void()> prepare;
  };
  const Case cases[] = {
      {"backups folder cannot be made", [&] { write_file(data / "backups", "not a folder"); }},
      {"write failure",
       [&] {
         auto fault = std::make_shared<hesto::testing::FaultFileSystem>();
         // EIO is not a full disk, so save_before_upgrade logs the failure and returns success,
         // which lets the upgrade go ahead.
         fault->fail_op(hesto::testing::FsOp::CreateFolders, EIO, 2);  // the data folder, then "backups"
         files = fault;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const auto& entry : fs::directory_iterator(data.path())) fs::remove_all(entry.path());
    // The write-failure case leaves its fault file system in `files`; each case starts again from
    // the real one.
    files = shared_real_file_system();
    {
      auto connection = Connection::open(sqlite_uri());
      ASSERT_TRUE(apply_connection_settings(*connection).ok());
      ASSERT_TRUE(migrate_schema(*connection, 2).ok());
    }
    // Has to come after the reset of `files` above, which would otherwise undo the fault, and
    // before open(), which copies `files` into the seams.
    c.prepare();
    auto opened = open();
    ASSERT_TRUE(opened.ok()) << opened.error().code << " " << opened.error().message;
    EXPECT_NE(log.find("ERROR start-up: the data could not be saved before upgrading it: STORAGE_ERROR"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("INFO data opened: schema 4, restore recovery None"), std::string::npos) << log;
    // In the first case "backups" is a regular file, so a path below it cannot exist and
    // fs::exists answers false.
    EXPECT_FALSE(fs::exists(data / "backups" / "pre-upgrade-v2-v4.hestobak"));
    opened->reset();
    EXPECT_EQ(user_version(), 4);
  }
}

TEST_F(StartupOpen, NoRoomForTheCopyStopsWithTheDiskFullText) {
  {
    auto connection = Connection::open(sqlite_uri());
    ASSERT_TRUE(apply_connection_settings(*connection).ok());
    ASSERT_TRUE(migrate_schema(*connection, 2).ok());
  }
  auto fault = std::make_shared<hesto::testing::FaultFileSystem>();
  // The same place as in the test above but with ENOSPC, which is_disk_full recognises, so the
  // error is returned and open_store is never reached.
  fault->fail_op(hesto::testing::FsOp::CreateFolders, ENOSPC, 2);  // the data folder, then "backups"
  files = fault;
  auto opened = open();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, "STORAGE_ERROR");
  EXPECT_EQ(opened.error().message, kStorageFullMessage);
  EXPECT_NE(log.find("ERROR start-up: no room to save the data before upgrading it; not upgraded"), std::string::npos)
      << log;
  // The failed open left no Backend, so there is nothing to close before the file is read. Schema
  // 2 shows that the upgrade never began.
  EXPECT_EQ(user_version(), 2);
}

TEST_F(StartupOpen, NewerSchemaIsNeitherCopiedNorOpened) {
  make_office(data.path());
  // One above this build's schema of 4. save_before_upgrade skips any version that is not below 4,
  // so no "backups" folder is made, and the refusal comes from open_store.
  run_sql(data / "hesto.sqlite", "PRAGMA user_version = 5");
  auto opened = open();
  ASSERT_FALSE(opened.ok());
  EXPECT_EQ(opened.error().code, "VERSION_UNSUPPORTED");
  EXPECT_FALSE(fs::exists(data / "backups"));
  EXPECT_EQ(user_version(), 5);
}

TEST_F(StartupOpen, DamageFoundByTheQuickCheckAsksForTheFullOneNextTime) {
  make_office(data.path());
  // The damage has to leave the file openable: the log lines below come from check_database, which
  // runs after open_store has succeeded.
  damage_database(data / "hesto.sqlite");
  auto first = open();
  ASSERT_FALSE(first.ok());
  EXPECT_EQ(first.error().message, kStorageDamagedMessage);
  EXPECT_NE(log.find("ERROR start-up check (quick): the database is damaged"), std::string::npos) << log;
  // The quick check found the damage, so check_database asked for the marker, and the next start
  // reads it to choose the full check.
  EXPECT_TRUE(fs::exists(data / "check-database"));
  auto second = open();
  ASSERT_FALSE(second.ok());
  EXPECT_NE(log.find("ERROR start-up check (full): the database is damaged"), std::string::npos) << log;
  // Only a full check that passes removes the marker, so a damaged database meets the full check
  // again at the following start.
  EXPECT_TRUE(fs::exists(data / "check-database"));
}

TEST_F(StartupOpen, MarkerWithAWholeDatabaseRunsTheFullCheckAndGoes) {
  make_office(data.path());
  // check_database tests for the marker's presence and never reads its text, so these words have
  // no effect on the outcome.
  write_file(data / "check-database", "a damaged page was met\n");
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error().code;
  // A passing quick check logs nothing, so this line also proves that the full check was the one
  // that ran.
  EXPECT_NE(log.find("INFO start-up check: the database is whole"), std::string::npos) << log;
  EXPECT_FALSE(fs::exists(data / "check-database"));
}

TEST_F(StartupOpen, MediaFoldersThatCannotBeMadeFailTheOpen) {
  for (const char* folder : {"media", "staging"}) {
    SCOPED_TRACE(folder);
    for (const auto& entry : fs::directory_iterator(data.path())) fs::remove_all(entry.path());
    make_office(data.path());
    fs::remove_all(data / folder);
    // A regular file at the folder's name makes creating the folder fail with ENOTDIR, the error
    // the expected code and message are built from.
    write_file(data / folder, "a file in the way");
    auto opened = open();
    ASSERT_FALSE(opened.ok());
    const CoreError expected = map_io_error(IoError{ENOTDIR});
    EXPECT_EQ(opened.error().code, expected.code);
    EXPECT_EQ(opened.error().message, expected.message);
    // The start must not clear the way by deleting or overwriting what it finds under the folder's
    // name.
    EXPECT_EQ(read_bytes(data / folder), "a file in the way");
  }
}

// Sets the modification time of the entry itself (a link is not followed).
void set_entry_time(const fs::path& path, Clock::WallTime when) {
  // Splits the time into the whole seconds and the nanoseconds left over that timespec wants: 1.5
  // s after the epoch becomes 1 and 500000000. Times before 1970 would give a negative second
  // part, so callers pass later ones.
  const auto since = when.time_since_epoch();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(since);
  const timespec at{static_cast<time_t>(seconds.count()),
                    static_cast<long>(std::chrono::duration_cast<std::chrono::nanoseconds>(since - seconds).count())};
  // utimensat takes the access time first and the modification time second; both are set to the
  // same moment.
  const timespec times[2] = {at, at};
  // The assertion returns from this helper alone. The calling test is marked as failed but carries
  // on.
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << path;
}

// Every kind of staging entry goes by its own time on the office's clock: a
// day and a second old goes, a day old stays, and so does what cannot be
// removed as a file.
TEST_F(StartupOpen, StaleStagingEntriesGoByTheirOwnTime) {
  make_office(data.path());
  // Ages are counted from the fake clock and not from the machine's, because the open is given
  // that same clock. The entry that is exactly a day old stays only if the clock reads the same
  // during the open.
  const Clock::WallTime now = clock->wall_now();
  const fs::path staging = data / "staging";
  const auto day = std::chrono::seconds(86400);
  struct Entry {
    const char* name;
    Clock::WallTime changed;
    bool stays;
  };
  // The first and third entries stand one second apart on either side of the limit: 86401 s old
  // goes, 86400 s stays. The second shows that the name does not matter, and the last that a time
  // 60 s ahead does not count as old.
  const Entry entries[] = {
      {"old.part", now - day - std::chrono::seconds(1), false},
      {"old-without-extension", now - day - std::chrono::seconds(1), false},
      {"day-old.part", now - day, true},
      {"ahead.part", now + std::chrono::seconds(60), true},
  };
  for (const Entry& e : entries) {
    write_file(staging / e.name, "upload");
    // Set after the writing, which would itself give the file the machine's current time.
    set_entry_time(staging / e.name, e.changed);
  }
  // Two days old, so its age alone would have it removed; it stays because it is a folder and not
  // a file.
  fs::create_directories(staging / "old-folder");
  set_entry_time(staging / "old-folder", now - 2 * day);
  // Links by their own time, never their target's.
  write_file(data / "fresh-target", "x");
  set_entry_time(data / "fresh-target", now);
  write_file(data / "old-target", "x");
  set_entry_time(data / "old-target", now - 3 * day);
  // Each link has an age opposite to its target's. Judged by the targets, "old-link" would stay
  // and "fresh-link.part" would go, the reverse of what is expected below.
  fs::create_symlink(data / "fresh-target", staging / "old-link");
  set_entry_time(staging / "old-link", now - 2 * day);
  fs::create_symlink(data / "old-target", staging / "fresh-link.part");
  set_entry_time(staging / "fresh-link.part", now);

  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error().code;
  for (const Entry& e : entries) EXPECT_EQ(fs::exists(staging / e.name), e.stays) << e.name;
  EXPECT_TRUE(fs::is_directory(staging / "old-folder"));
  // is_symlink looks at the link itself, so the check does not depend on whether the target is
  // still there.
  EXPECT_FALSE(fs::is_symlink(staging / "old-link"));
  // Removing a stale link must take away the link and leave the file it points to.
  EXPECT_TRUE(fs::exists(data / "fresh-target"));
  EXPECT_TRUE(fs::is_symlink(staging / "fresh-link.part"));
  EXPECT_TRUE(fs::exists(data / "old-target"));
}

TEST_F(StartupOpen, AbandonedMediaThatCannotBeRemovedIsLoggedAndTheOpenGoesOn) {
  make_office(data.path());
  // Lays a staged row from 2020 that belongs to no property, old enough for the clean-up to try to
  // delete it. The trigger aborts any delete from the table, so the attempt fails inside SQLite.
  run_sql(data / "hesto.sqlite",
          "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
          "VALUES ('11111111-0000-4000-8000-000000000009', NULL, 'public', 'image', 'p', 'image/png', 4, 'x', 0, "
          "'staged', '2020-01-01T00:00:00.000Z');"
          "CREATE TRIGGER keep_media BEFORE DELETE ON media BEGIN SELECT RAISE(ABORT, 'kept'); END;");
  auto opened = open();
  ASSERT_TRUE(opened.ok()) << opened.error().code;
  EXPECT_NE(log.find("WARN could not remove abandoned media: STORAGE_ERROR"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO data opened: schema 4"), std::string::npos) << log;
}

TEST_F(StartupOpen, RecoveryOutcomeIsKeptAndLogged) {
  StartupOpenSeams seams;
  seams.clock = clock;
  // Reports a finished recovery without any journal on disk, which separates the passing on of the
  // outcome from the recovery itself.
  seams.recover = [](const fs::path&, FileSystem&, Clock::WallTime) { return RestoreRecovery::Completed; };
  ::testing::internal::CaptureStderr();
  auto opened = startup_open_database(data.path(), seams);
  log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(opened.ok());
  // Compares an optional with a plain value, so an empty optional would fail here as well.
  EXPECT_EQ((*opened)->restore_recovery, RestoreRecovery::Completed);
  EXPECT_NE(log.find("data opened: schema 4, restore recovery Some(Completed)"), std::string::npos) << log;
}

// A start-up restore stopped after it moved the companions aside but before
// the backup was in place: the next start puts them back, so the previous
// database opens with every change its log held.
TEST_F(StartupOpen, StartupRestoreStoppedBeforeThePlacingGetsItsCompanionsBack) {
  make_office(data.path());
  const fs::path broken = data / "broken-20260101-000000-abcdef12";
  const fs::path work = data / "restore-work-0123abcd";
  // The restored database still lies in the work folder, which marks the stop as coming before it
  // was put in place.
  write_file(work / "hesto.sqlite", "restored");
  write_file(broken / "hesto.sqlite-wal", "log");
  // The record names both folders, so the settling knows where the companions went and where the
  // backup waits.
  ASSERT_TRUE(write_startup_restore_intent(data.path(), broken, work, real_file_system()).ok());
  ::testing::internal::CaptureStderr();
  // Runs the settling step alone. The log holds made-up bytes that the engine would not keep if
  // the database were opened.
  ASSERT_TRUE(settle_startup_restore_intent(data.path(), real_file_system()).ok());
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(read_bytes(data / "hesto.sqlite-wal"), "log");
  EXPECT_FALSE(fs::exists(broken / "hesto.sqlite-wal"));
  EXPECT_FALSE(fs::exists(data / kStartupRestoreIntentName));
  EXPECT_NE(log.find("WARN start-up restore was stopped before the backup was in place"), std::string::npos) << log;
}

TEST_F(StartupOpen, StartupRestoreStoppedAfterThePlacingKeepsThePreviousDataAside) {
  const fs::path broken = data / "broken-20260101-000000-abcdef12";
  const fs::path work = data / "restore-work-0123abcd";
  // The work folder is empty and the database sits in the data folder, so the backup had already
  // been put in place when the stop came.
  fs::create_directories(work);
  write_file(data / "hesto.sqlite", "restored");
  write_file(broken / "hesto.sqlite-wal", "log of the previous one");
  ASSERT_TRUE(write_startup_restore_intent(data.path(), broken, work, real_file_system()).ok());
  ::testing::internal::CaptureStderr();
  ASSERT_TRUE(settle_startup_restore_intent(data.path(), real_file_system()).ok());
  log = ::testing::internal::GetCapturedStderr();
  // The log set aside belongs to the previous database. Put back here, it would stand beside the
  // restored one, which it does not match.
  EXPECT_FALSE(fs::exists(data / "hesto.sqlite-wal"));
  EXPECT_EQ(read_bytes(broken / "hesto.sqlite-wal"), "log of the previous one");
  EXPECT_FALSE(fs::exists(data / kStartupRestoreIntentName));
}

TEST_F(StartupOpen, UnreadableStartupRestoreRecordIsKeptAndNothingMoves) {
  const fs::path broken = data / "broken-x";
  write_file(broken / "hesto.sqlite-wal", "log");
  // The first name climbs out of the data folder, and the settling treats such a record as one it
  // cannot read.
  write_file(data / kStartupRestoreIntentName, "../elsewhere\nrestore-work-1\n");
  ::testing::internal::CaptureStderr();
  // An unreadable record is logged but does not fail the step, so the start-up open would go on
  // past it.
  ASSERT_TRUE(settle_startup_restore_intent(data.path(), real_file_system()).ok());
  log = ::testing::internal::GetCapturedStderr();
  EXPECT_TRUE(fs::exists(data / kStartupRestoreIntentName));
  EXPECT_TRUE(fs::exists(broken / "hesto.sqlite-wal"));
  EXPECT_NE(log.find("ERROR the start-up restore record cannot be read"), std::string::npos) << log;
}

// An office whose photos are on a disk of their own, on a morning when the
// disk is away: the start stops with PHOTOS_FOLDER_AWAY (never the
// STORAGE_ERROR of ENOTCONN, which the shell took for unknown damage and
// offered a restore for), touches nothing in "media", and opens once the
// disk is back. The first start marks the folder that holds the photo.
TEST_F(StartupOpen, APhotosDiskAwayStopsTheStartUntilItIsBack) {
  const std::string photo = "22222222-0000-4000-8000-000000000002";
  make_office(data.path());
  add_photo(data.path(), photo, "kept photo");
  // Starts with no fault set, so the first open below behaves as on a healthy disk; the cases
  // switch the faults on later.
  auto fault = std::make_shared<hesto::testing::FaultFileSystem>();
  files = fault;
  // The Backend is a temporary that goes at the end of this statement, so the store is closed
  // before the cases move "media" about.
  ASSERT_TRUE(open().ok()) << log;
  ASSERT_TRUE(fs::exists(data / "media" / ".hesto-photos-folder"));
  // Lies inside the data folder, so "media" can be moved there and back by a plain rename, with
  // the photo and the marker file untouched.
  const fs::path disk = data / "photos-disk";
  struct Case {
    const char* name;
    std::function<void()> away;
    std::function<void()> back;
  };
  const Case cases[] = {
      {"FUSE daemon ended", [&] { fault->disconnect(data / "media"); }, [&] { fault->connect(data / "media"); }},
      {"disk not mounted",
       [&] {
         // Leaves an empty folder at "media", as a bare mount point looks when its disk is not
         // there. It is told from the office's own folder by what it lacks.
         fs::rename(data / "media", disk);
         fs::create_directory(data / "media");
       },
       [&] {
         // fs::remove refuses a folder that is not empty, so this also fails if the start wrote
         // anything into the bare mount point.
         fs::remove(data / "media");
         fs::rename(disk, data / "media");
       }},
      {"link to a disk not mounted",
       [&] {
         fs::rename(data / "media", disk);
         fs::create_symlink(data / "unmounted" / "media", data / "media");
       },
       [&] {
         // Removes the link itself; its target was never there.
         fs::remove(data / "media");
         fs::rename(disk, data / "media");
       }},
      {"no folder at media",
       [&] { fs::rename(data / "media", disk); },
       [&] { fs::rename(disk, data / "media"); }},
  };
  // Gives an empty list, and does not throw, when the folder is absent or a link leads nowhere.
  // The names are sorted because a directory is read in no fixed order.
  const auto names_in = [](const fs::path& folder) {
    std::vector<std::string> names;
    std::error_code unused;
    for (const auto& entry : fs::directory_iterator(folder, unused)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.away();
    // Read through std::filesystem and not through `files`, so the real contents can be compared
    // even while the fault file system reports the folder as disconnected.
    const std::vector<std::string> before = names_in(data / "media");
    auto opened = open();
    ASSERT_FALSE(opened.ok());
    EXPECT_EQ(opened.error().code, "PHOTOS_FOLDER_AWAY");
    EXPECT_NE(log.find("ERROR photos folder: " + (data / "media").string() + " is not the office's photos folder ("),
              std::string::npos)
        << log;
    EXPECT_EQ(log.find("io error"), std::string::npos) << log;
    EXPECT_EQ(names_in(data / "media"), before) << "written while away";
    // Making "media" through the link would have created this folder.
    EXPECT_FALSE(fs::exists(data / "unmounted"));
    c.back();
    // The same data must open again once the disk is back, which shows that the refused start left
    // nothing behind that blocks a later one.
    auto again = open();
    ASSERT_TRUE(again.ok()) << again.error().code << " " << log;
    EXPECT_EQ(read_bytes(data / "media" / photo), "kept photo");
  }
}

TEST(StartupOpenHelpers, EmptyRegularFileAndPrefixedEntries) {
  const TempFolder data;
  write_file(data / "empty", "");
  write_file(data / "full", "x");
  fs::create_directories(data / "folder");
  EXPECT_TRUE(is_empty_regular_file(data / "empty"));
  EXPECT_FALSE(is_empty_regular_file(data / "full"));
  // A folder fails on its kind, before its size is looked at.
  EXPECT_FALSE(is_empty_regular_file(data / "folder"));
  EXPECT_FALSE(is_empty_regular_file(data / "absent"));
  constexpr std::string_view kPrefixes[] = {"broken-", "restore-old-"};
  // Three entries exist by now, but none of their names begins with either prefix.
  EXPECT_FALSE(has_prefixed_entry(data.path(), kPrefixes));
  // A regular file, although the program uses such names for folders: any kind of entry counts,
  // and so does an empty one.
  write_file(data / "restore-old-file", "");
  EXPECT_TRUE(has_prefixed_entry(data.path(), kPrefixes));
  EXPECT_FALSE(has_prefixed_entry(data / "absent", kPrefixes));
}

}  // namespace
}  // namespace hesto

namespace hesto {
namespace {

// A photos disk that does not answer (a FUSE daemon stopped, a network share
// gone quiet) never holds the start: from the settling of an interrupted
// restore to the photos check, nothing meets "media" but calls that give up
// after a few seconds. A sound office is told that the photos disk does not
// answer; damaged data are told as damaged (their box offers the ways on);
// an office whose database is missing counts the disk as a sign of data.
TEST_F(StartupOpen, APhotosDiskThatDoesNotAnswerNeverHoldsTheStart) {
  // `lay` changes a sound office just before the disk goes silent, and `told` checks what the
  // start then answers.
  struct Case {
    const char* name;
    std::function<void(const fs::path& dir)> lay;
    std::function<void(const Result<std::unique_ptr<Backend>>&)> told;
  };
  const Case cases[] = {
      {"sound data", [](const fs::path&) {},
       [](const Result<std::unique_ptr<Backend>>& opened) {
         ASSERT_FALSE(opened.ok());
         EXPECT_TRUE(is_photos_disk_silent_error(opened.error())) << opened.error().message;
       }},
      {"damaged data", [](const fs::path& dir) { damage_database(dir / "hesto.sqlite"); },
       [](const Result<std::unique_ptr<Backend>>& opened) {
         ASSERT_FALSE(opened.ok());
         // The database check comes before the photos check, so damage is reported even though the
         // disk would also have stopped the start.
         EXPECT_EQ(opened.error().message, kStorageDamagedMessage);
       }},
      {"a restore journal settled",
       [](const fs::path& dir) {
         // The journal is already marked as settled, so the recovery runs with a finished restore
         // to deal with while "media" is silent, and must not wait on it.
         write_file(dir / "restore.journal",
                    R"({"old":"restore-old-1a","work":"restore-work-2b","hold":false,"settled":"completed"})");
       },
       [](const Result<std::unique_ptr<Backend>>& opened) {
         ASSERT_FALSE(opened.ok());
         EXPECT_EQ(opened.error().code, kPhotosFolderAwayCode);
       }},
      {"the database missing", [](const fs::path& dir) { fs::remove(dir / "hesto.sqlite"); },
       [](const Result<std::unique_ptr<Backend>>& opened) {
         ASSERT_FALSE(opened.ok());
         // folder_held_data takes a silent disk at "media" as a sign of data and returns before it
         // lists the folder.
         EXPECT_EQ(opened.error().code, kDataMissingCode);
       }},
  };
  // Differs from the fixture's open() in taking the folder and file system as arguments and in
  // running the real recovery, which is part of what must not wait on the disk.
  const auto open_in = [this](const fs::path& dir, std::shared_ptr<FileSystem> on) {
    StartupOpenSeams seams;
    seams.clock = clock;
    seams.file_system = std::move(on);
    seams.recover = recover_restore_at_start;
    ::testing::internal::CaptureStderr();
    Result<std::unique_ptr<Backend>> opened = startup_open_database(dir, seams);
    log = ::testing::internal::GetCapturedStderr();
    return opened;
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A folder for each case, so a call still waiting on one case's "media" cannot meet the next
    // one's files.
    const fs::path dir = data / c.name;
    make_office(dir);
    add_photo(dir, "33333333-0000-4000-8000-000000000003", "a photo");
    // A first start on the working disk makes this an office whose photos folder is known, so the
    // second start differs by what `lay` did and by the silence.
    ASSERT_TRUE(open_in(dir, shared_real_file_system()).ok()) << log;
    c.lay(dir);
    auto silent = std::make_shared<hesto::testing::SilentDisk>(real_file_system(), dir / "media");
    const auto from = std::chrono::steady_clock::now();
    Result<std::unique_ptr<Backend>> opened = open_in(dir, silent);
    // Measured before the disk is released, so it covers the time the start spent with no answer
    // at all.
    const auto took = std::chrono::steady_clock::now() - from;
    // Lets the calls that were given up on finish. They must end before the next line can stop
    // waiting for them, and before the next case begins.
    silent->answer();
    hesto::testing::until_no_photos_disk_call_waits();
    ASSERT_FALSE(photos_disk_calls_waiting());
    // Without this, a start that never looked at "media" would pass the time limit and prove
    // nothing.
    EXPECT_TRUE(silent->asked()) << "the start never met the disk";
    // Calls to the disk give up after a few seconds; the limit of 8 leaves room for that but not
    // for a start that waits on without end.
    EXPECT_LT(took, std::chrono::seconds(8)) << log;
    c.told(opened);
  }
}

}  // namespace
}  // namespace hesto
