#include "backup/backup_writer.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>

#include <signal.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <map>

#include "testing/backup_fixture.h"
#include "backup/backup_list.h"
#include "backup/restore_rules.h"
#include "files/path_inside.h"
#include "store/sqlite_connection.h"
#include "media/photos_disk_calls.h"
#include "media/photos_folder_messages.h"
#include "testing/fault_file_system.h"
#include "testing/silent_disk.h"
#include "testing/store_scratch.h"
#include "testing/move_race.h"

namespace hesto {
namespace {

using namespace hesto::backup_testing;
using hesto::testing::BackendHarness;
using hesto::testing::FaultFileSystem;
using hesto::testing::FsOp;
using hesto::testing::TempFolder;

Result<BackupSummary> make_backup(BackendHarness& office, const std::filesystem::path& path, bool store,
                                  FileSystem& fs = real_file_system()) {
  auto prepared = office.service().with_backend(
      [&](Backend& backend) { return begin_backup(backend, path.string(), store, &fs); });
  if (!prepared.ok()) return std::move(prepared).error();
  return write_backup_archive(std::move(prepared).value());
}

int run_status(const std::string& command) { return std::system((command + " >/dev/null 2>&1").c_str()); }

class BackupWriter : public ::testing::Test {
 protected:
  void SetUp() override {
    office.execute("INSERT INTO clients (id, data, sort_key) VALUES ('c1', '{}', 1), ('c2', '{}', 2)");
    office.execute("INSERT INTO meta (key, value) VALUES ('backup.auto_ok', 'x'), ('backup.auto_error', 'y'), "
                   "('backup.auto_missing', '3'), ('office.kept', 'z')");
    photo1 = std::string(300000, 'p');
    photo2 = "second photo bytes";
    add_media(office, media_id(1), photo1);
    add_media(office, media_id(2), photo2);
  }
  BackendHarness office;
  TempFolder out;
  std::string photo1, photo2;
};

TEST_F(BackupWriter, ManualBackupHoldsDatabaseMediaAndManifest) {
  add_media(office, media_id(3), "gone", /*on_disk=*/false);
  auto written = make_backup(office, out / "office.hestobak", false);
  ASSERT_TRUE(written.ok()) << written.error().code;
  const BackupSummary& s = written.value();
  EXPECT_EQ(s.file_name, "office.hestobak");
  EXPECT_EQ(s.media_files, 2u);
  EXPECT_EQ(s.clients, 2);
  EXPECT_EQ(s.missing_media, std::vector<std::string>{media_id(3)});
  EXPECT_EQ(s.bytes, std::filesystem::file_size(out / "office.hestobak"));
  EXPECT_EQ(folder_names(out.path()), std::vector<std::string>{"office.hestobak"});

  OpenedBackup b = open_backup(out / "office.hestobak");
  ASSERT_TRUE(b.archive);
  EXPECT_EQ(entry_names(*b.archive), (std::vector<std::string>{"hesto.sqlite", "media/" + media_id(1),
                                                                "media/" + media_id(2), "manifest.json"}));
  const Manifest& m = b.manifest;
  EXPECT_EQ(m.version, 1u);
  EXPECT_EQ(m.schema_version, 5);
  EXPECT_EQ(m.clients, 2);
  EXPECT_EQ(m.created_at, s.created_at);
  ASSERT_EQ(m.files.size(), 3u);
  EXPECT_EQ(m.files[1], (ManifestFile{"media/" + media_id(1), sha256_of(photo1), photo1.size(), false}));
  EXPECT_EQ(m.files[2].sha256, sha256_of(photo2));
  EXPECT_EQ(m.missing_media, std::vector<std::string>{media_id(3)});
  EXPECT_EQ(entry_bytes(*b.archive, "media/" + media_id(1)), photo1);
  EXPECT_EQ(entry_bytes(*b.archive, "manifest.json"), write_manifest_json(m));

  // The database copy: the snapshot, in rollback-journal mode, without the
  // automatic-backup state.
  const std::string database = entry_bytes(*b.archive, "hesto.sqlite");
  EXPECT_EQ(m.files[0].sha256, sha256_of(database));
  EXPECT_EQ(m.files[0].bytes, database.size());
  ASSERT_GT(database.size(), 100u);
  EXPECT_EQ(database[18], 1);  // legacy (rollback journal) write version
  write_bytes(out / "copy.sqlite", database);
  auto copy = Connection::open((out / "copy.sqlite").string());
  ASSERT_TRUE(copy.ok());
  auto count = copy.value().prepare("SELECT COUNT(*) FROM meta WHERE key LIKE 'backup.%'");
  ASSERT_TRUE(count.ok());
  ASSERT_TRUE(count.value().step_row().ok());
  EXPECT_EQ(count.value().column_int64(0).value(), 0);
  auto kept = copy.value().prepare("SELECT value FROM meta WHERE key = 'office.kept'");
  ASSERT_TRUE(kept.value().step_row().ok());
  EXPECT_EQ(kept.value().column_text(0).value(), "z");

  EXPECT_EQ(run_status("unzip -t " + (out / "office.hestobak").string()), 0);
}

// A USB stick mounted by ntfs-3g, a network share, a FUSE mount without
// rename2: the file system answers EINVAL to every rename flag. A backup
// saves there under a new name as over an older file of the same name.
TEST_F(BackupWriter, SavesWhereTheFileSystemKnowsNoRenameFlags) {
  FaultFileSystem files;
  files.refuse_rename_flags = true;
  write_bytes(out / "old.hestobak", "an older backup");
  for (const char* name : {"new.hestobak", "old.hestobak"}) {
    SCOPED_TRACE(name);
    auto written = make_backup(office, out / name, false, files);
    ASSERT_TRUE(written.ok()) << written.error().code << " " << written.error().message;
    OpenedBackup b = open_backup(out / name);
    ASSERT_TRUE(b.archive);
    EXPECT_EQ(b.manifest.clients, 2);
  }
  EXPECT_EQ(folder_names(out.path()), (std::vector<std::string>{"new.hestobak", "old.hestobak"}));
}

TEST_F(BackupWriter, AMoveFailingAtAnyCallKeepsALinkPutAtTheChosenName) {
  hesto::testing::expect_a_failing_move_keeps_a_link_at_the_chosen_name(
      "b.hestobak", [&](FaultFileSystem& files, const std::filesystem::path& chosen) {
        return make_backup(office, chosen, false, files).ok();
      });
}

TEST_F(BackupWriter, FolderDestinationGetsAStampedName) {
  auto written = make_backup(office, out.path(), false);
  ASSERT_TRUE(written.ok());
  // The harness clock stands at 2023-11-14 22:13:20 UTC: 01:13:20 in Baghdad.
  EXPECT_EQ(written.value().file_name, "hesto-backup-20231115-011320.hestobak");
  auto other = make_backup(office, out / "x.zip", false);
  ASSERT_TRUE(other.ok());
  EXPECT_TRUE(std::filesystem::exists(out / "x.zip"));
  EXPECT_FALSE(std::filesystem::exists(out / "x.hestobak.part"));
}

TEST_F(BackupWriter, SnapshotIgnoresChangesMadeWhileWriting) {
  auto prepared = office.service().with_backend(
      [&](Backend& backend) { return begin_backup(backend, (out / "a.hestobak").string(), false); });
  ASSERT_TRUE(prepared.ok());
  office.execute("INSERT INTO clients (id, data, sort_key) VALUES ('c3', '{}', 3)");
  auto written = write_backup_archive(std::move(prepared).value());
  ASSERT_TRUE(written.ok());
  EXPECT_EQ(written.value().clients, 2);
  EXPECT_EQ(office.query_int("SELECT COUNT(*) FROM clients"), 3);
}

TEST_F(BackupWriter, SecondStoreBackupCopiesNoPhoto) {
  const auto backups = office.data_dir() / "backups";
  auto first = make_backup(office, backups / "auto-1.hestobak", true);
  ASSERT_TRUE(first.ok()) << first.error().code;
  const auto store_file = backups / "media" / media_id(1);
  ASSERT_EQ(hesto::testing::read_text(store_file), photo1);
  const auto first_time = std::filesystem::last_write_time(store_file);
  OpenedBackup a = open_backup(backups / "auto-1.hestobak");
  EXPECT_EQ(a.manifest.version, 2u);
  EXPECT_EQ(entry_names(*a.archive), (std::vector<std::string>{"hesto.sqlite", "manifest.json"}));

  // A copy that would be made is seen through the store's file names.
  std::filesystem::permissions(backups / "media", std::filesystem::perms::owner_read | std::filesystem::perms::owner_exec);
  auto second = make_backup(office, backups / "auto-2.hestobak", true);
  std::filesystem::permissions(backups / "media", std::filesystem::perms::owner_all);
  ASSERT_TRUE(second.ok()) << second.error().code;
  EXPECT_EQ(std::filesystem::last_write_time(store_file), first_time);
  OpenedBackup b = open_backup(backups / "auto-2.hestobak");
  EXPECT_EQ(std::vector<ManifestFile>(a.manifest.files.begin() + 1, a.manifest.files.end()),
            std::vector<ManifestFile>(b.manifest.files.begin() + 1, b.manifest.files.end()));
}

// A file on disk that differs from its import hash is copied with the sum of
// what was copied; the next store backup must not vouch for it with the
// row's recorded sum.
TEST_F(BackupWriter, StoreCopyIsReusedOnlyWithTheSumItWasWrittenWith) {
  const std::string changed(photo1.size(), 'q');  // same length, other bytes
  write_bytes(office.data_dir() / "media" / media_id(1), changed);
  const auto backups = office.data_dir() / "backups";
  ASSERT_TRUE(make_backup(office, backups / "auto-1.hestobak", true).ok());
  ASSERT_TRUE(make_backup(office, backups / "auto-2.hestobak", true).ok());
  OpenedBackup b = open_backup(backups / "auto-2.hestobak");
  const std::string stored = hesto::testing::read_text(backups / "media" / media_id(1));
  ASSERT_EQ(b.manifest.files.at(1).path, "media/" + media_id(1));
  EXPECT_EQ(b.manifest.files.at(1).sha256, sha256_of(stored));
}

TEST_F(BackupWriter, StoreBackupWithEveryPhotoMissingIsVersion1) {
  std::filesystem::remove_all(office.data_dir() / "media");
  auto written = make_backup(office, office.data_dir() / "backups" / "auto-1.hestobak", true);
  ASSERT_TRUE(written.ok());
  OpenedBackup b = open_backup(office.data_dir() / "backups" / "auto-1.hestobak");
  EXPECT_EQ(b.manifest.version, 1u);
  EXPECT_EQ(b.manifest.missing_media.size(), 2u);
}

// A media row whose id is no media id (it can only come from a damaged or
// foreign database) is a missing photo: the backup goes on, manual or to
// the photo store, and names no file by it.
TEST_F(BackupWriter, AMediaRowWithABadIdCountsAsMissing) {
  add_media(office, "..", "x", /*on_disk=*/false);
  add_media(office, "../hesto.sqlite", "y", /*on_disk=*/false);
  const std::string database_before = hesto::testing::read_text(office.data_dir() / "hesto.sqlite");
  for (const bool store : {false, true}) {
    const auto path = store ? office.data_dir() / "backups" / "auto-1.hestobak" : out / "office.hestobak";
    auto written = make_backup(office, path, store);
    ASSERT_TRUE(written.ok()) << store << ": " << written.error().code;
    EXPECT_EQ(written.value().media_files, 2u) << store;
    EXPECT_EQ(written.value().missing_media, (std::vector<std::string>{"..", "../hesto.sqlite"})) << store;
    OpenedBackup b = open_backup(path);
    EXPECT_EQ(b.manifest.missing_media.size(), 2u) << store;
  }
  EXPECT_EQ(hesto::testing::read_text(office.data_dir() / "hesto.sqlite"), database_before);
  EXPECT_FALSE(std::filesystem::exists(office.data_dir() / "backups" / "hesto.sqlite"));
}

// The media table does not fix its column types. A NULL, a BLOB or text that
// is not UTF-8 where an id belongs, or a length or a sum of another type,
// never stops a backup: such an id counts as a missing photo, and a photo
// whose length or sum cannot be read is copied whole all the same.
TEST_F(BackupWriter, OddValuesInMediaRowsNeverStopABackup) {
  const std::string odd_facts = media_id(3), photo3 = "third photo";
  add_media(office, odd_facts, photo3);
  office.execute("UPDATE media SET bytes = 'eleven', sha256 = X'00ff' WHERE id = '" + odd_facts + "'");
  for (const char* id : {"NULL", "X'00ff'", "CAST(X'ff41' AS TEXT)"}) {
    office.execute(std::string("INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, "
                               "status, created_at) VALUES (") +
                   id + ", NULL, 'public', 'image', 'p.jpg', 'image/jpeg', 1, 'x', 0, 'attached', 't')");
  }
  for (const bool store : {false, true}) {
    const auto path = store ? office.data_dir() / "backups" / "auto-1.hestobak" : out / "office.hestobak";
    auto written = make_backup(office, path, store);
    ASSERT_TRUE(written.ok()) << store << ": " << written.error().code;
    EXPECT_EQ(written.value().media_files, 3u) << store;
    EXPECT_EQ(written.value().missing_media.size(), 3u) << store;
    OpenedBackup b = open_backup(path);
    ASSERT_EQ(b.manifest.files.size(), 4u) << store;
    EXPECT_EQ(b.manifest.files[3].path, "media/" + odd_facts) << store;
    EXPECT_EQ(b.manifest.files[3].sha256, sha256_of(photo3)) << store;
    EXPECT_EQ(b.manifest.files[3].bytes, photo3.size()) << store;
    EXPECT_EQ(b.manifest.missing_media.size(), 3u) << store;
  }
  // The manual backup answers incomplete, as for any missing photo.
  office.unlock_session({"backup"});
  auto answer = office.call("backup_create", "{\"path\":" + ReplyValue((out / "op.hestobak").string()).dump() + "}");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().code, "BACKUP_INCOMPLETE");
}

// Every backup the program writes is one it restores. Media rows whose id
// can name no file (NULL, a BLOB, a number, text that is not UTF-8 or that
// could name a path; attached or not) are left out of the archive's
// database, which the restore would refuse with them; the rest stays. The
// copy taken before that restore, of the same odd data, restores too, so
// the restore can be undone.
TEST_F(BackupWriter, ABackupOfMediaRowsNamingNoFileRestoresAndCanBeUndone) {
  office.execute("UPDATE media SET bytes = 'eleven' WHERE id = '" + media_id(2) + "'");
  for (const char* id : {"NULL", "X'00ff'", "CAST(X'ff41' AS TEXT)", "'../hesto.sqlite'", "42"}) {
    office.execute(std::string("INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, "
                               "status, created_at) VALUES (") +
                   id + ", NULL, 'public', 'image', 'p.jpg', 'image/jpeg', 1, 'x', 0, 'attached', 't')");
  }
  office.execute("INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, "
                 "created_at) VALUES (NULL, NULL, 'public', 'image', 'p.jpg', 'image/jpeg', 1, 'x', 0, 'staged', 't')");
  const auto backup = out / "office.hestobak";
  office.unlock_session({"backup"});
  hesto::testing::LogCapture log;
  auto made = office.call("backup_create", "{\"path\":" + ReplyValue(backup.string()).dump() + "}");
  const std::vector<std::string> lines = log.stop();
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().code, "BACKUP_INCOMPLETE");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "WARN backup: 6 media rows whose id names no file were left out of the database"),
            lines.end());
  EXPECT_EQ(open_backup(backup).manifest.missing_media.size(), 5u);

  office.execute("INSERT INTO clients (id, data, sort_key) VALUES ('after-backup', '{}', 3)");
  office.unlock_session({"backup"});
  auto restored = office.call("backup_restore", "{\"path\":" + ReplyValue(backup.string()).dump() + "}");
  ASSERT_TRUE(restored.ok()) << restored.error().code << " " << restored.error().message;
  EXPECT_EQ(restored.value()["mediaFiles"], 2);
  EXPECT_EQ(office.query_int("SELECT COUNT(*) FROM clients"), 2);
  EXPECT_EQ(office.query_text("SELECT group_concat(id, ' ') FROM (SELECT id FROM media ORDER BY id)"),
            media_id(1) + " " + media_id(2));
  EXPECT_EQ(hesto::testing::read_text(office.data_dir() / "media" / media_id(2)), photo2);

  // Undone: the copy of the odd data taken before the restore.
  std::filesystem::path before_restore;
  for (const auto& name : folder_names(office.data_dir() / "backups")) {
    if (name.starts_with("pre-restore-")) before_restore = office.data_dir() / "backups" / name;
  }
  ASSERT_FALSE(before_restore.empty());
  office.unlock_session({"backup"});
  auto undone = office.call("backup_restore", "{\"path\":" + ReplyValue(before_restore.string()).dump() + "}");
  ASSERT_TRUE(undone.ok()) << undone.error().code << " " << undone.error().message;
  EXPECT_EQ(office.query_int("SELECT COUNT(*) FROM clients WHERE id = 'after-backup'"), 1);
  EXPECT_EQ(office.query_int("SELECT COUNT(*) FROM media"), 2);
}

