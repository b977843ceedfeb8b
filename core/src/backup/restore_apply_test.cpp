#include "backup/restore_apply.h"

#include <gtest/gtest.h>

#include "backup/restore_carry.h"
#include "backup/restore_recovery.h"
#include "backup/restore_rules.h"
#include "service/command_service.h"
#include "store/meta.h"
#include "store/store_open.h"
#include "testing/backup_fixture.h"
#include "testing/fault_file_system.h"

namespace hesto {
namespace {

namespace fs = std::filesystem;
using namespace hesto::backup_testing;
using hesto::testing::BackendHarness;
using hesto::testing::FaultFileSystem;
using hesto::testing::FsOp;
using hesto::testing::TempFolder;
using hesto::testing::read_text;

std::string meta_of(BackendHarness& office, const std::string& key) {
  return office.query_text("SELECT value FROM meta WHERE key = '" + key + "'");
}

class RestoreApply : public ::testing::Test {
 protected:
  void SetUp() override {
    // The state the backup holds.
    office.execute("INSERT INTO clients (id, data, sort_key) VALUES ('in-backup', '{}', 1)");
    office.execute("INSERT INTO deals (id, property_id, data, sort_key) VALUES ('d1', 'p1', '{}', 1)");
    office.execute("INSERT INTO meta (key, value) VALUES ('office.password', 'old-code'), ('security.pin', 'old-pin'), "
                   "('backup.auto_error', 'old-error'), ('rules.version', '2'), ('rules.accepted_at', 'then')");
    office.execute("INSERT INTO receipt_prints (deal_id, receipt_id, first_at, last_at, count) "
                   "VALUES ('d1', 'r1', '2026-02-01T00:00:00.000Z', '2026-02-01T00:00:00.000Z', 1)");
    add_media(office, media_id(1), "photo in the backup");
    auto prepared = office.service().with_backend(
        [&](Backend& backend) { return begin_backup(backend, backup_file().string(), false); });
    ASSERT_TRUE(prepared.ok());
    ASSERT_TRUE(write_backup_archive(std::move(prepared).value()).ok());
    // What changed since.
    office.execute("INSERT INTO clients (id, data, sort_key) VALUES ('after-backup', '{}', 2)");
    office.execute("UPDATE meta SET value = 'new-code' WHERE key = 'office.password'");
    office.execute("DELETE FROM meta WHERE key = 'security.pin'");
    office.execute("INSERT INTO meta (key, value) VALUES ('security.autolock_minutes', '5'), "
                   "('security.pin_failures', '2'), ('backup.auto_ok', 'now-ok')");
    office.execute("DELETE FROM meta WHERE key = 'backup.auto_error'");
    office.execute("UPDATE meta SET value = '3' WHERE key = 'rules.version'");
    office.execute("UPDATE meta SET value = 'now' WHERE key = 'rules.accepted_at'");
    office.execute("INSERT INTO deals (id, property_id, data, sort_key) VALUES ('d2', 'p1', '{}', 2)");
    office.execute("UPDATE receipt_prints SET first_at = '2026-01-15T00:00:00.000Z', "
                   "last_at = '2026-03-01T00:00:00.000Z', count = 2");
    office.execute("INSERT INTO receipt_prints (deal_id, receipt_id, first_at, last_at, count) "
                   "VALUES ('d2', 'r9', '2026-03-01T00:00:00.000Z', '2026-03-01T00:00:00.000Z', 1)");
    office.execute("INSERT INTO audit (at, action, entity, entity_id, detail) VALUES "
                   "('2026-03-01T00:00:00.000Z', 'receipt.print', 'deal', 'd1', '{}'), "
                   "('2026-03-01T00:00:00.000Z', 'receipt.print', 'deal', 'd2', '{}')");
    fs::remove(office.data_dir() / "media" / media_id(1));
    add_media(office, media_id(2), "photo added later");
  }

  fs::path backup_file() const { return out / "office.hestobak"; }

