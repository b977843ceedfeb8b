/*
 * Checks how a failed opening of the office data is classified, told to the user and repaired,
 * first in parts and then through the real start-up open. The classification tests build a data
 * folder on the disk, damage, lock or relink it, and compare the kind reported. The dialog tests
 * fill in a failure by hand and compare texts, buttons and answers. The StartupRoad tests run the
 * whole loop against a scripted UI: each box or code prompt takes the next entry of a queue, so
 * the queued answers must stand in the order the boxes appear. What was shown, logged and left on
 * disk is compared afterwards.
 */
#include "startup_failure.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>

#include "media/photos_folder.h"
#include "office_data.h"
#include "startup.h"
#include "startup/startup_open.h"
#include "store/schema.h"
#include "store/storage_error.h"
#include "support_paragraph.h"
#include "testing/fault_file_system.h"
#include "testing/startup_fixture.h"
#include "testing/temp_folder.h"

namespace fs = std::filesystem;

namespace hesto {
namespace {

using namespace startup_testing;
using hesto::testing::TempFolder;
using Kind = StartupFailureKind;

// Thrown in place of ending the process, so that a start-up that closes the program unwinds back
// into the test with its exit code.
struct ProcessExit {
  int code;
};

// Answers boxes and the code prompt from a script; records what it showed.
class ScriptedUi : public StartupUi {
 public:
  // Records the box before it looks for an answer, so a box beyond the script still shows up in
  // the counts. An empty script answers with the close label: a failure dialog nobody planned for
  // ends the run through Close instead of repeating for ever.
  std::string show_message_box(MessageBoxLevel level, std::string_view text,
                               const std::vector<std::string>& buttons) override {
    boxes.push_back({level, std::string(text), buttons});
    if (answers.empty()) return "إغلاق";
    std::string answer = answers.front();
    answers.pop_front();
    return answer;
  }
  // Must not return, as its callers rely on that; throwing keeps the promise without stopping the
  // test program.
  [[noreturn]] void exit_process(int code) override { throw ProcessExit{code}; }
  // The prompt is recorded even when no code is left, and an empty queue counts as the user
  // cancelling. A test can therefore prove that no code was asked for by finding `prompts` empty.
  OfficeCodeAnswer prompt_office_code(std::string_view prompt, std::string_view confirm,
                                      std::string_view cancel) override {
    prompts.emplace_back(prompt);
    if (codes.empty()) return {OfficeCodeAnswer::State::Cancelled, {}};
    std::string code = codes.front();
    codes.pop_front();
    return {OfficeCodeAnswer::State::Entered, code};
  }
  std::optional<std::string> open_folder(const fs::path& folder) override {
    opened_folders.push_back(folder);
    return std::nullopt;
  }
  // Only notes the pause, so the growing waits after wrong codes are checked without the test
  // taking that long.
  void wait(std::chrono::seconds pause) override { waits.push_back(pause); }
  void show_progress(std::string_view text, double fraction) override {
    progress.emplace_back(std::string(text), fraction);
  }