TEST_F(BackupWriter, NeverWritesOverAFileOfTheDataFolder) {
  const std::string database_before = hesto::testing::read_text(office.data_dir() / "hesto.sqlite");
  write_bytes(office.data_dir() / "backups" / "old.hestobak", "old");
  std::filesystem::create_directories(out / "link-target");
  std::filesystem::create_symlink(office.data_dir(), out / "data-link");
  const std::filesystem::path refused[] = {
      office.data_dir() / "hesto.sqlite",
      office.data_dir() / "media" / media_id(1),
      office.data_dir() / "backups" / "old.hestobak",
      office.data_dir() / "notes.hestobak",
      out / "data-link" / "hesto.sqlite",
      office.data_dir() / "backups" / ".." / "hesto.sqlite-wal",
  };
  for (const auto& path : refused) {
    auto written = make_backup(office, path, false);
    ASSERT_FALSE(written.ok()) << path;
    EXPECT_EQ(written.error(), backup_destination_error()) << path;
  }
  // The data folder judged as it is, not by the text of the path: a folder
  // that does not exist yet, then "..", then a link; and the same folder
  // reached through a second mount.
  {
    auto written = make_backup(office, out / "not-yet" / ".." / "data-link" / "hesto.sqlite", false);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error(), backup_destination_error());
    FaultFileSystem twin;
    twin.mount_twin(out / "mounted", office.data_dir());
    for (const auto& path : {out / "mounted" / "hesto.sqlite", out / "mounted" / "media" / "x.hestobak",
                             out / "mounted" / "backups" / "old.hestobak"}) {
      auto through_twin = make_backup(office, path, false, twin);
      ASSERT_FALSE(through_twin.ok()) << path;
      EXPECT_EQ(through_twin.error(), backup_destination_error()) << path;
    }
    EXPECT_TRUE(make_backup(office, out / "mounted" / "backups" / "twin.hestobak", false, twin).ok());
  }
  EXPECT_EQ(hesto::testing::read_text(office.data_dir() / "hesto.sqlite"), database_before);
  for (const auto& name : folder_names(office.data_dir())) EXPECT_FALSE(name.starts_with("backup-work-")) << name;
  EXPECT_EQ(hesto::testing::read_text(office.data_dir() / "backups" / "old.hestobak"), "old");
  EXPECT_TRUE(make_backup(office, office.data_dir() / "backups" / "new.hestobak", false).ok());
}