  // A refused restore leaves no work of its own in the data folder, takes no
  // pre-restore backup and keeps the grant.
  void expect_refused_without_trace(const fs::path& data) {
    for (const auto& e : fs::directory_iterator(data)) {
      const std::string entry = e.path().filename().string();
      EXPECT_FALSE(entry.starts_with("restore-") || entry == "restore.journal") << entry;
    }
    if (fs::exists(data / "backups")) {
      for (const auto& e : fs::directory_iterator(data / "backups")) {
        EXPECT_FALSE(e.path().filename().string().starts_with("pre-restore-")) << "no pre-restore backup is taken";
      }
    }
    office.service().with_backend([](Backend& b) { EXPECT_TRUE(b.session.open_scopes.contains("backup")); });
  }

  BackendHarness office;
  TempFolder out;
};

TEST_F(RestoreApply, RestoresTheBackupCarriesTheOfficeStateAndLocksTheSession) {
  office.unlock_session({"backup"});
  const std::uint64_t epoch = office.service().with_backend([](Backend& b) { return b.session.lock_epoch; });
  auto answer = office.call("backup_restore", "{\"path\":\"" + backup_file().string() + "\"}");
  ASSERT_TRUE(answer.ok()) << answer.error().code << " " << answer.error().message;
  EXPECT_EQ(answer.value()["fileName"], "office.hestobak");
  EXPECT_EQ(answer.value()["mediaFiles"], 1);
  EXPECT_EQ(answer.value()["missingMedia"], ReplyValue::array());
  // Locked, the grant used up.
  office.service().with_backend([&](Backend& b) {
    EXPECT_FALSE(b.session.unlocked);
    EXPECT_EQ(b.session.lock_epoch, epoch + 1);
    EXPECT_TRUE(b.session.open_scopes.empty());
  });
  // The backup's records and media.
  EXPECT_EQ(office.query_int("SELECT COUNT(*) FROM clients WHERE id = 'after-backup'"), 0);
  EXPECT_EQ(office.query_int("SELECT COUNT(*) FROM clients WHERE id = 'in-backup'"), 1);
  EXPECT_EQ(read_text(office.data_dir() / "media" / media_id(1)), "photo in the backup");
  EXPECT_FALSE(fs::exists(office.data_dir() / "media" / media_id(2)));
  // Carried over from the replaced data.
  EXPECT_EQ(meta_of(office, "office.password"), "new-code");
  EXPECT_EQ(office.query_int("SELECT COUNT(*) FROM meta WHERE key = 'security.pin'"), 0);
  EXPECT_EQ(meta_of(office, "security.autolock_minutes"), "5");
  EXPECT_EQ(meta_of(office, "security.pin_failures"), "2");
  EXPECT_EQ(meta_of(office, "backup.auto_ok"), "now-ok");
  EXPECT_EQ(office.query_int("SELECT COUNT(*) FROM meta WHERE key = 'backup.auto_error'"), 0);
  EXPECT_EQ(meta_of(office, "rules.version"), "3");
  EXPECT_EQ(meta_of(office, "rules.accepted_at"), "now");
  EXPECT_EQ(office.query_text("SELECT first_at || ' ' || last_at || ' ' || count FROM receipt_prints "
                              "WHERE deal_id = 'd1'"),
            "2026-01-15T00:00:00.000Z 2026-03-01T00:00:00.000Z 2");
  EXPECT_EQ(office.query_int("SELECT COUNT(*) FROM receipt_prints WHERE deal_id = 'd2'"), 0);
  EXPECT_EQ(office.query_int("SELECT COUNT(*) FROM audit WHERE action = 'receipt.print'"), 1);
  // Tidied up: only the finished restore-old folder and the pre-restore backup remain.
  int old_folders = 0, pre_restore = 0;
  for (const auto& e : fs::directory_iterator(office.data_dir())) {
    const std::string name = e.path().filename().string();
    EXPECT_FALSE(name.starts_with("restore-work-") || name == "restore.journal") << name;
    if (name.starts_with("restore-old-")) {
      ++old_folders;
      EXPECT_EQ(read_text(e.path() / "restore-finished"), "finished");
      // The office's previous data are as private as the data folder itself.
      EXPECT_EQ(fs::status(e.path()).permissions() & fs::perms::all, fs::perms::owner_all) << name;
    }
  }
  for (const auto& e : fs::directory_iterator(office.data_dir() / "backups")) {
    pre_restore += e.path().filename().string().starts_with("pre-restore-") ? 1 : 0;
  }
  EXPECT_EQ(old_folders, 1);
  EXPECT_EQ(pre_restore, 1);
  // The next start removes the finished folder without calling it a recovery.
  EXPECT_EQ(recover_interrupted_restore(office.data_dir()), std::nullopt);
  for (const auto& e : fs::directory_iterator(office.data_dir())) {
    EXPECT_FALSE(e.path().filename().string().starts_with("restore-old-"));
  }
  // A second restore needs a new grant.
  office.unlock_session();
  auto again = office.call("backup_restore", "{\"path\":\"" + backup_file().string() + "\"}");
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, "FORBIDDEN");
}

// The copy taken before a restore is named by the UTC time, which here falls
// on the day before the office's date.
TEST_F(RestoreApply, ThePreRestoreBackupIsNamedByItsUtcTime) {
  using namespace std::chrono;
  office.clock().set_wall(sys_days{year{2026} / 3 / 5} + hours{22} + minutes{30} + seconds{15} + milliseconds{250});
  office.unlock_session({"backup"});
  auto answer = office.call("backup_restore", "{\"path\":\"" + backup_file().string() + "\"}");
  ASSERT_TRUE(answer.ok()) << answer.error().code << " " << answer.error().message;
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(office.data_dir() / "backups")) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  EXPECT_EQ(names, std::vector<std::string>{"pre-restore-20260305-223015.hestobak"});
}

