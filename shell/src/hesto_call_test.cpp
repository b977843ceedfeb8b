/*
 * Checks which operations open a dialog, what reaches the command service afterwards and what the
 * page gets back. Each fixture test queues dialog answers, sends an operation through the real
 * HestoCall and then reads the calls and requests that the two fakes recorded. An empty answer
 * queue means a cancelled dialog, so a test that queues nothing can still tell from the request
 * count whether the path gate let a path through. The last test calls dialog_answer_to_path
 * directly, without the fixture.
 */
#include "hesto_call.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "fake_shell_parts_test.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace hesto {
namespace {

// Builds a real folder tree for each test, because the path gate resolves paths on disk and
// made-up names would not pass it.
class HestoCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "hesto-call-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so the pattern holds the real folder name
    // afterwards and is kept as the root.
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    port_.folder = root_ / "data";
    // Creates the data folder, backups and the subfolder in one step; the files below need them to
    // exist.
    fs::create_directories(port_.folder / "backups" / "old");
    touch(port_.folder / "backups" / "b1.hestobak");
    touch(port_.folder / "backups" / "old" / "b0.hestobak");
    touch(root_ / "elsewhere.hestobak");
    // A second way to the same backups folder, used to show that the gate compares resolved paths.
    fs::create_directory_symlink(port_.folder / "backups", root_ / "link-to-backups");
  }
  void TearDown() override { fs::remove_all(root_); }

  static void touch(const fs::path& path) { std::ofstream(path) << "x"; }

  HestoCall::Answer call(std::string_view operation, json payload) {
    return hesto_call_.call(port_, operation, std::move(payload));
  }

  fs::path root_;
  FakeCommandPort port_;
  FakeDialogs dialogs_;
  // Keeps a reference to dialogs_, so it must be declared after it: members are built in order and
  // destroyed in reverse. The fixed date makes the default file names predictable.
  HestoCall hesto_call_{dialogs_, [] { return std::string("2026-12-14"); }};
};

TEST_F(HestoCallTest, OperationWithoutDialogGoesStraightThrough) {
  // The payload already has a "path" to show that an operation without a dialog neither replaces
  // nor removes it.
  auto answer = call("properties_list", json{{"path", "/keep/me"}});
  EXPECT_FALSE(answer.failed);
  EXPECT_EQ(answer.value, (json{{"ran", "properties_list"}}));
  ASSERT_EQ(port_.calls.size(), 1u);
  EXPECT_EQ(port_.calls[0].payload, (json{{"path", "/keep/me"}}));
  EXPECT_TRUE(dialogs_.requests.empty());
}

// Operation names are compared exactly, so this spelling takes the branch without a dialog and
// still reaches the service.
TEST_F(HestoCallTest, NameDifferingInLetterCaseOpensNoDialog) {
  call("Backup_Create", json::object());
  EXPECT_TRUE(dialogs_.requests.empty());
  ASSERT_EQ(port_.calls.size(), 1u);
}

TEST_F(HestoCallTest, CancelledDialogAnswersNullAndRunsNothing) {
  // media_export is left out because an empty payload has no known id, and it would then reach the
  // service without a dialog.
  for (const char* operation : {"backup_create", "backup_create_locked", "diagnostics_export",
                                "media_export_photos", "backup_restore", "backup_inspect"}) {
    auto answer = call(operation, json::object());
    EXPECT_FALSE(answer.failed) << operation;
    EXPECT_TRUE(answer.value.is_null()) << operation;
  }
  EXPECT_TRUE(port_.calls.empty());
  // One request for each of the six operations: restore and inspect also ask, since an empty
  // payload gives the gate no path.
  EXPECT_EQ(dialogs_.requests.size(), 6u);
}