// The data folder as it stands, links followed: each entry's kind and each
// file's SHA-256 (the database's shared-memory index aside, which any
// reader writes).
std::map<std::string, std::string> data_tree(const std::filesystem::path& root) {
  namespace fs = std::filesystem;
  std::map<std::string, std::string> tree;
  for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::follow_directory_symlink);
       it != fs::recursive_directory_iterator(); ++it) {
    const std::string name = fs::relative(it->path(), root).string();
    if (it->is_symlink()) tree[name + " ->"] = fs::read_symlink(it->path()).string();
    if (it->is_directory()) {
      tree[name] = "folder";
    } else if (!name.ends_with("-shm")) {
      tree[name] = sha256_of(hesto::testing::read_text(it->path()));
    }
  }
  return tree;
}

// Every folder of the office's data is guarded wherever it lies (the photos
// moved to a second disk behind a link; a second mount of the photos, the
// logs or the backups), and a refused backup changes nothing: no folder made
// on its way stays, no stale part file is cleared, no file is touched.
TEST_F(BackupWriter, ARefusedBackupChangesNothingWhereverTheOfficeDataLie) {
  namespace fs = std::filesystem;
  const fs::path data = office.data_dir();
  fs::create_directories(data / "staging");
  // Without a backups folder yet, only a new backup directly in it makes it.
  fs::remove_all(data / "backups");
  {
    const auto before = data_tree(data);
    auto refused = make_backup(office, data / "backups" / "x.zip", false);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), backup_destination_error());
    EXPECT_EQ(data_tree(data), before);
    EXPECT_TRUE(make_backup(office, data / "backups" / "first.hestobak", false).ok());
  }
  const fs::path photos = out / "disk2" / "media";
  fs::create_directories(out / "disk2");
  fs::copy(data / "media", photos, fs::copy_options::recursive);
  fs::remove_all(data / "media");
  fs::create_directory_symlink(photos, data / "media");
  write_bytes(data / "logs" / "hesto.log", "log");
  write_bytes(data / "backups" / "old.hestobak", "old");
  write_bytes(data / "stale.hestobak.part", "left by a backup cut off long ago");
  const struct timeval long_ago[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  ASSERT_EQ(::utimes((data / "stale.hestobak.part").c_str(), long_ago), 0);
  fs::create_directory_symlink(data, out / "to-data");
  FaultFileSystem files;
  files.mount_twin(out / "mnt-media", photos);
  files.mount_twin(out / "mnt-logs", data / "logs");
  files.mount_twin(out / "mnt-backups", data / "backups");
  const auto before = data_tree(data);
  const fs::path refused[] = {
      photos / media_id(2),
      out / "mnt-media" / media_id(2),
      out / "mnt-media" / "new" / "x.hestobak",
      out / "mnt-logs" / "hesto.log",
      out / "mnt-backups" / "old.hestobak",
      data / "x.hestobak",
      out / "to-data" / "newsub" / "deeper" / "x.hestobak",
      out / "to-data" / "backups" / "y.hestobak" / "x.hestobak",
      out / "not-yet" / ".." / "to-data" / "x.hestobak",
  };
  for (const fs::path& path : refused) {
    auto written = make_backup(office, path, false, files);
    ASSERT_FALSE(written.ok()) << path;
    EXPECT_EQ(written.error(), backup_destination_error()) << path;
    EXPECT_EQ(data_tree(data), before) << path;
  }
  EXPECT_EQ(folder_names(out.path()), (std::vector<std::string>{"disk2", "to-data"}));
  EXPECT_EQ(hesto::testing::read_text(photos / media_id(2)), photo2);
  // A new backup directly in the backups, through their second mount too,
  // and one beside the photos' folder, not in it.
  EXPECT_TRUE(make_backup(office, out / "mnt-backups" / "new.hestobak", false, files).ok());
  EXPECT_TRUE(make_backup(office, out / "disk2" / "office.hestobak", false, files).ok());
}