TEST_F(RestoreApply, ARefusedBackupChangesNothingAndUsesTheGrant) {
  office.unlock_session({"backup"});
  hesto::testing::write_text(out / "bad.hestobak", "not a zip");
  auto answer = office.call("backup_restore", "{\"path\":\"" + (out / "bad.hestobak").string() + "\"}");
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().code, "BACKUP_CORRUPT");
  EXPECT_EQ(office.query_int("SELECT COUNT(*) FROM clients WHERE id = 'after-backup'"), 1);
  office.service().with_backend([](Backend& b) {
    EXPECT_TRUE(b.session.unlocked);
    EXPECT_FALSE(b.session.open_scopes.contains("backup"));
  });
}

// The swap's last rename fails, and so does the return of the media: the
// restore holds, every later operation is refused, and the next start keeps
// everything.
TEST_F(RestoreApply, AFailedRollbackHoldsAndRefusesEveryLaterOperation) {
  const fs::path data = office.data_dir();
  auto run = [&](FaultFileSystem& files) -> Result<AppliedRestore> {
    return office.service().with_backend([&](Backend& backend) -> Result<AppliedRestore> {
      std::shared_ptr<FileSystem> real = backend.file_system;
      backend.file_system = std::shared_ptr<FileSystem>(&files, [](FileSystem*) {});
      auto prepared = prepare_restore(data, backup_file());
      EXPECT_TRUE(prepared.ok());
      auto applied = apply_restore(backend, std::move(prepared).value());
      backend.file_system = real;
      return applied;
    });
  };
  auto work_media = [](const fs::path& p) {
    return p.filename() == "media" && p.parent_path().filename().string().starts_with("restore-work-");
  };
  auto old_media = [](const fs::path& p) {
    return p.filename() == "media" && p.parent_path().filename().string().starts_with("restore-old-");
  };
  // The two renames fail as they come.
  int swap_step = 0, return_step = 0;
  FaultFileSystem files;
  files.before_step = [&](const FaultFileSystem::Step& step) {
    const int n = static_cast<int>(files.steps().size());
    if (swap_step == 0 && step.op == FsOp::Rename && work_media(step.path)) {
      swap_step = n;
      files.fail_at(n);
    } else if (swap_step != 0 && return_step == 0 && step.op == FsOp::Rename && old_media(step.path)) {
      return_step = n;
      files.fail_at(n);
    }
  };
  auto applied = run(files);
  ASSERT_GT(swap_step, 0);
  ASSERT_GT(return_step, 0);
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().code, "RESTORE_ROLLBACK_FAILED");
  fs::path old;
  for (const auto& e : fs::directory_iterator(data)) {
    if (e.path().filename().string().starts_with("restore-old-")) old = e.path();
  }
  ASSERT_FALSE(old.empty());
  EXPECT_NE(applied.error().message.find(old.string()), std::string::npos);
  EXPECT_EQ(read_text(old / "restore-held"), "held");
  auto journal = read_journal_text(read_text(data / "restore.journal"));
  ASSERT_TRUE(journal);
  EXPECT_TRUE(journal->hold);
  // Every later operation, restores and backups included, is refused.
  for (const char* operation : {"clients_list", "backup_list", "backup_restore", "backup_create"}) {
    auto refused = office.call(operation, "{\"path\":\"" + backup_file().string() + "\"}");
    ASSERT_FALSE(refused.ok()) << operation;
    EXPECT_EQ(refused.error().code, "STORAGE_ERROR") << operation;
    EXPECT_EQ(refused.error().message, kRestoreHeldMessage) << operation;
  }
  // The next start keeps everything.
  std::vector<std::string> before;
  for (const auto& e : fs::recursive_directory_iterator(data)) before.push_back(e.path().string());
  EXPECT_EQ(recover_interrupted_restore(data), RestoreOutcome::Held);
  std::vector<std::string> after;
  for (const auto& e : fs::recursive_directory_iterator(data)) after.push_back(e.path().string());
  EXPECT_EQ(after, before);
}

