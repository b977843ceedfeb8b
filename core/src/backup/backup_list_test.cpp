/*
 * Checks the listing, inspecting and status commands against real files in temporary folders and
 * rows planted in the database. Most tests send commands through BackendHarness, so the session
 * checks are covered along with the handlers. The test of unreadable entries calls
 * read_backups_folder directly, because it needs a FaultFileSystem and the left_out count, which
 * the command does not answer. Pipes, folders and a device stand in for things that carry a
 * backup's name or are picked as one without being a regular file.
 */
#include "backup/backup_list.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "testing/backup_fixture.h"
#include "backup/backup_writer.h"
#include "clock/time_text.h"
#include "testing/fault_file_system.h"
#include "testing/planted_pipe.h"

namespace hesto {
namespace {

using namespace hesto::backup_testing;
using hesto::testing::BackendHarness;
using hesto::testing::PlantedPipe;
using hesto::testing::TempFolder;

// Sets the time explicitly, since files written one right after the other could carry times too
// close to prove an order.
void set_mtime(const std::filesystem::path& path, std::chrono::hours ago) {
  std::filesystem::last_write_time(path, std::filesystem::file_time_type::clock::now() - ago);
}

TEST(BackupList, NewestFirstAndOnlyBackupFiles) {
  BackendHarness office;
  office.unlock_session();
  // Asked before the test puts any backup in place: the answer must be an empty array, not an
  // error.
  auto empty = office.call("backup_list");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty.value(), ReplyValue::array());