// A file of the office's data kept elsewhere behind a link (the log here,
// the database alike): the folder that holds it takes no backup, while its
// neighbours do.
TEST_F(BackupWriter, NeverWritesOverAFileALinkInTheDataLeadsTo) {
  namespace fs = std::filesystem;
  const fs::path logs = out / "disk2" / "logs";
  fs::create_directories(logs / "older");
  write_bytes(logs / "hesto.log", "log");
  fs::create_directories(office.data_dir() / "logs");
  fs::create_symlink(logs / "hesto.log", office.data_dir() / "logs" / "hesto.log");
  for (const fs::path& path : {logs / "hesto.log", logs / "x.hestobak", out / "disk2" / ".." / "disk2" / "logs" / "y.hestobak"}) {
    auto written = make_backup(office, path, false);
    ASSERT_FALSE(written.ok()) << path;
    EXPECT_EQ(written.error(), backup_destination_error()) << path;
  }
  EXPECT_EQ(hesto::testing::read_text(logs / "hesto.log"), "log");
  EXPECT_EQ(folder_names(logs), (std::vector<std::string>{"hesto.log", "older"}));
  EXPECT_TRUE(make_backup(office, out / "disk2" / "beside.hestobak", false).ok());
  EXPECT_TRUE(make_backup(office, logs / "older" / "beneath.hestobak", false).ok());
}