// The database kept on a second disk, reached by a link from the data
// folder: the swap would put the restored database in the link's place and
// leave the office's data behind, so the restore refuses before any file
// step, and the layout, the data and the grant stay.
TEST_F(RestoreApply, ALinkAtTheDatabaseIsNeverReplaced) {
  const fs::path data = office.data_dir();
  // Another folder of the same file system stands for the second disk.
  const fs::path disk = data / "second-disk";
  fs::create_directories(disk);
  const std::string name = "hesto.sqlite";
  // Moved to the second disk and linked, the store reopened through the link.
  office.service().with_backend([&](Backend& backend) {
    ASSERT_TRUE(open_memory_store(backend).ok());
    fs::rename(data / name, disk / name);
    fs::create_symlink(disk / name, data / name);
    ASSERT_TRUE(reopen_store(backend).ok());
  });
  // Through the operation, grant in hand.
  office.unlock_session({"backup"});
  ::testing::internal::CaptureStderr();
  auto answer = office.call("backup_restore", "{\"path\":\"" + backup_file().string() + "\"}");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().code, "RESTORE_LINKED_DATA");
  EXPECT_EQ(answer.error().message, kRestoreOverLinkMessage);
  EXPECT_NE(log.find("WARN restore refused: " + name + " in the data folder is a link to " + (disk / name).string()),
            std::string::npos)
      << log;
  // Straight to the swap, every file call counted: none is made.
  auto steps = std::make_shared<FaultFileSystem>();
  auto applied = office.service().with_backend([&](Backend& backend) -> Result<AppliedRestore> {
    auto prepared = prepare_restore(data, backup_file());
    EXPECT_TRUE(prepared.ok());
    std::shared_ptr<FileSystem> real = backend.file_system;
    backend.file_system = steps;
    auto result = apply_restore(backend, std::move(prepared).value());
    backend.file_system = real;
    return result;
  });
  ASSERT_FALSE(applied.ok());
  EXPECT_EQ(applied.error().code, "RESTORE_LINKED_DATA");
  for (const auto& step : steps->steps()) {
    EXPECT_TRUE(fs::relative(step.path, data).string().starts_with("restore-work-"))
        << "only the unpacked backup may go: " << hesto::testing::fs_op_name(step.op) << " " << step.path;
  }
  EXPECT_TRUE(fs::is_symlink(data / name));
  EXPECT_EQ(office.query_int("SELECT COUNT(*) FROM clients WHERE id = 'after-backup'"), 1);
  EXPECT_EQ(read_text(data / "media" / media_id(2)), "photo added later");
  expect_refused_without_trace(data);
}