// No answers are queued, so each dialog is cancelled; the requests are recorded before that and
// are all this test needs.
TEST_F(HestoCallTest, DialogsCarryTheirTitlesNamesAndFilters) {
  call("backup_create", json::object());
  call("diagnostics_export", json::object());
  call("media_export_photos", json::object());
  call("backup_restore", json::object());
  // The id must be one the fake knows, as its file name becomes the default name in the dialog.
  call("media_export", json{{"id", "known"}});
  ASSERT_EQ(dialogs_.requests.size(), 5u);
  EXPECT_EQ(dialogs_.requests[0].kind, "save");
  EXPECT_EQ(dialogs_.requests[0].title, "حفظ نسخة احتياطية");
  EXPECT_EQ(dialogs_.requests[0].default_name, "hesto-backup-2026-12-14.hestobak");
  EXPECT_EQ(dialogs_.requests[0].filter->name, "HESTO backup");
  EXPECT_EQ(dialogs_.requests[0].filter->extension, "hestobak");
  EXPECT_EQ(dialogs_.requests[1].title, "حفظ ملف التشخيص");
  EXPECT_EQ(dialogs_.requests[1].default_name, "hesto-diagnostics-2026-12-14.zip");
  EXPECT_EQ(dialogs_.requests[1].filter->extension, "zip");
  EXPECT_EQ(dialogs_.requests[2].kind, "folder");
  EXPECT_EQ(dialogs_.requests[2].title, "اختيار مجلد لحفظ صور العقار");
  EXPECT_EQ(dialogs_.requests[3].kind, "open");
  EXPECT_EQ(dialogs_.requests[3].title, "اختيار نسخة احتياطية للاسترجاع");
  EXPECT_EQ(dialogs_.requests[3].filter->extension, "hestobak");
  EXPECT_EQ(dialogs_.requests[4].title, "حفظ نسخة من الملف");
  EXPECT_EQ(dialogs_.requests[4].default_name, "photo.jpg");
  EXPECT_FALSE(dialogs_.requests[4].filter);
}

TEST_F(HestoCallTest, ChosenPlaceReplacesAGivenPath) {
  dialogs_.answers.push_back(DialogAnswer::path("/home/office/new.hestobak"));
  // The extra "note" member shows that just "path" is overwritten and the rest of the payload goes
  // on.
  call("backup_create", json{{"path", "/given"}, {"note", 1}});
  ASSERT_EQ(port_.calls.size(), 1u);
  EXPECT_EQ(port_.calls[0].payload, (json{{"path", "/home/office/new.hestobak"}, {"note", 1}}));
}

TEST_F(HestoCallTest, PayloadThatIsNoObjectBecomesAnObjectWithPath) {
  for (json payload : {json(nullptr), json::array({1, 2}), json(5)}) {
    // One answer is queued for each turn, because every call takes one from the front.
    dialogs_.answers.push_back(DialogAnswer::path("/tmp/out.zip"));
    call("diagnostics_export", payload);
    EXPECT_EQ(port_.calls.back().payload, (json{{"path", "/tmp/out.zip"}}));
  }
}

TEST_F(HestoCallTest, UrlNamingNoLocalFileIsRefused) {
  dialogs_.answers.push_back(DialogAnswer::url("sftp://server/backups/a.hestobak"));
  auto answer = call("backup_create", json::object());
  EXPECT_TRUE(answer.failed);
  // Comparing the dumped text also fixes the key order and shows that "fieldErrors" is left out
  // when there are none.
  EXPECT_EQ(answer.value.dump(),
            R"({"code":"VALIDATION_ERROR","message":"تعذر استخدام المكان المختار في النافذة. اختر ملفاً أو مجلداً على هذا الجهاز ثم أعد المحاولة."})");
  EXPECT_TRUE(port_.calls.empty());
}

TEST_F(HestoCallTest, FileUrlIsTurnedIntoItsPath) {
  // The escapes are the UTF-8 bytes of the Arabic file name expected below, so decoding must work
  // on bytes and not on single characters.
  dialogs_.answers.push_back(DialogAnswer::url("file:///home/office/%D9%86%D8%B3%D8%AE%D8%A9.hestobak"));
  call("backup_create", json::object());
  ASSERT_EQ(port_.calls.size(), 1u);
  EXPECT_EQ(port_.calls[0].payload["path"], "/home/office/نسخة.hestobak");
}

TEST_F(HestoCallTest, MediaExportOfAnUnknownIdOpensNoDialog) {
  call("media_export", json{{"id", "missing"}});
  EXPECT_TRUE(dialogs_.requests.empty());
  ASSERT_EQ(port_.calls.size(), 1u);
  // The service still runs, with an empty path, so that its own lookup gives the error.
  EXPECT_EQ(port_.calls[0].payload, (json{{"id", "missing"}, {"path", ""}}));
}