  struct Box {
    MessageBoxLevel level;
    std::string text;
    std::vector<std::string> buttons;
  };
  // Used up from the front, one for each box of either kind: the failure dialog, the outcome of a
  // restore, and the question before a new photos folder.
  std::deque<std::string> answers;
  std::deque<std::string> codes;
  // Grows over several runs of one test; a test that counts the boxes of a later run must clear it
  // first, or know that the earlier run showed none.
  std::vector<Box> boxes;
  std::vector<std::string> prompts;
  std::vector<fs::path> opened_folders;
  std::vector<std::chrono::seconds> waits;
  std::vector<std::pair<std::string, double>> progress;
};

const std::string kRestoreAutomatic(startup_choice_label(StartupChoice::RestoreAutomatic));
const std::string kRestorePreUpdate(startup_choice_label(StartupChoice::RestorePreUpdate));

// Takes the expected labels from the same function the dialog uses, so comparisons made with it
// check which buttons appear and in what order, not their wording.
std::vector<std::string> labels(std::initializer_list<StartupChoice> choices) {
  std::vector<std::string> out;
  for (StartupChoice choice : choices) out.emplace_back(startup_choice_label(choice));
  return out;
}

// Classifies with stderr captured and thrown away, to keep expected warnings out of the test
// output. GoogleTest allows one stderr capture at a time, so this must not be called while another
// is running.
Kind classify(const CoreError& error, const fs::path& data, FileSystem& files = real_file_system()) {
  ::testing::internal::CaptureStderr();
  const Kind kind = classify_startup_failure(error, data, files);
  ::testing::internal::GetCapturedStderr();
  return kind;
}

// An error whose code and message match none of the rules that decide by the error alone, so the
// kind has to come from looking at the files.
const CoreError kOther = core_error("STORAGE_ERROR", kStorageFailedMessage);

TEST(ClassifyStartupFailure, PreparedDataFolders) {
  {
    SCOPED_TRACE("held by another program");
    const TempFolder data;
    make_office(data.path());
    // The exclusive lock has to last through both expectations, so the connection stays open to
    // the end of the block. It is declared after the folder and is therefore closed before the
    // folder goes away.
    auto holder = Connection::open((data / "hesto.sqlite").string());
    ASSERT_TRUE(holder->execute_batch("PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;").ok());
    // The first error says nothing of a lock, so the look into the database must find it; the
    // second is decided by its message.
    EXPECT_EQ(classify(kOther, data.path()), Kind::Busy);
    EXPECT_EQ(classify(core_error("STORAGE_ERROR", kStorageBusyMessage), data.path()), Kind::Busy);
  }
  {
    SCOPED_TRACE("damaged");
    const TempFolder data;
    make_office(data.path());
    damage_database(data / "hesto.sqlite");
    EXPECT_EQ(classify(core_error("STORAGE_ERROR", kStorageDamagedMessage), data.path()), Kind::Corrupt);
    // Without the SQLite header the file cannot be looked into at all, whereas the damage above
    // leaves it to be found by the check. Both must end as Corrupt.
    write_file(data / "hesto.sqlite", std::string(8192, '\x13'));  // not a database at all
    EXPECT_EQ(classify(kOther, data.path()), Kind::Corrupt);
  }
  {
    SCOPED_TRACE("newer version");
    const TempFolder data;
    make_office(data.path());
    // One above schema 4, which this version writes. The second expectation passes the neutral
    // error, so the number must be read from the file itself.
    run_sql(data / "hesto.sqlite", "PRAGMA user_version = 5");
    EXPECT_EQ(classify(core_error("VERSION_UNSUPPORTED", kVersionUnsupportedMessage), data.path()), Kind::NewerVersion);
    EXPECT_EQ(classify(kOther, data.path()), Kind::NewerVersion);
  }
  {
    SCOPED_TRACE("read-only file, full disk");
    const TempFolder data;
    make_office(data.path());
    fs::permissions(data / "hesto.sqlite", fs::perms::owner_read | fs::perms::group_read);
    EXPECT_EQ(classify(kOther, data.path()), Kind::ReadOnly);
    hesto::testing::FaultFileSystem full;
    // 1 << 20 bytes is 1 MiB, below the 64 MiB limit. The file still has no write permission here,
    // so DiskFull also proves that the free-space rule comes before the read-only one.
    full.free_space_answer = IoResult<std::uint64_t>(std::uint64_t{1} << 20);
    EXPECT_EQ(classify(kOther, data.path(), full), Kind::DiskFull);
    // With write permission back, the disk-full message alone decides the next line, and the
    // neutral error then falls through every rule to Unknown. That last step uses the real free
    // space, so the disk with the temporary folder needs at least 64 MiB free.
    fs::permissions(data / "hesto.sqlite", fs::perms::owner_read | fs::perms::owner_write);
    EXPECT_EQ(classify(core_error("STORAGE_ERROR", kStorageFullMessage), data.path()), Kind::DiskFull);
    EXPECT_EQ(classify(kOther, data.path()), Kind::Unknown);
  }
  {
    SCOPED_TRACE("missing, emptied, upgrade");
    const TempFolder data;
    const CoreError missing = core_error(kDataMissingCode, kDataMissingMessage);
    EXPECT_EQ(classify(missing, data.path()), Kind::Missing);
    write_file(data / "hesto.sqlite", "");
    EXPECT_EQ(classify(missing, data.path()), Kind::Corrupt);
    // The database is still empty, but its write-ahead log now holds 4096 bytes. SQLite would
    // delete that log on opening the empty file, so the answer has to come from the file sizes
    // alone; the size check after it proves that nothing opened the database.
    write_file(data / "hesto.sqlite-wal", std::string(4096, '\x44'));
    EXPECT_EQ(classify(core_error("STORAGE_ERROR", kStorageDamagedMessage), data.path()), Kind::Corrupt);
    EXPECT_EQ(size_of(data / "hesto.sqlite-wal"), 4096u) << "the log must survive the look";
    // Same files as before: the message of a failed upgrade is looked at ahead of the empty
    // database and its log, so it wins over Corrupt.
    EXPECT_EQ(classify(core_error("STORAGE_ERROR", kMigrationFailedMessage), data.path()), Kind::UpgradeFailed);
  }
}

// The database on a second disk, reached by a link from a data folder that
// can be written: the disk the file lies on decides. The seam refuses every
// file made on that disk, as a read-only disk does.
TEST(ClassifyStartupFailure, ADatabaseBehindALinkIsJudgedOnTheDiskItLiesOn) {
  struct Case {
    const char* name;
    bool damaged;
    bool chain;
    bool read_only;
    Kind want;
  };
  // A read-only disk outranks a database that cannot be looked into: the unreadable file is
  // ReadOnly in the second row and becomes Corrupt only in the last, where the probe can write.
  const Case cases[] = {
      {"sound, read-only disk", false, false, true, Kind::ReadOnly},
      {"not examined, read-only disk", true, false, true, Kind::ReadOnly},
      {"through a chain of links, read-only disk", false, true, true, Kind::ReadOnly},
      {"sound, writable disk", false, false, false, Kind::Unknown},
      {"damaged, writable disk", true, false, false, Kind::Corrupt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The data folder itself stays writable in each case; the office lies in `disk`, and `hop`
    // holds the middle link of the chain.
    const TempFolder data, disk, hop;
    make_office(disk.path());
    if (c.damaged) write_file(disk / "hesto.sqlite", std::string(8192, '\x13'));
    if (c.chain) {
      // The data folder links to `hop`, which links to `disk`. Following just one link would probe
      // `hop`, which is writable, and the case would not come out as ReadOnly.
      fs::create_symlink(disk / "hesto.sqlite", hop / "hesto.sqlite");
      fs::create_symlink(hop / "hesto.sqlite", data / "hesto.sqlite");
    } else {
      fs::create_symlink(disk / "hesto.sqlite", data / "hesto.sqlite");
    }
    // The temporary folder's own path may pass through a link, and the hook below compares paths
    // by equality, so it needs the resolved form.
    const fs::path real_disk = fs::canonical(disk.path());
    hesto::testing::FaultFileSystem files;
    int refused = 0;
    // Runs before each file operation. A new file about to be made directly on the database's disk
    // is counted and made to fail with EROFS, the failing step being picked by the number of steps
    // recorded so far. Files made elsewhere go through, so a probe of the data folder alone would
    // find nothing wrong.
    files.before_step = [&](const hesto::testing::FaultFileSystem::Step& step) {
      if (c.read_only && step.op == hesto::testing::FsOp::CreateNew && step.path.parent_path() == real_disk) {
        ++refused;
        files.fail_at(static_cast<int>(files.steps().size()), EROFS);
      }
    };
    // Compared by name so that a mismatch prints readable kinds.
    EXPECT_EQ(startup_failure_kind_name(classify(kOther, data.path(), files)), startup_failure_kind_name(c.want));
    // Exactly one probe may reach the read-only disk. On a writable one the hook's first condition
    // is false, so the count stays at 0.
    EXPECT_EQ(refused, c.read_only ? 1 : 0);
    // A probe that succeeds must also remove its file, in whichever of the three folders it was
    // made.
    for (const fs::path& folder : {data.path(), disk.path(), hop.path()}) {
      for (const auto& entry : fs::directory_iterator(folder)) {
        EXPECT_FALSE(entry.path().filename().string().starts_with(".hesto-write-")) << entry.path();
      }
    }
  }
}

TEST(StartupFailureDialog, TextsAndButtonsOfEachKind) {
  // The creation time is in UTC, while the texts below show it three hours ahead: 21:30 on 5 March
  // becomes 00:30 on 6 March, so the date has to move along with the hour.
  const RestoreOffer offer{"/d/backups/auto-1.hestobak", "2026-03-05T21:30:00.000Z"};
  struct Case {
    Kind kind;
    bool with_offer;
    std::string starts;
    std::vector<std::string> buttons;
  };
  using C = StartupChoice;
  // An offer takes the place of Retry: Corrupt with a backup begins with the restore button,
  // without one with Retry. NewerVersion and UpgradeFailed have no Retry in either case.
  // NewerVersion without a copy goes straight on to the data folder, with no line about a missing
  // backup.
  const Case cases[] = {
      {Kind::NewerVersion, true,
       "هذه البيانات من إصدار أحدث من HESTO. ثبّت أحدث إصدار.\n\nأو استعد نسخة البيانات التي حُفظت قبل أن يحدّثها "
       "الإصدار الأحدث (من 2026-03-06 00:30).",
       labels({C::RestorePreUpdate, C::OpenFolder, C::Close})},
      {Kind::NewerVersion, false, "هذه البيانات من إصدار أحدث من HESTO. ثبّت أحدث إصدار.\n\nمجلد البيانات:",
       labels({C::OpenFolder, C::Close})},
      {Kind::Corrupt, true,
       "تعذر فتح بيانات HESTO لأن ملف قاعدة البيانات تالف أو غير مكتمل. قد يحدث هذا بعد انقطاع الكهرباء أو بسبب "
       "برنامج حماية.\n\nيمكن استعادة آخر نسخة احتياطية تلقائية سليمة (من 2026-03-06 00:30).",
       labels({C::RestoreAutomatic, C::OpenFolder, C::Close})},
      {Kind::Corrupt, false,
       "تعذر فتح بيانات HESTO لأن ملف قاعدة البيانات تالف أو غير مكتمل. قد يحدث هذا بعد انقطاع الكهرباء أو بسبب "
       "برنامج حماية.\n\nلا توجد نسخة احتياطية تلقائية سليمة. لا تحذف شيئاً من مجلد البيانات وراجع الدعم.",
       labels({C::Retry, C::OpenFolder, C::Close})},
      {Kind::Missing, true, "ملف بيانات HESTO غير موجود في مجلد البيانات",
       labels({C::RestoreAutomatic, C::OpenFolder, C::Close})},
      {Kind::Unknown, false, "تعذر فتح بيانات HESTO.\n\nلا توجد نسخة احتياطية تلقائية سليمة.",
       labels({C::Retry, C::OpenFolder, C::Close})},
      {Kind::Busy, false, "ملف بيانات HESTO مفتوح في برنامج آخر.", labels({C::Retry, C::OpenFolder, C::Close})},
      {Kind::ReadOnly, false, "لا يستطيع البرنامج الكتابة في مجلد بياناته", labels({C::Retry, C::OpenFolder, C::Close})},
      {Kind::DiskFull, false, "لا توجد مساحة كافية على القرص لتشغيل HESTO (المتاح: 300 MB).",
       labels({C::Retry, C::OpenFolder, C::Close})},
      {Kind::UpgradeFailed, false, "تعذر تحديث بيانات HESTO إلى هذا الإصدار.", labels({C::OpenFolder, C::Close})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(startup_failure_kind_name(c.kind)) + (c.with_offer ? " with offer" : ""));
    StartupFailure failure;
    failure.kind = c.kind;
    failure.error = core_error("STORAGE_ERROR", "x");
    if (c.with_offer) failure.offer = offer;
    failure.data_dir = "/data";
    // 300 << 20 bytes, which the DiskFull text must show as 300 MB.
    failure.free_bytes = 300ull << 20;
    ScriptedUi ui;
    // This button is offered in each row of the table, so the one answer serves them all and must
    // map back to OpenFolder.
    ui.answers.push_back("فتح مجلد البيانات");
    EXPECT_EQ(show_startup_failure_dialog(ui, failure), StartupChoice::OpenFolder);
    ASSERT_EQ(ui.boxes.size(), 1u);
    EXPECT_EQ(ui.boxes[0].level, MessageBoxLevel::error);
    EXPECT_TRUE(ui.boxes[0].text.starts_with(c.starts)) << ui.boxes[0].text;
    // U+2066 and U+2069 isolate the path and the error code as left-to-right text, since the
    // Arabic around them would otherwise reorder their slashes and punctuation. The part checked
    // here is the same for each kind in the table.
    EXPECT_TRUE(ui.boxes[0].text.ends_with("\n\nمجلد البيانات:\n\u2066/data\u2069\nرمز الخطأ:\n\u2066STORAGE_ERROR\u2069" +
                                           startup_support_paragraph()))
        << ui.boxes[0].text;
    EXPECT_EQ(ui.boxes[0].buttons, c.buttons);
  }
}

TEST(StartupFailureDialog, UnreadableBackupsNoteAndAnswers) {
  StartupFailure failure;
  failure.kind = Kind::Corrupt;
  failure.unreadable = 2;
  EXPECT_NE(startup_failure_text(failure).find("\n\nتعذرت قراءة بعض النسخ الاحتياطية التلقائية على هذا الجهاز"),
            std::string::npos);
  // Without an offer the buttons are Retry, OpenFolder and Close. An answer is matched against
  // these alone, so even the valid label of a restore falls back to Close, and no action is taken
  // that the dialog did not show.
  const std::vector<StartupChoice> offered = startup_failure_choices(failure);
  EXPECT_EQ(startup_choice_of_answer("إعادة المحاولة", offered), StartupChoice::Retry);
  EXPECT_EQ(startup_choice_of_answer("", offered), StartupChoice::Close);
  EXPECT_EQ(startup_choice_of_answer(kRestoreAutomatic, offered), StartupChoice::Close);  // not offered here
}

// A restore refused over "hesto.sqlite": a link is told as a shortcut, a
// mount point as a disk of its own.
TEST(StartupFailureDialog, ARefusedRestoreSaysWhatHoldsTheDataFile) {
  const std::pair<bool, std::string> cases[] = {
      {false, "\n\nلا يمكن استعادة نسخة احتياطية هنا لأن ملف البيانات في مجلد البيانات اختصار إلى مكان آخر (قرص آخر "
              "مثلاً)، ولا يستبدل البرنامج هذا الاختصار."},
      {true, "\n\nلا يمكن استعادة نسخة احتياطية هنا لأن ملف البيانات في مجلد البيانات على قرص خاص به موصول في "
             "مكانه، ولا يضع البرنامج شيئاً مكان هذا القرص."},
  };
  for (const auto& [mount, said] : cases) {
    SCOPED_TRACE(mount ? "mount point" : "link");
    StartupFailure failure;
    failure.kind = Kind::Corrupt;
    failure.restore_refused = true;
    failure.refused_at_mount = mount;
    const std::string text = startup_failure_text(failure);
    EXPECT_NE(text.find(said), std::string::npos) << text;
    // Looks for the other case's wording, so a text that named both reasons would fail.
    EXPECT_EQ(text.find(mount ? "اختصار" : "قرص خاص به"), std::string::npos) << text;
  }
}

// The photos' check of a start-up restore is shown at its first and last
// count and at each further hundredth, whatever the number of photos.
TEST(StartupFailureDialog, PhotoCheckProgressIsShownByHundredths) {
  ScriptedUi ui;
  PhotoProgress progress = startup_photo_progress(ui);
  // 1001 calls may show 101 texts: 0, 10, 20 and so on up to 1000. Counts such as 1 to 9 do not
  // reach a further hundredth and are dropped.
  for (std::uint64_t done = 0; done <= 1000; ++done) progress(done, 1000);
  ASSERT_EQ(ui.progress.size(), 101u);
  EXPECT_EQ(ui.progress.front(), (std::pair<std::string, double>{"جارٍ التحقق من صور النسخة الاحتياطية: 0 من 1000", 0.0}));
  EXPECT_EQ(ui.progress[1].first, "جارٍ التحقق من صور النسخة الاحتياطية: 10 من 1000");
  EXPECT_EQ(ui.progress.back(), (std::pair<std::string, double>{"جارٍ التحقق من صور النسخة الاحتياطية: 1000 من 1000", 1.0}));
  ui.progress.clear();
  // A new callback begins its count afresh. With 3 photos each step passes many hundredths, so 0,
  // 1, 2 and 3 are all shown.
  PhotoProgress few = startup_photo_progress(ui);
  for (std::uint64_t done = 0; done <= 3; ++done) few(done, 3);
  EXPECT_EQ(ui.progress.size(), 4u);
}

TEST(StartupFailureDialog, FreeSpaceTextAndWrongCodeWaits) {
  EXPECT_EQ(free_space_text(300ull << 20), "300 MB");
  // 1610612736 is 1.5 times 1024 cubed: the sizes are counted in powers of 1024 although the
  // labels read MB and GB.
  EXPECT_EQ(free_space_text(1610612736ull), "1.5 GB");
  EXPECT_EQ(free_space_text(std::nullopt), "0 MB");
  std::vector<std::int64_t> waits;
  for (int n = 1; n <= 7; ++n) waits.push_back(wrong_code_wait(n).count());
  // The wait doubles from 2 seconds. The fifth is 32, the sixth would be 64 and is held at 60, as
  // is each one after it.
  EXPECT_EQ(waits, (std::vector<std::int64_t>{2, 4, 8, 16, 32, 60, 60}));
}

// The whole road through the real start-up open: the damaged data fail, the
// newest automatic backup is damaged and skipped, the sound one is offered
// and restored, the data open, the damaged file is kept aside.
class StartupRoad : public ::testing::Test {
 protected:
  // Runs the real start-up open on the test's folder, with `adjust` able to replace single steps
  // first. The sleep step is set after `adjust`, so no test can bring real pauses back. When the
  // program closes itself, the result is null and `exit_code` holds the code. `log` holds the last
  // run only, and the capture is ended after the catch so that it also ends on that way out.
  std::shared_ptr<CommandPort> run_open(const std::function<void(StartupSteps&)>& adjust = {}) {
    StartupSteps steps = office_startup_steps();
    if (adjust) adjust(steps);
    steps.sleep = [this](std::chrono::seconds pause) { busy_pauses.push_back(pause); };
    ::testing::internal::CaptureStderr();
    std::shared_ptr<CommandPort> port;
    try {
      port = open_office_data_with_retries(ui, data.path(), steps);
    } catch (const ProcessExit& exit) {
      exit_code = exit.code;
    }
    log = ::testing::internal::GetCapturedStderr();
    return port;
  }
  // The folders in which a restore sets the replaced database aside. None means that no restore
  // has taken place, which several tests rely on.
  std::vector<fs::path> broken_folders() {
    std::vector<fs::path> found;
    for (const auto& entry : fs::directory_iterator(data.path())) {
      if (entry.path().filename().string().starts_with("broken-")) found.push_back(entry.path());
    }
    return found;
  }

  // Shared by all runs within one test, so a second run sees what the first left on the disk and
  // in the UI. GoogleTest builds a new fixture for each test.
  TempFolder data;
  ScriptedUi ui;
  std::string log;
  std::optional<int> exit_code;
  std::vector<std::chrono::seconds> busy_pauses;
};

TEST_F(StartupRoad, DamagedDataRestoreTheNewestSoundAutomaticBackup) {
  make_office(data.path());
  const auto now = std::chrono::system_clock::now();
  // The names sort differently from the ages: by name "auto-old" would follow the damaged
  // "auto-newest". Ending at "auto-sound" therefore shows that the creation time sets the order.
  write_auto_backup(data.path(), "auto-old.hestobak", now - std::chrono::hours(48));
  write_auto_backup(data.path(), "auto-sound.hestobak", now - std::chrono::hours(24));
  const fs::path newest = write_auto_backup(data.path(), "auto-newest.hestobak", now - std::chrono::hours(1));
  scribble(newest, 2000, 2000);  // inside the database entry; the manifest still reads
  damage_database(data / "hesto.sqlite");
  // Kept from before the restore, to prove later that the file set aside is the damaged one, byte
  // for byte.
  const std::string damaged = read_bytes(data / "hesto.sqlite");
  // The first answer goes to the failure dialog, the second to the box that reports the outcome.
  ui.answers = {kRestoreAutomatic, "متابعة"};

  ASSERT_NE(run_open(), nullptr) << log;
  ASSERT_GE(ui.boxes.size(), 2u);
  EXPECT_TRUE(ui.boxes[0].text.starts_with("تعذر فتح بيانات HESTO لأن ملف قاعدة البيانات تالف")) << ui.boxes[0].text;
  EXPECT_EQ(ui.boxes[0].buttons[0], kRestoreAutomatic);
  EXPECT_TRUE(ui.prompts.empty()) << "no code is stored in these data";
  EXPECT_NE(log.find("WARN start-up: an automatic backup is damaged and is not offered"), std::string::npos) << log;
  EXPECT_NE(log.find("WARN start-up diagnosis: Corrupt, restore offered: true"), std::string::npos) << log;
  // The restore goes through the backups again from the newest, instead of taking the offered file
  // as given, so the damaged one is met and skipped a second time.
  EXPECT_NE(log.find("WARN start-up restore: backup skipped (BACKUP_CORRUPT)"), std::string::npos) << log;
  EXPECT_NE(log.find("auto-sound.hestobak put in place"), std::string::npos) << log;
  EXPECT_EQ(ui.boxes[1].level, MessageBoxLevel::info);
  EXPECT_TRUE(ui.boxes[1].text.starts_with("تمت استعادة النسخة الاحتياطية التلقائية من ")) << ui.boxes[1].text;
  ASSERT_EQ(broken_folders().size(), 1u);
  EXPECT_EQ(read_bytes(broken_folders()[0] / "hesto.sqlite"), damaged);
  EXPECT_NE(log.find("INFO data opened: schema 4"), std::string::npos) << log;
}

// Damaged data on a second disk, reached by a link at "hesto.sqlite", and
// newer data so reached: a restore would replace the link and is always
// refused, so none is offered, whatever backup there is, and the box says
// why in the restore's place. The link and the data behind it stay.
TEST_F(StartupRoad, DataBehindALinkAreOfferedNoRestoreAndToldWhy) {
  const std::string why =
      "\n\nلا يمكن استعادة نسخة احتياطية هنا لأن ملف البيانات في مجلد البيانات اختصار إلى مكان آخر (قرص آخر مثلاً)، "
      "ولا يستبدل البرنامج هذا الاختصار. لا تحذف شيئاً من مجلد البيانات وراجع الدعم.";
  for (const Kind kind : {Kind::Corrupt, Kind::NewerVersion}) {
    SCOPED_TRACE(std::string(startup_failure_kind_name(kind)));
    const TempFolder disk;
    // The fixture's folder still holds the office of the round before, and a link whose target
    // folder is already gone. Removing a link does not touch what it leads to.
    for (const auto& entry : fs::directory_iterator(data.path())) fs::remove_all(entry.path());
    ui.boxes.clear();
    make_office(data.path());
    const auto now = std::chrono::system_clock::now();
    // Made while the data are still sound, so that a good backup exists in both rounds and only
    // the link can be the reason for offering none.
    write_auto_backup(data.path(), "auto-sound.hestobak", now - std::chrono::hours(24));
    if (kind == Kind::Corrupt) {
      damage_database(data / "hesto.sqlite");
    } else {
      run_sql(data / "hesto.sqlite", "PRAGMA user_version = 5");
      // Gives the newer data a copy that would be offered if it were not for the link; an
      // automatic backup is not offered for this kind.
      fs::copy_file(data / "backups" / "auto-sound.hestobak",
                    data / "backups" / "pre-upgrade-v4-v5.hestobak");
    }
    // A rename cannot move a file between file systems, so both temporary folders must lie on the
    // same one.
    fs::rename(data / "hesto.sqlite", disk / "hesto.sqlite");
    fs::create_symlink(disk / "hesto.sqlite", data / "hesto.sqlite");
    const std::string before = read_bytes(disk / "hesto.sqlite");
    ui.answers = {"إغلاق"};
    EXPECT_EQ(run_open(), nullptr);
    EXPECT_EQ(exit_code, 1);
    ASSERT_EQ(ui.boxes.size(), 1u);
    const std::vector<std::string> without_restore =
        kind == Kind::Corrupt ? labels({StartupChoice::Retry, StartupChoice::OpenFolder, StartupChoice::Close})
                              : labels({StartupChoice::OpenFolder, StartupChoice::Close});
    EXPECT_EQ(ui.boxes[0].buttons, without_restore);
    // The reason must be followed directly by the data folder, with no restore line between them.
    EXPECT_NE(ui.boxes[0].text.find(why + "\n\nمجلد البيانات:"), std::string::npos) << ui.boxes[0].text;
    EXPECT_EQ(ui.boxes[0].text.find("استعادة آخر نسخة"), std::string::npos) << ui.boxes[0].text;
    EXPECT_EQ(ui.boxes[0].text.find("أو استعد نسخة البيانات"), std::string::npos) << ui.boxes[0].text;
    EXPECT_NE(log.find("WARN start-up diagnosis: " + std::string(startup_failure_kind_name(kind)) +
                       ", restore offered: false"),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("WARN start-up: no restore offered: hesto.sqlite in the data folder is a link"),
              std::string::npos)
        << log;
    EXPECT_TRUE(fs::is_symlink(data / "hesto.sqlite"));
    EXPECT_EQ(read_bytes(disk / "hesto.sqlite"), before);
  }
}

TEST_F(StartupRoad, MissingDatabaseWithAnAutomaticBackupIsRestored) {
  make_office(data.path());
  write_auto_backup(data.path(), "auto-one.hestobak", std::chrono::system_clock::now() - std::chrono::hours(3));
  // Only the database goes; the backup beside it stays and is what the dialog can offer.
  fs::remove(data / "hesto.sqlite");
  ui.answers = {kRestoreAutomatic, "متابعة"};
  ASSERT_NE(run_open(), nullptr) << log;
  EXPECT_NE(log.find("WARN start-up diagnosis: Missing, restore offered: true"), std::string::npos) << log;
  EXPECT_TRUE(fs::exists(data / "hesto.sqlite"));
}

// Damaged data ask for no code, even when they still hold one: the restore
// is what recovers the office.
TEST_F(StartupRoad, DamagedProtectedDataAreRestoredWithoutTheCode) {
  make_office(data.path(), "4321");
  write_auto_backup(data.path(), "auto-one.hestobak", std::chrono::system_clock::now() - std::chrono::hours(3));
  // Damage the check notices while the meta rows still read.
  damage_table(data / "hesto.sqlite", "properties");
  ui.answers = {kRestoreAutomatic, "متابعة"};
  ASSERT_NE(run_open(), nullptr) << log;
  EXPECT_NE(log.find("WARN start-up diagnosis: Corrupt, restore offered: true"), std::string::npos) << log;
  EXPECT_TRUE(ui.prompts.empty());
  EXPECT_EQ(broken_folders().size(), 1u);
}

// Sound, protected data that fail to open for no known reason: the restore
// asks for the code, and wrong codes wait longer each time.
TEST_F(StartupRoad, UnexplainedFailureOfProtectedDataAsksForTheCodeAndWrongCodesWaitLonger) {
  make_office(data.path(), "4321");
  write_auto_backup(data.path(), "auto-one.hestobak", std::chrono::system_clock::now() - std::chrono::hours(3));
  // Four rounds of two boxes each: the failure dialog, then the outcome. The first three outcomes
  // report a wrong code and lead back to the dialog, and the fourth reports success.
  ui.answers = {kRestoreAutomatic, "رجوع", kRestoreAutomatic, "رجوع", kRestoreAutomatic, "رجوع", kRestoreAutomatic,
                "متابعة"};
  ui.codes = {"1111", "2222", "3333", "4321"};
  // The opening fails until a backup has been put in place.
  const auto fail_until_restored = [this](StartupSteps& steps) {
    // The real step is copied into the lambda before the member is overwritten; calling the member
    // from inside would call this lambda again. A "broken-" folder is the sign that a backup has
    // been put in place, and from then on the real opening runs.
    steps.open_office_data = [this, open = steps.open_office_data](const fs::path& folder) {
      if (broken_folders().empty()) {
        return Result<std::shared_ptr<CommandPort>>(core_error("INTERNAL", "تعذر إكمال العملية."));
      }
      return open(folder);
    };
  };
  ASSERT_NE(run_open(fail_until_restored), nullptr) << log;
  EXPECT_NE(log.find("WARN start-up diagnosis: Unknown, restore offered: true"), std::string::npos) << log;
  EXPECT_EQ(ui.prompts.size(), 4u);
  // Four prompts but three waits, as the right code costs none. The count of wrong codes carries
  // over from one dialog to the next, otherwise each wait would be 2 seconds.
  EXPECT_EQ(ui.waits, (std::vector<std::chrono::seconds>{std::chrono::seconds(2), std::chrono::seconds(4),
                                                         std::chrono::seconds(8)}));
  EXPECT_NE(ui.boxes[1].text.find("تعذرت الاستعادة: الرمز غير صحيح. أعد المحاولة."), std::string::npos);
  EXPECT_NE(log.find("ERROR start-up restore failed: PASSWORD_INVALID"), std::string::npos) << log;
  EXPECT_EQ(broken_folders().size(), 1u);
}

TEST_F(StartupRoad, NewerDataRestoreThePreUpdateCopyAfterTheCode) {
  {
    // The copy a newer version made of this version's data.
    const TempFolder older;
    make_office(older.path(), "4321");
    // Same format as an automatic backup; the name alone makes it a copy from before an update.
    const fs::path copy = write_auto_backup(older.path(), "pre-upgrade-v4-v5.hestobak", std::chrono::system_clock::now());
    fs::create_directories(data / "backups");
    fs::copy_file(copy, data / "backups" / "pre-upgrade-v4-v5.hestobak");
  }
  // The part after "v" must be a number, so "5x" keeps this file from being considered.
  write_file(data / "backups" / "pre-upgrade-v4-v5x.hestobak", "never offered");
  make_office(data.path(), "4321");
  run_sql(data / "hesto.sqlite", "PRAGMA user_version = 5");
  ui.answers = {kRestorePreUpdate, "متابعة"};
  // The newer data can still be read and hold a code, so one is required here, unlike with damaged
  // data.
  ui.codes = {"4321"};
  ASSERT_NE(run_open(), nullptr) << log;
  EXPECT_NE(log.find("WARN start-up diagnosis: NewerVersion, restore offered: true"), std::string::npos) << log;
  EXPECT_EQ(ui.boxes[0].buttons, labels({StartupChoice::RestorePreUpdate, StartupChoice::OpenFolder,
                                         StartupChoice::Close}));
  EXPECT_EQ(ui.prompts.size(), 1u);
  ASSERT_EQ(broken_folders().size(), 1u);
  ASSERT_GE(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[1].level, MessageBoxLevel::info);
  EXPECT_TRUE(ui.boxes[1].text.starts_with("تمت استعادة نسخة ما قبل التحديث من ")) << ui.boxes[1].text;
}

// The photos disk away (a link at "media" into a disk not mounted) beside
// sound data and a sound automatic backup: the box says the disk is not
// connected and names the folder, offers no restore, and waits (retry); a
// new photos folder is started only after the question is confirmed, and
// the office then opens on it. Before, the office opened without a word and
// an upload answered FILE_MISSING.
TEST_F(StartupRoad, APhotosDiskAwayWaitsWithNoRestoreAndANewFolderAfterTheQuestion) {
  const std::string photo = "22222222-0000-4000-8000-000000000002";
  make_office(data.path());
  add_photo(data.path(), photo, "kept photo");
  write_auto_backup(data.path(), "auto-sound.hestobak", std::chrono::system_clock::now() - std::chrono::hours(1));
  ASSERT_NE(run_open(), nullptr) << log;  // marks the folder that holds the photo
  fs::rename(data / "media", data / "photos-disk");
  // "unmounted" does not exist, so the link leads nowhere, as it would with the disk away. The
  // photos stay under "photos-disk" for the comparison at the end.
  fs::create_symlink(data / "unmounted" / "media", data / "media");

  const std::string confirm(kNewPhotosFolderConfirm);
  // Five answers for five boxes: Retry, then a new folder, which asks the question and gets
  // "back"; then a new folder again, confirmed this time. Boxes 0, 1 and 3 are thus the failure
  // dialog, and 2 and 4 the question. The earlier run must have shown none, as the list was not
  // cleared.
  ui.answers = {"إعادة المحاولة", "بدء مجلد صور جديد", "رجوع", "بدء مجلد صور جديد", confirm};
  ASSERT_NE(run_open(), nullptr) << log;
  ASSERT_EQ(ui.boxes.size(), 5u);
  for (const std::size_t shown : {0u, 1u, 3u}) {
    const ScriptedUi::Box& box = ui.boxes[shown];
    EXPECT_EQ(box.level, MessageBoxLevel::error);
    EXPECT_TRUE(box.text.starts_with("قرص الصور غير موصول")) << box.text;
    EXPECT_NE(box.text.find((data / "media").string()), std::string::npos) << box.text;
    EXPECT_EQ(box.buttons,
              labels({StartupChoice::Retry, StartupChoice::NewPhotosFolder, StartupChoice::Close}));
  }
  EXPECT_EQ(ui.boxes[2].level, MessageBoxLevel::warning);
  EXPECT_TRUE(ui.boxes[2].text.starts_with("لن يجد البرنامج الصور المحفوظة على قرص الصور الغائب")) << ui.boxes[2].text;
  EXPECT_EQ(ui.boxes[2].buttons, (std::vector<std::string>{"رجوع", confirm}));
  EXPECT_TRUE(ui.prompts.empty());
  EXPECT_NE(log.find("WARN start-up diagnosis: PhotosAway, restore offered: false"), std::string::npos) << log;
  // The sound backup must not be offered in any round: the data are fine, and a restore would not
  // bring the photos' disk back.
  EXPECT_EQ(log.find("restore offered: true"), std::string::npos) << log;
  EXPECT_NE(log.find("WARN photos folder: a new photos folder was started at " + (data / "media").string()),
            std::string::npos)
      << log;
  EXPECT_TRUE(fs::is_directory(data / "media"));
  // The link has to be replaced by a real folder; the marker file in it is how a later start
  // recognises it as the office's.
  EXPECT_FALSE(fs::is_symlink(data / "media"));
  EXPECT_TRUE(fs::exists(data / "media" / ".hesto-photos-folder"));
  EXPECT_TRUE(broken_folders().empty());
  EXPECT_EQ(read_bytes(data / "photos-disk" / photo), "kept photo");
}

// The earlier photos disk mounted again at "media" after a new photos
// folder was started and a photo stored in it: the box says that this is the
// office's earlier photos disk (not that the disk is not connected), offers
// to go on with it, and the office then opens with the photos of both
// folders kept where they are.
TEST_F(StartupRoad, TheEarlierPhotosDiskBackIsToldAsSuchAndTakenBack) {
  const std::string old_photo = "22222222-0000-4000-8000-000000000002";
  const std::string new_photo = "33333333-0000-4000-8000-000000000003";
  make_office(data.path());
  add_photo(data.path(), old_photo, "old photo");
  ASSERT_NE(run_open(), nullptr) << log;  // marks the folder that holds the photo
  fs::rename(data / "media", data / "old-disk");
  // An empty folder without the marker, like a mount point whose disk is away. It counts as the
  // photos folder being away, though a folder does exist.
  fs::create_directory(data / "media");
  ui.answers = {"بدء مجلد صور جديد", std::string(kNewPhotosFolderConfirm)};
  ASSERT_NE(run_open(), nullptr) << log;
  add_photo(data.path(), new_photo, "new photo");
  fs::rename(data / "media", data / "new-disk");
  // The folder marked by the first run is back in place, while the office has since gone over to
  // the newer one. It is therefore known, but not the current one.
  fs::rename(data / "old-disk", data / "media");

  ui.boxes.clear();
  // Retry changes nothing on the disk, so the same box must appear again before the folder is
  // taken back.
  ui.answers = {"إعادة المحاولة", std::string(kKeepPhotosFolderLabel)};
  ASSERT_NE(run_open(), nullptr) << log;
  ASSERT_EQ(ui.boxes.size(), 2u);
  for (const ScriptedUi::Box& box : ui.boxes) {
    EXPECT_EQ(box.level, MessageBoxLevel::error);
    EXPECT_TRUE(box.text.starts_with("قرص الصور الموصول في مجلد الصور")) << box.text;
    EXPECT_NE(box.text.find("قرص صور سابق لهذا المكتب"), std::string::npos) << box.text;
    EXPECT_EQ(box.text.find("غير موصول"), std::string::npos) << box.text;
    EXPECT_NE(box.text.find((data / "media").string()), std::string::npos) << box.text;
    EXPECT_EQ(box.buttons,
              labels({StartupChoice::KeepPhotosFolder, StartupChoice::Retry, StartupChoice::Close}));
  }
  EXPECT_NE(log.find("WARN start-up diagnosis: PhotosKnown, restore offered: false"), std::string::npos) << log;
  EXPECT_NE(log.find("is the office's photos folder again"), std::string::npos) << log;
  // Taking the folder back moves and merges nothing: each photo is still in the folder it was
  // stored in.
  EXPECT_EQ(read_bytes(data / "media" / old_photo), "old photo");
  EXPECT_EQ(read_bytes(data / "new-disk" / new_photo), "new photo");
  EXPECT_TRUE(broken_folders().empty());
}

TEST_F(StartupRoad, OtherFailuresShowTheirKindAndCloseEndsWithOne) {
  make_office(data.path());
  run_sql(data / "hesto.sqlite", "PRAGMA user_version = 5");
  // Opening the folder settles nothing, so the dialog must come back with the same text, and only
  // Close ends the run, with exit code 1.
  ui.answers = {"فتح مجلد البيانات", "إغلاق"};
  EXPECT_EQ(run_open(), nullptr);
  EXPECT_EQ(exit_code, 1);
  EXPECT_EQ(ui.opened_folders, std::vector<fs::path>{data.path()});
  ASSERT_EQ(ui.boxes.size(), 2u);
  EXPECT_EQ(ui.boxes[0].text, ui.boxes[1].text);
  EXPECT_NE(log.find("ERROR start-up: the data could not be opened: VERSION_UNSUPPORTED"), std::string::npos) << log;
  EXPECT_NE(log.find("INFO closed by the user after a start-up failure"), std::string::npos) << log;
}

}  // namespace
}  // namespace hesto