// The photos on a disk of their own: mounted at "media", or "media" a link
// to a folder on a second disk. "media" stays where it is; the backup's
// photos are put onto that disk, the database goes in place by the swap, the
// photo of the replaced data waits in the restore's aside folder on the
// photos disk until the next start, and the photos folder's mark and the
// restored database's id agree.
TEST_F(RestoreApply, PhotosOnADiskOfTheirOwnAreRestoredOntoThatDisk) {
  const fs::path data = office.data_dir();
  const std::string mark = "33333333-0000-4000-8000-000000000003";
  office.execute("INSERT INTO meta (key, value) VALUES ('media.folder_id', '" + mark + "')");
  write_bytes(data / "media" / ".hesto-photos-folder", mark + "\n");
  // Another folder of the same file system stands for the disk.
  const fs::path disk = data / "second-disk";
  fs::create_directories(disk);
  fs::rename(data / "media", disk / "media");
  for (const bool mounted : {true, false}) {
    SCOPED_TRACE(mounted ? "mounted at media" : "media a link");
    auto files = std::make_shared<FaultFileSystem>();
    if (mounted) {
      fs::create_directories(data / "media");
      files->mount_twin(data / "media", disk / "media");
    } else {
      fs::create_directory_symlink(disk / "media", data / "media");
    }
    office.service().with_backend([&](Backend& backend) { backend.file_system = files; });
    office.unlock_session({"backup"});
    auto answer = office.call("backup_restore", "{\"path\":\"" + backup_file().string() + "\"}");
    ASSERT_TRUE(answer.ok()) << answer.error().code << " " << answer.error().message;
    EXPECT_EQ(answer.value()["mediaFiles"], 1);
    EXPECT_EQ(office.query_int("SELECT COUNT(*) FROM clients WHERE id = 'after-backup'"), 0);
    EXPECT_EQ(office.query_int("SELECT COUNT(*) FROM clients WHERE id = 'in-backup'"), 1);
    // "media" is still the disk, now holding the backup's photo.
    if (mounted) {
      EXPECT_TRUE(fs::is_empty(data / "media")) << "nothing under the mount point";
    } else {
      EXPECT_TRUE(fs::is_symlink(data / "media"));
    }
    EXPECT_EQ(read_text(disk / "media" / media_id(1)), "photo in the backup");
    EXPECT_FALSE(fs::exists(disk / "media" / media_id(2)));
    // The photo of the replaced data, kept on the photos disk by name.
    std::vector<fs::path> asides;
    for (const auto& e : fs::directory_iterator(disk / "media")) {
      if (e.path().filename().string().starts_with(".restore-aside-restore-old-")) asides.push_back(e.path());
    }
    ASSERT_EQ(asides.size(), 1u);
    EXPECT_EQ(read_text(asides[0] / media_id(2)), "photo added later");
    EXPECT_EQ(meta_of(office, "media.folder_id"), mark);
    EXPECT_EQ(read_text(disk / "media" / ".hesto-photos-folder"), mark + "\n");
    // The next start takes the aside folder away with the restore-old folder.
    EXPECT_FALSE(recover_interrupted_restore(data, *files));
    remove_restore_photos_aside(data, *files);
    EXPECT_FALSE(fs::exists(asides[0]));
    EXPECT_EQ(read_text(disk / "media" / media_id(1)), "photo in the backup");
    // The same photos again for the next case.
    fs::remove(disk / "media" / media_id(1));
    write_bytes(disk / "media" / media_id(2), "photo added later");
    office.service().with_backend([&](Backend& backend) {
      ASSERT_TRUE(open_memory_store(backend).ok());
      fs::remove_all(data / "media");
      ASSERT_TRUE(reopen_store(backend).ok());
    });
    office.execute("INSERT INTO clients (id, data, sort_key) VALUES ('after-backup', '{}', 2)");
  }
}