TEST_F(HestoCallTest, RestoreGateAcceptsFilesDirectlyInTheBackupsFolder) {
  const fs::path backups = port_.folder / "backups";
  const std::string given_forms[] = {
      (backups / "b1.hestobak").string(),
      (root_ / "link-to-backups" / "b1.hestobak").string(),           // through a link
      (backups / "old" / ".." / "." / "b1.hestobak").string(),        // "." and ".." parts
  };
  for (const std::string& given : given_forms) {
    call("backup_restore", json{{"path", given}});
    // A refused path would leave a request here, even though the dialog itself would be cancelled.
    EXPECT_TRUE(dialogs_.requests.empty()) << given;
    EXPECT_EQ(port_.calls.back().payload["path"], given) << "the given text goes on, not its canonical form";
  }
}

TEST_F(HestoCallTest, RestoreGateRefusesOtherPlaces) {
  const fs::path backups = port_.folder / "backups";
  const std::string refused[] = {
      (backups / "old" / "b0.hestobak").string(),  // a subfolder
      backups.string(),                            // the folder itself
      (backups / "missing.hestobak").string(),     // no such file
      (root_ / "elsewhere.hestobak").string(),
      "",
  };
  for (const std::string& given : refused) {
    // Cleared on each turn, so the count of one belongs to this path alone.
    dialogs_.requests.clear();
    call("backup_restore", json{{"path", given}});
    EXPECT_EQ(dialogs_.requests.size(), 1u) << given;
  }
  EXPECT_TRUE(port_.calls.empty());  // every dialog was cancelled
}

TEST_F(HestoCallTest, InspectedBackupMayBeRestoredByItsExactText) {
  const std::string chosen = (root_ / "elsewhere.hestobak").string();
  dialogs_.answers.push_back(DialogAnswer::path(chosen));
  // The given path lies outside the backups folder, so the gate refuses it and the queued answer
  // is used and remembered.
  call("backup_inspect", json{{"path", chosen}});
  EXPECT_EQ(dialogs_.requests.size(), 1u);
  EXPECT_EQ(hesto_call_.last_inspected_backup(), chosen);

  // The count stays at one: the remembered text now passes the gate for restore.
  call("backup_restore", json{{"path", chosen}});
  EXPECT_EQ(dialogs_.requests.size(), 1u);
  EXPECT_EQ(port_.calls.back().operation, "backup_restore");
  EXPECT_EQ(port_.calls.back().payload["path"], chosen);

  std::string changed = chosen;
  // Changing the last letter gives a name that is neither the remembered text nor a file in the
  // backups folder, so a dialog opens.
  changed.back() = 'X';
  call("backup_restore", json{{"path", changed}});
  EXPECT_EQ(dialogs_.requests.size(), 2u);

  // backup_inspect does not take the remembered text as a pass.
  call("backup_inspect", json{{"path", chosen}});
  EXPECT_EQ(dialogs_.requests.size(), 3u);
}

// The parent check refuses a file in a subfolder, so this restore passes through the remembered
// text alone.
TEST_F(HestoCallTest, InspectedSubfolderFileMayBeRestored) {
  const std::string chosen = (port_.folder / "backups" / "old" / "b0.hestobak").string();
  dialogs_.answers.push_back(DialogAnswer::path(chosen));
  call("backup_inspect", json::object());
  call("backup_restore", json{{"path", chosen}});
  EXPECT_EQ(dialogs_.requests.size(), 1u);
}

// The gate accepts this path, so the dialog branch, the one place that stores the choice, is not
// reached.
TEST_F(HestoCallTest, ListedBackupInspectedWithoutDialogIsNotRemembered) {
  call("backup_inspect", json{{"path", (port_.folder / "backups" / "b1.hestobak").string()}});
  EXPECT_TRUE(dialogs_.requests.empty());
  EXPECT_FALSE(hesto_call_.last_inspected_backup());
}

