/*
 * Runs the two manual backup commands from request to saved file and checks what they leave
 * behind: the archive, the audit row and the used-up grant. The fixture gives each test an office
 * with a code and one stored photo, and a separate folder for the archives. The last test runs a
 * large backup on a second thread while the first keeps sending commands, to show that the backend
 * mutex is free during the writing.
 */
#include "backup/backup_operations.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "testing/backup_fixture.h"
#include "backup/backup_writer.h"

namespace hesto {
namespace {

using namespace hesto::backup_testing;
using hesto::testing::BackendHarness;
using hesto::testing::TempFolder;

std::string path_payload(const std::filesystem::path& path) {
  return "{\"path\":" + ReplyValue(path.string()).dump() + "}";
}

class BackupOperations : public ::testing::Test {
 protected:
  void SetUp() override {
    // The code that LockedCreateTakesTheOfficeCode gives later. A failed assertion in SetUp keeps
    // the test body from running.
    ASSERT_TRUE(office.call("office_code_create", R"({"code":"4759"})").ok());
    add_media(office, media_id(1), "photo one");
  }
  BackendHarness office;
  TempFolder out;
};

TEST_F(BackupOperations, CreateUsesTheGrantUpAndAudits) {
  office.unlock_session({"backup"});
  auto made = office.call("backup_create", path_payload(out / "a.hestobak"));
  ASSERT_TRUE(made.ok()) << made.error().code;
  EXPECT_EQ(made.value()["fileName"], "a.hestobak");
  EXPECT_EQ(made.value()["mediaFiles"], 1);
  EXPECT_EQ(made.value()["missingMedia"], ReplyValue::array());
  EXPECT_EQ(made.value()["bytes"], std::filesystem::file_size(out / "a.hestobak"));
  // The keys come out in alphabetical order, although the code sets properties first. The single
  // photo belongs to no property, hence the 0.
  EXPECT_EQ(office.query_text("SELECT detail FROM audit WHERE action = 'backup.create'"),
            R"({"missingMedia":0,"properties":0})");
  EXPECT_EQ(office.query_text("SELECT entity_id FROM audit WHERE action = 'backup.create'"), "a.hestobak");
  // No new unlock in between: the first backup used up the grant, so this one is refused before
  // anything is prepared and no file appears.
  auto again = office.call("backup_create", path_payload(out / "b.hestobak"));
  ASSERT_FALSE(again.ok());
  EXPECT_EQ(again.error().code, "FORBIDDEN");
  EXPECT_FALSE(std::filesystem::exists(out / "b.hestobak"));
}

TEST_F(BackupOperations, LockedCreateTakesTheOfficeCode) {
  ASSERT_TRUE(office.call("session_lock").ok());
  auto wrong = office.call("backup_create_locked", R"({"password":"0000","path":"/tmp/x.hestobak"})");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().code, "PASSWORD_INVALID");
  EXPECT_EQ(wrong.error().message, "الرمز غير صحيح. لم تُحفظ النسخة الاحتياطية.");
  auto made = office.call("backup_create_locked",
                          R"({"password":"4759","path":)" + ReplyValue((out / "l.hestobak").string()).dump() + "}");
  ASSERT_TRUE(made.ok()) << made.error().code;
  EXPECT_TRUE(std::filesystem::exists(out / "l.hestobak"));
  // The code is right this time, so the request gets past that check and fails on the absent path.
  auto missing_path = office.call("backup_create_locked", R"({"password":"4759"})");
  ASSERT_FALSE(missing_path.ok());
  EXPECT_EQ(missing_path.error().code, "VALIDATION_ERROR");
}

TEST_F(BackupOperations, MissingMediaAnswerIncompleteAndStillSave) {
  // Adds the database row without its file, which is how a photo lost from the disk looks to the
  // backup.
  add_media(office, media_id(2), "never stored", /*on_disk=*/false);
  office.unlock_session({"backup"});
  auto made = office.call("backup_create", path_payload(out / "m.hestobak"));
  // An error answer, yet the archive exists and the audit row is written, as the next checks show.
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().code, "BACKUP_INCOMPLETE");
  EXPECT_EQ(made.error().message,
            "حُفظت النسخة الاحتياطية «m.hestobak» لكنها ناقصة: 1 من الصور أو المستندات المرفقة غير موجودة على الجهاز "
            "فلم تُنسخ. باقي البيانات محفوظة فيها.");
  EXPECT_TRUE(std::filesystem::exists(out / "m.hestobak"));
  EXPECT_EQ(office.query_text("SELECT detail FROM audit WHERE action = 'backup.create'"),
            R"({"missingMedia":1,"properties":0})");
  auto status = office.call("backup_status");
  ASSERT_TRUE(status.ok());
  // The recorded missingMedia of 1 keeps this backup from counting as the last good manual one.
  EXPECT_TRUE(status.value()["lastManualOk"].is_null());
}