  const auto backups = office.data_dir() / "backups";
  write_bytes(backups / "yesterday.hestobak", "a");
  write_bytes(backups / "today.hestobak", "bb");
  write_bytes(backups / "notes.txt", "c");
  // Differs only in the case of its extension, which the exact comparison must refuse. The next
  // file ends in ".part" and must be skipped as well.
  write_bytes(backups / "upper.HESTOBAK", "d");
  write_bytes(backups / "writing.hestobak.part", "e");
  // Named as a backup, but no file: a folder left by a save, and a pipe.
  std::filesystem::create_directories(backups / "folder.hestobak" / "x.hestobak");
  // A pipe has metadata and a time like any file, so only the check of its kind keeps it out of
  // the list.
  ASSERT_EQ(::mkfifo((backups / "pipe.hestobak").c_str(), 0600), 0);
  set_mtime(backups / "yesterday.hestobak", std::chrono::hours(24));
  set_mtime(backups / "today.hestobak", std::chrono::hours(1));
  auto listed = office.call("backup_list");
  ASSERT_TRUE(listed.ok());
  // Two of the seven names remain. The inner "x.hestobak" is not listed either, as the folder is
  // not searched in depth.
  ASSERT_EQ(listed.value().size(), 2u) << listed.value().dump();
  EXPECT_EQ(listed.value()[0]["fileName"], "today.hestobak");
  EXPECT_EQ(listed.value()[0]["bytes"], 2);
  EXPECT_EQ(listed.value()[0]["path"], (backups / "today.hestobak").string());
  EXPECT_EQ(listed.value()[1]["fileName"], "yesterday.hestobak");
  // The length of the fixed format, as in "2026-01-01T00:00:00.000Z": 10 for the date, 1 for the
  // T, 12 for the time with milliseconds and 1 for the Z.
  EXPECT_EQ(listed.value()[1]["modified"].get<std::string>().size(), 24u);
}

// What cannot be read is left out, counted and logged with the kind of its
// failure; the rest is listed.
TEST(BackupList, UnreadableEntriesAreCountedAndLoggedWithTheirKind) {
  const TempFolder folder;
  const auto backups = folder / "backups";
  write_bytes(backups / "a.hestobak", "a");
  write_bytes(backups / "b.hestobak", "b");
  write_bytes(backups / "c.hestobak", "c");
  struct Case {
    const char* name;
    std::function<void(hesto::testing::FaultFileSystem&)> fault;
    std::vector<std::string> listed;
    std::string line;
  };
  // Two different failures: the first hits the metadata of one entry and leaves its neighbours
  // listed, the second stops the reading of the folder itself. EACCES has a kind name of its own,
  // whereas EIO is logged as "Other".
  const Case cases[] = {
      {"metadata refused", [&](auto& fs) { fs.fail_entry_status(backups / "b.hestobak", EACCES); },
       {"a.hestobak", "c.hestobak"}, "WARN backup b.hestobak left out of the list: PermissionDenied\n"},
      {"listing stopped after the first entry", [&](auto& fs) { fs.cut_folder_listing(backups, 1, EIO); },
       {"a.hestobak"}, "WARN backups folder: an entry could not be read: Other\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    hesto::testing::FaultFileSystem fs;
    c.fault(fs);
    ::testing::internal::CaptureStderr();
    auto listing = read_backups_folder(backups, fs);
    // Ends the capture before any assertion can leave the test, so that failure messages reach the
    // real stderr again.
    const std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_TRUE(listing.ok());
    std::vector<std::string> names;
    for (const BackupListEntry& entry : listing->entries) names.push_back(entry.name);
    // The listing is ordered by time, and these files are written at nearly the same moment, so
    // the names are sorted to make the comparison stable.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.listed);
    // Holds for both cases. In the second, b and c are both missing, yet the count is 1 because
    // only the stop is known.
    EXPECT_EQ(listing->left_out, 1u);
    EXPECT_NE(log.find(c.line), std::string::npos) << log;
  }
}

TEST(BackupInspect, SummarisesOrLeavesContentsNull) {
  BackendHarness office;
  office.unlock_session({"backup"});
  TempFolder out;
  // Has the right extension but is no archive: the inspection succeeds with its 9 bytes and its
  // time, and only `contents` is null.
  write_bytes(out / "text.hestobak", "just text");
  auto text = office.call("backup_inspect", "{\"path\":\"" + (out / "text.hestobak").string() + "\"}");
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(text.value()["fileName"], "text.hestobak");
  EXPECT_EQ(text.value()["bytes"], 9);
  EXPECT_TRUE(text.value()["contents"].is_null());
  EXPECT_TRUE(text.value()["modified"].is_string());

  // Without metadata there is nothing to summarise, so a missing file is an error and not a null
  // `contents`.
  auto missing = office.call("backup_inspect", "{\"path\":\"" + (out / "none.hestobak").string() + "\"}");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "BACKUP_UNREADABLE");
  EXPECT_EQ(missing.error().message, "تعذرت قراءة ملف النسخة الاحتياطية. تأكد أنه ما زال في مكانه ثم أعد المحاولة.");

  for (int i = 1; i <= 3; ++i) add_media(office, media_id(i), "photo " + std::to_string(i));
  const auto path = office.data_dir() / "backups" / "auto-1.hestobak";
  // Passes true for the photo store, unlike the manual backup commands. The three photos are then
  // recorded as external, which is what externalMedia counts below.
  auto prepared = office.service().with_backend([&](Backend& b) { return begin_backup(b, path.string(), true); });
  ASSERT_TRUE(prepared.ok());
  // Runs outside with_backend, in the same split between preparing and writing that the backup
  // commands use.
  ASSERT_TRUE(write_backup_archive(std::move(prepared).value()).ok());
  auto store = office.call("backup_inspect", "{\"path\":\"" + path.string() + "\"}");
  ASSERT_TRUE(store.ok());
  EXPECT_EQ(store.value()["contents"]["externalMedia"], 3);
  EXPECT_EQ(store.value()["contents"]["createdAt"], rfc3339_millis(office.clock().wall_now()));
  // The section stays open after an inspection.
  EXPECT_TRUE(office.call("backup_inspect", "{\"path\":\"" + path.string() + "\"}").ok());
}

// What is not a regular file is refused before anything reads it: a named
// pipe picked in the open dialog would otherwise hold the back end until
// something wrote into it.
TEST(BackupInspect, RefusesWhatIsNoRegularFileWithoutWaiting) {
  BackendHarness office;
  office.unlock_session({"backup"});
  TempFolder out;
  PlantedPipe pipe(out / "pipe.hestobak");
  std::filesystem::create_directories(out / "folder.hestobak");
  // Three kinds that are not regular files: a pipe, a folder and a character device. The device
  // exists and can be opened, so only its kind leads to the refusal.
  for (const auto& path : {pipe.path(), out / "folder.hestobak", std::filesystem::path("/dev/null")}) {
    auto answer = pipe.answer_within(
        [&] { return office.call("backup_inspect", "{\"path\":" + ReplyValue(path.string()).dump() + "}"); });
    ASSERT_FALSE(answer.ok()) << path;
    EXPECT_EQ(answer.error().code, "BACKUP_UNREADABLE") << path;
  }
  // The back end answers on at once.
  EXPECT_TRUE(office.call("backup_list").ok());
}

TEST(BackupStatus, ReadsTheStoredStateLeniently) {
  BackendHarness office;
  office.unlock_session();
  // With nothing stored yet, each absent value is null, except the count, which is 0.
  auto fresh = office.call("backup_status");
  ASSERT_TRUE(fresh.ok());
  EXPECT_TRUE(fresh.value()["lastAutoOk"].is_null());
  EXPECT_TRUE(fresh.value()["autoError"].is_null());
  EXPECT_EQ(fresh.value()["autoMissingMedia"], 0);
  EXPECT_TRUE(fresh.value()["lastManualOk"].is_null());

  // "oops" is not JSON and must come back as the UNREADABLE object, while the leading plus of "+7"
  // is accepted.
  office.execute("INSERT INTO meta (key, value) VALUES ('backup.auto_ok', '2026-01-01T00:00:00.000Z'), "
                 "('backup.auto_error', 'oops'), ('backup.auto_missing', '+7')");
  auto status = office.call("backup_status");
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status.value()["lastAutoOk"], "2026-01-01T00:00:00.000Z");
  EXPECT_EQ(status.value()["autoError"]["code"], "UNREADABLE");
  EXPECT_EQ(status.value()["autoError"]["message"],
            "تعذرت قراءة نتيجة آخر نسخة تلقائية. اضغط «حفظ نسخة احتياطية الآن» لتتأكد من أن النسخ يعمل.");
  EXPECT_EQ(status.value()["autoError"]["at"], rfc3339_millis(office.clock().wall_now()));
  EXPECT_EQ(status.value()["autoMissingMedia"], 7);