// A link on the way to the office's data is office data: a file of the data
// kept on a second disk and reached through a shortcut in the home folder
// (the database moved there, a backup here) is cut off when the shortcut is
// replaced. The shortcut, and a name of the user's own that leads to it, take
// no backup; a name beside them does.
TEST_F(BackupWriter, NeverReplacesALinkOnTheWayToTheOfficeData) {
  namespace fs = std::filesystem;
  const fs::path home = out / "home";
  const ShortcutChain chain = lay_shortcut_chain(out.path(), office.data_dir());
  for (const fs::path& path : {chain.shortcut, chain.mine}) {
    auto written = make_backup(office, path, false);
    ASSERT_FALSE(written.ok()) << path;
    EXPECT_EQ(written.error(), backup_destination_error()) << path;
  }
  expect_shortcut_chain_kept(chain);
  EXPECT_TRUE(make_backup(office, home / "beside.hestobak", false).ok());
}

// The part file's name is never taken by removing what lies there: the
// photos' link of a chain at "<name>.hestobak.part" was deleted, and the
// photos were cut off. And a name of up to 255 bytes saves, its part name
// shortened to fit.
TEST_F(BackupWriter, NeverRemovesWhatLiesAtThePartNameAndTakesLongNames) {
  namespace fs = std::filesystem;
  const fs::path data = office.data_dir();
  fs::copy(data / "media", out / "disk2-media", fs::copy_options::recursive);
  fs::remove_all(data / "media");
  fs::create_directory_symlink(out / "disk2-media", out / "b.hestobak.part");
  fs::create_directory_symlink(out / "b.hestobak.part", data / "media");
  auto written = make_backup(office, out / "b.hestobak", false);
  ASSERT_TRUE(written.ok()) << written.error().message;
  EXPECT_EQ(fs::read_symlink(out / "b.hestobak.part"), out / "disk2-media");
  EXPECT_EQ(hesto::testing::read_text(data / "media" / media_id(2)), photo2);
  EXPECT_EQ(open_backup(out / "b.hestobak").manifest.files.size(), 3u);
  for (const std::size_t length : {251u, 255u}) {
    const std::string name = std::string(length - 9, 'n') + ".hestobak";
    auto long_name = make_backup(office, out / name, false);
    ASSERT_TRUE(long_name.ok()) << length << ": " << long_name.error().message;
    EXPECT_TRUE(fs::is_regular_file(out / name));
  }
}