TEST_F(BackupOperations, RefusedAfterAFailedRestore) {
  office.unlock_session({"backup"});
  // Sets the flag directly instead of making a restore fail. The session and the section are open,
  // so the refusal can only come from the flag.
  office.service().with_backend([](Backend& backend) { backend.restore_failed = true; });
  auto made = office.call("backup_create", path_payload(out / "r.hestobak"));
  ASSERT_FALSE(made.ok());
  EXPECT_EQ(made.error().message, "قاعدة البيانات غير متاحة بعد تعذر الاسترجاع. أغلق البرنامج وراجع الدعم قبل أي تعديل.");
  office.service().with_backend([](Backend& backend) { backend.restore_failed = false; });
}

// While a backup of 5,000 photos is written, other operations are answered:
// none of them waits for the backup to end.
TEST_F(BackupOperations, OfficeKeepsWorkingWhileABackupIsWritten) {
  // One transaction around all the rows spares a commit for each of the 5,000 photos.
  office.execute("BEGIN");
  for (int i = 2; i <= 5001; ++i) add_media(office, media_id(i), std::string(8192, static_cast<char>('a' + i % 26)));
  office.execute("COMMIT");
  office.unlock_session({"backup"});
  const auto target = out / "big.hestobak";
  const auto part = out / "big.hestobak.part";

  std::atomic<bool> done{false};
  std::chrono::steady_clock::duration backup_time{};
  // A Result needs a value from the start. NOT_RUN would show in the failure message if the thread
  // had not replaced it.
  Result<ReplyValue> backup_answer = core_error("NOT_RUN", "");
  std::thread backup([&] {
    const auto start = std::chrono::steady_clock::now();
    backup_answer = office.service().handle_command("backup_create", JsonValue::parse(path_payload(target)));
    backup_time = std::chrono::steady_clock::now() - start;
    // Set last, so the loop below ends only once the answer and the duration are stored.
    done = true;
  });
  // Ordinary operations while the archive is being written.
  int answered_during_writing = 0;
  std::chrono::steady_clock::duration slowest{};
  while (!done) {
    const bool writing = std::filesystem::exists(part);
    const auto start = std::chrono::steady_clock::now();
    auto status = office.call("backup_status");
    auto list = office.call("bootstrap");
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_TRUE(status.ok());
    EXPECT_TRUE(list.ok());
    // Counts a round only if the ".part" file was there before and after it, so both calls were
    // answered while the archive was being written.
    if (writing && std::filesystem::exists(part)) {
      ++answered_during_writing;
      slowest = std::max(slowest, took);
    }
  }
  backup.join();
  ASSERT_TRUE(backup_answer.ok()) << backup_answer.error().code;
  // The 5,000 photos added here and the one from SetUp.
  EXPECT_EQ(backup_answer.value()["mediaFiles"], 5001);
  // Without enough counted rounds, `slowest` could stay at zero and the limits below would pass
  // without proving anything.
  EXPECT_GE(answered_during_writing, 5);
  // Generous bounds (sanitizer builds on a busy machine run far slower): a
  // fraction of the backup's own duration.
  EXPECT_LT(slowest, std::chrono::seconds(2));
  // Ties the limit to the speed of the machine: for a backup of 4 seconds, each pair of calls must
  // take less than 1. A call that waited for the whole backup would take about as long as the
  // backup and fail here.
  EXPECT_LT(slowest * 4, backup_time);
}

}  // namespace
}  // namespace hesto