  // A stored object is passed through as it is, even without a message or a time.
  office.execute("UPDATE meta SET value = '{\"code\":\"X\"}' WHERE key = 'backup.auto_error'");
  // Text that is no plain count gives 0 and does not fail the status, and the stored error beside
  // it is still answered.
  for (const char* text : {"seven", "", "-1"}) {
    office.execute(std::string("UPDATE meta SET value = '") + text + "' WHERE key = 'backup.auto_missing'");
    auto again = office.call("backup_status");
    ASSERT_TRUE(again.ok());
    EXPECT_EQ(again.value()["autoMissingMedia"], 0) << text;
    EXPECT_EQ(again.value()["autoError"], ReplyValue::parse("{\"code\":\"X\"}"));
  }

  // The later backup lacks two media files, so the February one must win although March is newer.
  office.execute("INSERT INTO audit (at, action, entity, entity_id, detail) VALUES "
                 "('2026-02-01T00:00:00.000Z', 'backup.create', 'backup', 'a', '{\"properties\":1,\"missingMedia\":0}'),"
                 "('2026-03-01T00:00:00.000Z', 'backup.create', 'backup', 'b', '{\"properties\":1,\"missingMedia\":2}')");
  auto manual = office.call("backup_status");
  ASSERT_TRUE(manual.ok());
  EXPECT_EQ(manual.value()["lastManualOk"], "2026-02-01T00:00:00.000Z");
}

TEST(BackupReadOperations, NeedTheSessionAndTheSection) {
  BackendHarness office;
  for (const char* op : {"backup_list", "backup_status", "backup_inspect"}) {
    // The same payload serves all three commands, as the session is checked before the path
    // matters.
    auto locked = office.call(op, "{\"path\":\"/x\"}");
    ASSERT_FALSE(locked.ok());
    EXPECT_EQ(locked.error().code, "SESSION_LOCKED") << op;
  }
  // The session is now open but the backup section is not. Only the inspection is tried, since the
  // tests above list and read the status without that section.
  office.unlock_session();
  auto closed = office.call("backup_inspect", "{\"path\":\"/x\"}");
  ASSERT_FALSE(closed.ok());
  EXPECT_EQ(closed.error().code, "FORBIDDEN");
}

}  // namespace
}  // namespace hesto