// The chosen folder swapped for a link to the data folder at one step of
// the backup (the fault twin's hook, a later step each round) never puts
// the backup, nor a part file, in the data folder: the database stays byte
// for byte after each round.
TEST_F(BackupWriter, AFolderSwappedForALinkAfterTheCheckChangesNothingInTheData) {
  namespace fs = std::filesystem;
  const fs::path data = office.data_dir();
  const fs::path chosen = out / "chosen";
  const fs::path other = out / "other";
  fs::create_directories(chosen);
  fs::create_directory_symlink(data, other);
  const std::string database = hesto::testing::read_text(data / "hesto.sqlite");
  for (int round = 1; round <= 60; ++round) {
    SCOPED_TRACE(round);
    FaultFileSystem files;
    int step = 0;
    files.before_step = [&](const FaultFileSystem::Step&) {
      if (++step == round) {
        ASSERT_EQ(::renameat2(AT_FDCWD, chosen.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
      }
    };
    (void)make_backup(office, chosen / "hesto.sqlite", false, files);
    const bool swapped = step >= round;
    if (swapped) {
      ASSERT_EQ(::renameat2(AT_FDCWD, chosen.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
    }
    EXPECT_EQ(hesto::testing::read_text(data / "hesto.sqlite"), database);
    for (const auto& e : fs::directory_iterator(data)) {
      EXPECT_EQ(e.path().filename().string().find(".part"), std::string::npos) << e.path();
    }
    ASSERT_FALSE(fs::is_symlink(chosen));
    if (!swapped) break;
  }
}

// Exchanges two names (a folder and a link) in one step, as another
// process racing a save can.
void exchange(const std::filesystem::path& a, const std::filesystem::path& b) {
  ASSERT_EQ(::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE), 0);
}

// A backup into folders it makes ("chosen/new-N.hestobak/x.hestobak"), the
// chosen folder swapped for a link to the data folder, or to its backups
// folder, at one step of the backup and back at the next (the fault twin's
// hook, a later step each round): each folder is made in the folder held
// and judged, and taken away again only there, so none is made or left in
// the office's data (a folder named as a backup in the backups folder was
// listed as one).
TEST_F(BackupWriter, FoldersMadeOnTheWayAreMadeAndRemovedOnlyInTheFolderHeld) {
  namespace fs = std::filesystem;
  const fs::path data = office.data_dir();
  const fs::path chosen = out / "chosen";
  const fs::path other = out / "other";
  fs::create_directories(chosen);
  ASSERT_TRUE(make_backup(office, data / "backups" / "first.hestobak", false).ok());
  for (const fs::path& target : {data, data / "backups"}) {
    SCOPED_TRACE(target);
    fs::create_directory_symlink(target, other);
    const auto before = data_tree(data);
    for (int round = 1; round <= 80; ++round) {
      SCOPED_TRACE(round);
      FaultFileSystem files;
      int step = 0;
      bool swapped = false;
      files.before_step = [&](const FaultFileSystem::Step&) {
        ++step;
        if (step == round || step == round + 1) {
          exchange(chosen, other);
          swapped = !swapped;
        }
      };
      (void)make_backup(office, chosen / ("new-" + std::to_string(round) + ".hestobak") / "x.hestobak", false, files);
      if (swapped) exchange(chosen, other);
      ASSERT_FALSE(fs::is_symlink(chosen));
      EXPECT_EQ(data_tree(data), before);
      if (step < round) break;
    }
    fs::remove(other);
  }
  EXPECT_EQ(list_backups(data).value().size(), 1u);
}

// The photo store's copies are made and moved through the store held open
// in the backups folder held: the store swapped for a link to a folder
// elsewhere at one step and back at the next never has a copy, nor a part
// file, put where the link leads.
TEST_F(BackupWriter, PhotoStoreCopiesGoOnlyToTheStoreHeld) {
  namespace fs = std::filesystem;
  const fs::path backups = office.data_dir() / "backups";
  const fs::path away = out / "away";
  const fs::path link = backups / "link";  // beside it: an exchange stays on one file system
  fs::create_directories(backups / "media");
  fs::create_directories(away);
  fs::create_directory_symlink(away, link);
  for (int round = 1; round <= 80; ++round) {
    SCOPED_TRACE(round);
    fs::remove_all(backups / "media");
    fs::create_directories(backups / "media");
    FaultFileSystem files;
    int step = 0;
    bool swapped = false;
    files.before_step = [&](const FaultFileSystem::Step&) {
      ++step;
      if (step == round || step == round + 1) {
        exchange(backups / "media", link);
        swapped = !swapped;
      }
    };
    (void)make_backup(office, backups / ("auto-" + std::to_string(round) + ".hestobak"), true, files);
    if (swapped) exchange(backups / "media", link);
    ASSERT_FALSE(fs::is_symlink(backups / "media"));
    EXPECT_EQ(folder_names(away), std::vector<std::string>{});
    if (step < round) break;
  }
}

// No folder is made in a folder of the office's data on the way to a
// backup that is then refused, not even for a moment (a crash then would
// leave it; one named as a backup would be listed as one): each folder is
// judged in its parent just before it is made. Only a missing "backups"
// directly in the data folder, for a new backup directly in it, is made.
TEST_F(BackupWriter, MakesNoFolderInTheOfficeDataOnTheWayToARefusal) {
  namespace fs = std::filesystem;
  const fs::path data = office.data_dir();
  fs::create_directories(data / "staging");
  ASSERT_FALSE(fs::exists(data / "backups"));  // not made on the way either
  fs::create_directory_symlink(data, out / "to-data");
  FaultFileSystem files;
  std::vector<fs::path> made_in_data;
  files.before_step = [&](const FaultFileSystem::Step& step) {
    if (step.op != FsOp::CreateFolder) return;
    IoResult<bool> inside = folder_lies_within(files, step.path.parent_path(), data);
    if (inside && *inside) made_in_data.push_back(step.path);
  };
  const auto before = data_tree(data);
  for (const fs::path& path : {out / "not-yet" / ".." / "to-data" / "backups" / "y.hestobak" / "x.hestobak",
                               out / "not-yet" / ".." / "to-data" / "newsub" / "x.hestobak"}) {
    auto written = make_backup(office, path, false, files);
    ASSERT_FALSE(written.ok()) << path;
    EXPECT_EQ(written.error(), backup_destination_error()) << path;
    EXPECT_EQ(made_in_data, std::vector<fs::path>{}) << path;
    EXPECT_EQ(data_tree(data), before) << path;
    EXPECT_EQ(folder_names(out.path()), std::vector<std::string>{"to-data"}) << path;
  }
  ASSERT_TRUE(make_backup(office, data / "backups" / "new.hestobak", false, files).ok());
  EXPECT_EQ(made_in_data, std::vector<fs::path>{data / "backups"});
  EXPECT_EQ(folder_names(data / "backups"), std::vector<std::string>{"new.hestobak"});
}

TEST_F(BackupWriter, FullDiskLeavesNothingAndSaysSo) {
  for (int nth : {1, 2, 5}) {
    FaultFileSystem fs;
    fs.fail_op(FsOp::Append, ENOSPC, nth);
    auto written = make_backup(office, out / "office.hestobak", false, fs);
    ASSERT_FALSE(written.ok());
    EXPECT_EQ(written.error().code, "STORAGE_ERROR");
    EXPECT_EQ(written.error().message, "لا توجد مساحة كافية على القرص. حرر مساحة ثم أعد المحاولة.");
    EXPECT_TRUE(folder_names(out.path()).empty());
    for (const auto& name : folder_names(office.data_dir())) EXPECT_FALSE(name.starts_with("backup-work-")) << name;
  }
  FaultFileSystem fs;
  fs.fail_op(FsOp::Rename, EIO);
  auto written = make_backup(office, out / "office.hestobak", false, fs);
  ASSERT_FALSE(written.ok());
  EXPECT_TRUE(folder_names(out.path()).empty());
}

TEST_F(BackupWriter, ExistingFileIsReplacedOnlyByTheFinalRename) {
  write_bytes(out / "office.hestobak", "the previous backup");
  FaultFileSystem fs;
  fs.fail_op(FsOp::Sync, EIO);
  ASSERT_FALSE(make_backup(office, out / "office.hestobak", false, fs).ok());
  EXPECT_EQ(hesto::testing::read_text(out / "office.hestobak"), "the previous backup");
  EXPECT_EQ(folder_names(out.path()), std::vector<std::string>{"office.hestobak"});
  ASSERT_TRUE(make_backup(office, out / "office.hestobak", false).ok());
  EXPECT_EQ(open_backup(out / "office.hestobak").manifest.files.size(), 3u);
}

TEST_F(BackupWriter, TooLittleSpaceRefusesBeforeWriting) {
  FaultFileSystem fs;
  fs.free_space_answer = IoResult<std::uint64_t>(std::uint64_t{1000});
  auto written = make_backup(office, out / "office.hestobak", false, fs);
  ASSERT_FALSE(written.ok());
  EXPECT_EQ(written.error(), disk_space_low_error());
  EXPECT_TRUE(fs.steps().size() <= 2u);  // the media folders only
  EXPECT_TRUE(folder_names(out.path()).empty());
}

// A power cut at any step leaves either no backup under the final name or a
// complete one; never a half archive.
TEST_F(BackupWriter, PowerCutAtAnyStepLeavesNoHalfArchive) {
  FaultFileSystem counter;
  ASSERT_TRUE(make_backup(office, out / "count.hestobak", false, counter).ok());
  const int steps = static_cast<int>(counter.steps().size());
  std::filesystem::remove(out / "count.hestobak");
  for (int n = 1; n <= steps; ++n) {
    FaultFileSystem fs;
    fs.stop_at(n);
    (void)make_backup(office, out / "cut.hestobak", false, fs);
    fs.lose_unsynced_data();
    if (std::filesystem::exists(out / "cut.hestobak")) {
      OpenedBackup b = open_backup(out / "cut.hestobak");
      EXPECT_EQ(b.manifest.files.size(), 3u) << "step " << n;
      std::filesystem::remove(out / "cut.hestobak");
    }
    std::error_code ec;
    std::filesystem::remove(out / "cut.hestobak.part", ec);
  }
}

// A process killed in the middle of writing leaves only the part file.
TEST_F(BackupWriter, KilledProcessLeavesOnlyThePartName) {
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    FaultFileSystem fs;
    int appends = 0;
    fs.before_step = [&](const FaultFileSystem::Step& step) {
      if (step.op == FsOp::Append && ++appends == 3) {
        (void)!::write(ready[1], "x", 1);
        for (;;) ::pause();
      }
    };
    (void)make_backup(office, out / "office.hestobak", false, fs);
    ::_exit(0);
  }
  char byte;
  ASSERT_EQ(::read(ready[0], &byte, 1), 1);
  ::kill(child, SIGKILL);
  int status = 0;
  ::waitpid(child, &status, 0);
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(folder_names(out.path()), std::vector<std::string>{"office.hestobak.part"});
}

TEST(StalePartFiles, OnlyOldPartFilesGo) {
  for (const bool held : {false, true}) {
    SCOPED_TRACE(held ? "through the folder held" : "by path");
    TempFolder dir;
    write_bytes(dir / "old.hestobak.part", "x");
    write_bytes(dir / "new.hestobak.part", "x");
    write_bytes(dir / "old.hestobak", "x");
    const auto now = std::chrono::system_clock::now();
    const auto old_time = std::filesystem::file_time_type::clock::now() - std::chrono::hours(2);
    std::filesystem::last_write_time(dir / "old.hestobak.part", old_time);
    std::filesystem::last_write_time(dir / "old.hestobak", old_time);
    if (held) {
      remove_stale_part_files(**real_file_system().open_folder(dir.path()), now);
    } else {
      remove_stale_part_files(dir.path(), now);
    }
    EXPECT_EQ(folder_names(dir.path()), (std::vector<std::string>{"new.hestobak.part", "old.hestobak"}));
  }
}

// A manual backup clears the part files that backups cut off long ago left
// in its folder, through that folder held: the chosen folder swapped for a
// link to another folder as the leftover goes takes nothing from where the
// link leads, not even a file of the very same name.
TEST_F(BackupWriter, StalePartFilesAreClearedOnlyInTheFolderHeld) {
  namespace fs = std::filesystem;
  const fs::path chosen = out / "chosen";
  const fs::path elsewhere = out / "elsewhere";
  const fs::path link = out / "link";
  fs::create_directories(chosen);
  fs::create_directories(elsewhere);
  fs::create_directory_symlink(elsewhere, link);
  const struct timeval long_ago[2] = {{1'600'000'000, 0}, {1'600'000'000, 0}};
  for (const fs::path& folder : {chosen, elsewhere}) {
    write_bytes(folder / "cut.hestobak.part", "left by a backup cut off long ago");
    ASSERT_EQ(::utimes((folder / "cut.hestobak.part").c_str(), long_ago), 0);
  }
  FaultFileSystem files;
  bool swapped = false;
  files.before_step = [&](const FaultFileSystem::Step& step) {
    if (step.op != FsOp::RemoveFile || swapped) return;
    swapped = true;
    exchange(chosen, link);
  };
  (void)make_backup(office, chosen / "office.hestobak", false, files);
  ASSERT_TRUE(swapped);
  exchange(chosen, link);
  EXPECT_EQ(hesto::testing::read_text(elsewhere / "cut.hestobak.part"), "left by a backup cut off long ago");
  EXPECT_FALSE(fs::exists(chosen / "cut.hestobak.part"));
}

}  // namespace
}  // namespace hesto