// A photo of the backup that cannot be put onto the photos disk fails the
// restore before the database moves, and the refusal names that disk and
// why (read-only, full, closed to this user): the data and the photos stay
// as they were, and nothing of the restore is left but its pre-restore
// backup.
TEST_F(RestoreApply, APhotoThatCannotGoOntoItsDiskLeavesTheDataAsTheyWere) {
  const fs::path data = office.data_dir();
  const fs::path disk = data / "second-disk";
  fs::create_directories(disk);
  fs::rename(data / "media", disk / "media");
  fs::create_directories(data / "media");
  struct Case {
    const char* name;
    int error;
    const char* code;
    const char* said;
  };
  const Case cases[] = {
      {"read-only", EROFS, "STORAGE_ERROR", "للقراءة فقط"},
      {"full", ENOSPC, "DISK_SPACE_LOW", "امتلأ قرص الصور"},
      {"closed to this user", EACCES, "STORAGE_ERROR", "لهذا المستخدم بالكتابة فيه"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto files = std::make_shared<FaultFileSystem>();
    files->mount_twin(data / "media", disk / "media");
    files->make_read_only(disk / "media", c.error);
    office.service().with_backend([&](Backend& backend) { backend.file_system = files; });
    office.unlock_session({"backup"});
    ::testing::internal::CaptureStderr();
    auto answer = office.call("backup_restore", "{\"path\":\"" + backup_file().string() + "\"}");
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(answer.ok());
    EXPECT_EQ(answer.error().code, c.code) << answer.error().message;
    EXPECT_NE(answer.error().message.find(c.said), std::string::npos) << answer.error().message;
    EXPECT_NE(answer.error().message.find((data / "media").string()), std::string::npos) << answer.error().message;
    EXPECT_NE(log.find("WARN restore: photo " + media_id(1) + " waits: it could not be written"), std::string::npos)
        << log;
    EXPECT_NE(log.find("ERROR restore: 1 photo(s) could not be put into the photos folder"), std::string::npos)
        << log;
    EXPECT_EQ(office.query_int("SELECT COUNT(*) FROM clients WHERE id = 'after-backup'"), 1);
    EXPECT_EQ(read_text(disk / "media" / media_id(2)), "photo added later");
    EXPECT_FALSE(fs::exists(disk / "media" / media_id(1)));
    for (const auto& e : fs::directory_iterator(data)) {
      const std::string entry = e.path().filename().string();
      EXPECT_FALSE(entry.starts_with("restore-") || entry == "restore.journal") << entry;
    }
  }
}

// Two restores in the same second: each pre-restore backup keeps a name of
// its own, and the first, which holds the office as it was before both, is
// not written over.
TEST_F(RestoreApply, TwoRestoresInOneSecondKeepBothPreRestoreBackups) {
  using namespace std::chrono;
  office.clock().set_wall(sys_days{year{2026} / 3 / 5} + hours{22} + minutes{30} + seconds{15});
  for (int n = 0; n < 3; ++n) {
    office.unlock_session({"backup"});
    auto answer = office.call("backup_restore", "{\"path\":\"" + backup_file().string() + "\"}");
    ASSERT_TRUE(answer.ok()) << answer.error().code << " " << answer.error().message;
    if (n == 0) office.execute("INSERT INTO clients (id, data, sort_key) VALUES ('between', '{}', 3)");
  }
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(office.data_dir() / "backups")) {
    if (e.is_regular_file()) names.push_back(e.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  // The pruning keeps the two newest of the three.
  EXPECT_EQ(names, (std::vector<std::string>{"pre-restore-20260305-223015-2.hestobak",
                                             "pre-restore-20260305-223015-3.hestobak"}));
  // The second holds the client added between the first two restores.
  const OpenedBackup second = open_backup(office.data_dir() / "backups" / names[0]);
  EXPECT_EQ(second.manifest.clients, 2);
}

// The photos disk not mounted: "media" is the empty folder under its mount
// point, which the swap would have replaced with the restored photos on the
// home disk, hidden once the disk is back. Refused before anything changes;
// once the disk is back the restore goes on, and the restored photos folder
// carries the office's mark, which the restored data name.
TEST_F(RestoreApply, ThePhotosDiskAwayIsRefusedAndTheRestoredFolderIsMarked) {
  const fs::path data = office.data_dir();
  const std::string mark = "33333333-0000-4000-8000-000000000003";
  office.execute("INSERT INTO meta (key, value) VALUES ('media.folder_id', '" + mark + "')");
  write_bytes(data / "media" / ".hesto-photos-folder", mark + "\n");
  fs::rename(data / "media", data / "photos-disk");
  fs::create_directories(data / "media");
  office.unlock_session({"backup"});
  ::testing::internal::CaptureStderr();
  auto answer = office.call("backup_restore", "{\"path\":\"" + backup_file().string() + "\"}");
  const std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_FALSE(answer.ok());
  EXPECT_EQ(answer.error().code, "PHOTOS_FOLDER_AWAY");
  EXPECT_NE(answer.error().message.find((data / "media").string()), std::string::npos) << answer.error().message;
  EXPECT_TRUE(fs::is_empty(data / "media"));
  EXPECT_EQ(office.query_int("SELECT COUNT(*) FROM clients WHERE id = 'after-backup'"), 1);
  expect_refused_without_trace(data);

  fs::remove(data / "media");
  fs::rename(data / "photos-disk", data / "media");
  answer = office.call("backup_restore", "{\"path\":\"" + backup_file().string() + "\"}");
  ASSERT_TRUE(answer.ok()) << answer.error().code;
  EXPECT_EQ(read_text(data / "media" / media_id(1)), "photo in the backup");
  EXPECT_EQ(meta_of(office, "media.folder_id"), mark);
  EXPECT_EQ(read_text(data / "media" / ".hesto-photos-folder"), mark + "\n");
}

TEST(RestoreCarry, AcceptanceLevels) {
  TempFolder folder;
  const std::vector<std::tuple<std::optional<std::string>, bool, std::uint64_t>> cases = {
      {std::nullopt, false, 0}, {std::nullopt, true, 1},          {"3", false, 3},
      {"+7", true, 7},          {"x1", true, 1},                   {"", false, 0},
      {"18446744073709551615", false, 18446744073709551615ull}, {"18446744073709551616", true, 1},
  };
  int n = 0;
  for (const auto& [version, accepted, level] : cases) {
    auto db = open_store(folder / ("c" + std::to_string(++n) + ".sqlite"));
    ASSERT_TRUE(db.ok());
    if (version) {
      ASSERT_TRUE(write_meta(db.value(), "rules.version", *version).ok());
    }
    if (accepted) {
      ASSERT_TRUE(write_meta(db.value(), "rules.accepted_at", "t").ok());
    }
    auto got = carry_rules_acceptance(db.value());
    ASSERT_TRUE(got.ok());
    EXPECT_EQ(got.value(), level) << version.value_or("(none)") << " " << accepted;
  }
}

}  // namespace
}  // namespace hesto