// Restore opens the same dialog as inspect, but its choice is not stored for a later call.
TEST_F(HestoCallTest, RestoreChoiceIsNotRemembered) {
  const std::string chosen = (root_ / "elsewhere.hestobak").string();
  dialogs_.answers.push_back(DialogAnswer::path(chosen));
  call("backup_restore", json::object());
  EXPECT_FALSE(hesto_call_.last_inspected_backup());
}

TEST_F(HestoCallTest, FailureIsTheErrorObject) {
  CoreError error = core_error("VALIDATION_ERROR", "بيانات الطلب غير صالحة: السعر");
  error.field_errors["price"] = "السعر مطلوب.";
  port_.error = error;
  auto answer = call("property_save", json::object());
  EXPECT_TRUE(answer.failed);
  // "fieldErrors" stands between "code" and "message" because the keys come out in ascending
  // order.
  EXPECT_EQ(answer.value.dump(),
            R"({"code":"VALIDATION_ERROR","fieldErrors":{"price":"السعر مطلوب."},"message":"بيانات الطلب غير صالحة: السعر"})");

  port_.error = core_error("UNKNOWN_COMMAND", "x");
  EXPECT_EQ(call("nope", json::object()).value.dump(), R"({"code":"UNKNOWN_COMMAND","message":"x"})");
}

TEST_F(HestoCallTest, StrayExceptionIsInternal) {
  port_.throw_on_call = true;
  // The log line is read back from stderr, so capturing must start before the call.
  testing::internal::CaptureStderr();
  auto answer = call("property_save", json::object());
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(answer.failed);
  EXPECT_EQ(answer.value, (json{{"code", "INTERNAL"}, {"message", std::string(kInternalMessage)}}));
  EXPECT_NE(log.find("ERROR command property_save panicked"), std::string::npos) << log;
}

// Runs each kind of dialog answer through the conversion. Bytes that are not valid UTF-8 become
// the replacement character (EF BF BD), whether they come raw or as %FF. A host other than
// localhost, an escaped slash, a broken escape, another scheme and a URL without a path are
// refused.
TEST(DialogAnswerToPath, Forms) {
  struct Case {
    DialogAnswer answer;
    DialogOutcome::Kind kind;
    std::string path;
  } cases[] = {
      {DialogAnswer::cancelled(), DialogOutcome::Kind::Cancelled, ""},
      {DialogAnswer::path("/a/b c"), DialogOutcome::Kind::LocalPath, "/a/b c"},
      {DialogAnswer::path("/a/\xFF"), DialogOutcome::Kind::LocalPath, "/a/\xEF\xBF\xBD"},
      {DialogAnswer::url("file:///a/b%20c"), DialogOutcome::Kind::LocalPath, "/a/b c"},
      {DialogAnswer::url("FILE://localhost/a"), DialogOutcome::Kind::LocalPath, "/a"},
      {DialogAnswer::url("file:///a/%FF"), DialogOutcome::Kind::LocalPath, "/a/\xEF\xBF\xBD"},
      {DialogAnswer::url("file://server/share/a"), DialogOutcome::Kind::Refused, ""},
      {DialogAnswer::url("file:///a/%2F"), DialogOutcome::Kind::Refused, ""},
      {DialogAnswer::url("file:///a/%zz"), DialogOutcome::Kind::Refused, ""},
      {DialogAnswer::url("smb://server/a"), DialogOutcome::Kind::Refused, ""},
      {DialogAnswer::url("file:"), DialogOutcome::Kind::Refused, ""},
  };
  testing::internal::CaptureStderr();
  for (const Case& c : cases) {
    DialogOutcome outcome = dialog_answer_to_path(c.answer);
    EXPECT_EQ(outcome.kind, c.kind) << c.answer.text;
    EXPECT_EQ(outcome.path, c.path) << c.answer.text;
  }
  const std::string log = testing::internal::GetCapturedStderr();
  size_t warnings = 0;
  // Each search starts one character after the last match, so every warning is counted once.
  for (size_t at = log.find("WARN the dialog answered with a place that is no local path: "); at != std::string::npos;
       at = log.find("WARN the dialog answered", at + 1)) {
    ++warnings;
  }
  // One warning for each of the five refused cases; the cancelled answer and the local paths log
  // none.
  EXPECT_EQ(warnings, 5u);
}

}  // namespace
}  // namespace hesto