namespace hesto {
namespace {

// A photos disk that does not answer (a FUSE daemon stopped, a network share
// gone quiet) stops every backup within seconds, saying so and naming the
// photos folder, and leaves nothing at the destination: silent from the
// start (the look before anything else gives up), or silent only once the
// photos are read. Once the disk answers, the next backup holds every photo.
TEST_F(BackupWriter, APhotosDiskThatDoesNotAnswerStopsTheBackupWithinSeconds) {
  struct Case {
    const char* name;
    bool store;
    bool files_only;
  };
  const Case cases[] = {{"manual, silent", false, false},
                        {"manual, silent part way", false, true},
                        {"store, silent", true, false},
                        {"store, silent part way", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hesto::testing::SilentDisk silent(real_file_system(), office.data_dir() / "media", !c.files_only);
    if (c.files_only) silent.files_fall_silent();
    const std::filesystem::path folder = out / c.name;
    std::filesystem::create_directories(folder);
    const auto from = std::chrono::steady_clock::now();
    auto written = make_backup(office, folder / "office.hestobak", c.store, silent);
    const auto took = std::chrono::steady_clock::now() - from;
    silent.answer();
    hesto::testing::until_no_photos_disk_call_waits();
    ASSERT_FALSE(photos_disk_calls_waiting());
    EXPECT_TRUE(silent.asked());
    EXPECT_LT(took, std::chrono::seconds(8));
    ASSERT_FALSE(written.ok());
    EXPECT_TRUE(is_photos_disk_silent_error(written.error())) << written.error().message;
    EXPECT_NE(written.error().message.find((office.data_dir() / "media").string()), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(folder / "office.hestobak"));
    for (const std::string& left : folder_names(folder)) EXPECT_EQ(left, "media") << "left behind";
  }
  auto whole = make_backup(office, out / "after.hestobak", false);
  ASSERT_TRUE(whole.ok()) << whole.error().code;
  OpenedBackup b = open_backup(out / "after.hestobak");
  ASSERT_TRUE(b.archive);
  EXPECT_EQ(entry_bytes(*b.archive, "media/" + media_id(1)), photo1);
  EXPECT_EQ(entry_bytes(*b.archive, "media/" + media_id(2)), photo2);
}

}  // namespace
}  // namespace hesto
