/*
 * Runs the start-up functions against fakes, so that dialogs, process exit, pauses and the opening
 * of log and data stay under the test's control. FakeUi records its boxes and turns exit into a
 * thrown ProcessExit, while StartupSteps carries lambdas that stand in for the real work. The
 * retry cases share the fixture's attempt counter and pause list, which those lambdas update. The
 * folder cases use real temporary directories and read log lines from captured standard error, so
 * capture must begin before the call.
 */
#include "startup.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <csignal>
#include <cstdlib>
#include <fstream>

#include "support_paragraph.h"

namespace fs = std::filesystem;

namespace hesto {
namespace {

struct ProcessExit {
  int code;
};

class FakeUi : public StartupUi {
 public:
  std::string show_message_box(MessageBoxLevel level, std::string_view text,
                               const std::vector<std::string>& buttons) override {
    boxes.push_back({level, std::string(text), buttons});
    // The first button is the answer, so button order decides what happens next. An empty list is
    // handled apart because front() on an empty vector is undefined.
    return buttons.empty() ? std::string() : buttons.front();
  }
  // Throwing keeps the [[noreturn]] promise and still hands control, with the exit code, back to
  // the test.
  [[noreturn]] void exit_process(int code) override { throw ProcessExit{code}; }
  OfficeCodeAnswer prompt_office_code(std::string_view, std::string_view, std::string_view) override {
    return {OfficeCodeAnswer::State::Unavailable, {}};
  }

  struct Box {
    MessageBoxLevel level;
    std::string text;
    std::vector<std::string> buttons;
  };
  std::vector<Box> boxes;
};

// The replies carry no meaning: the retry cases only check whether the returned pointer is null.
class FakeService : public CommandPort {
 public:
  Result<ReplyValue> handle_command(std::string_view, const JsonValue&) override {
    return nlohmann::json(nullptr);
  }
  fs::path data_folder() override { return {}; }
  Result<std::string> export_file_name(std::string_view) override { return std::string(); }
};

TEST(Startup, StartLineNamesPlatformArchitectureAndBuildKind) {
  const std::string line = start_line();
  // rfind with position 0 can match only at the start, so this is a prefix check. The architecture
  // after "linux " is left open.
  EXPECT_EQ(line.rfind("HESTO " HESTO_BUILD_VERSION " starting (linux ", 0), 0u) << line;
  EXPECT_TRUE(line.ends_with(", release)") || line.ends_with(", debug)")) << line;
}

TEST(Startup, AbortShowsMessageWithSupportParagraphAndExitsWithOne) {
  FakeUi ui;
  testing::internal::CaptureStderr();
  try {
    abort_start_up(ui, "تعذر فتح نافذة HESTO");
    FAIL() << "abort_start_up returned";
  } catch (const ProcessExit& exit) {
    EXPECT_EQ(exit.code, 1);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("ERROR start-up stopped: تعذر فتح نافذة HESTO\n"), std::string::npos) << log;
  // ASSERT rather than EXPECT, since boxes[0] below would be out of range on an empty list.
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_EQ(ui.boxes[0].level, MessageBoxLevel::error);
  EXPECT_EQ(ui.boxes[0].text, "تعذر فتح نافذة HESTO" + startup_support_paragraph());
  EXPECT_EQ(ui.boxes[0].buttons, std::vector<std::string>{"إغلاق"});
}

class OpenWithRetries : public ::testing::Test {
 protected:
  // Fails with the busy message `busy` times, then with `then` (or opens).
  StartupSteps steps(int busy, std::optional<CoreError> then = std::nullopt) {
    StartupSteps s;
    // `busy` and `then` are captured by value because the lambda outlives this call; `this` is
    // needed so the count lands in the fixture.
    s.open_office_data = [this, busy, then](const fs::path&) -> Result<std::shared_ptr<CommandPort>> {
      ++attempts;
      // With busy = 3, attempts 1 to 3 fail and attempt 4 goes on.
      if (attempts <= busy) return core_error("STORAGE_ERROR", kBusyDatabaseMessage);
      if (then) return *then;
      return std::shared_ptr<CommandPort>(std::make_shared<FakeService>());
    };
    // Records the pause instead of waiting, so the tests take no real seconds.
    s.sleep = [this](std::chrono::seconds pause) { pauses.push_back(pause); };
    return s;
  }

  FakeUi ui;
  int attempts = 0;
  std::vector<std::chrono::seconds> pauses;
};

TEST_F(OpenWithRetries, BusyDatabaseIsRetriedSilentlyThreeTimes) {
  EXPECT_NE(open_office_data_with_retries(ui, "/data", steps(3)), nullptr);
  EXPECT_EQ(attempts, 4);
  EXPECT_EQ(pauses, (std::vector<std::chrono::seconds>(3, std::chrono::seconds(2))));
  EXPECT_TRUE(ui.boxes.empty());
}

TEST_F(OpenWithRetries, FourthBusyAnswerShowsTheFailureDialogAndRetryOpens) {
  std::string data = (fs::temp_directory_path() / "hesto-busy-XXXXXX").string();
  ASSERT_NE(mkdtemp(data.data()), nullptr);
  testing::internal::CaptureStderr();
  // The box is answered with its first button, "إعادة المحاولة": the fifth
  // attempt opens.
  EXPECT_NE(open_office_data_with_retries(ui, data, steps(4)), nullptr);
  fs::remove_all(data);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(attempts, 5);
  // Attempts 1 to 4 have three pauses between them; the fifth follows the button press without a
  // further one.
  EXPECT_EQ(pauses.size(), 3u);
  ASSERT_EQ(ui.boxes.size(), 1u);
  EXPECT_TRUE(ui.boxes[0].text.starts_with("ملف بيانات HESTO مفتوح في برنامج آخر.")) << ui.boxes[0].text;
  EXPECT_EQ(ui.boxes[0].buttons, (std::vector<std::string>{"إعادة المحاولة", "فتح مجلد البيانات", "إغلاق"}));
  EXPECT_NE(log.find("WARN start-up diagnosis: Busy, restore offered: false"), std::string::npos) << log;
}

// "إغلاق" ends the program: nothing after it may run, not a restore nor
// another attempt, even where the UI's exit came back.
TEST_F(OpenWithRetries, CloseNeverGoesOnToARestore) {
  // Here exit_process returns, so control falls back into the caller and shows what the code does
  // after asking to exit.
  struct ExitComesBack : FakeUi {
    std::string show_message_box(MessageBoxLevel, std::string_view, const std::vector<std::string>&) override {
      return "إغلاق";
    }
    void exit_process(int) override {}
  };
  std::string data = (fs::temp_directory_path() / "hesto-close-XXXXXX").string();
  ASSERT_NE(mkdtemp(data.data()), nullptr);
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Four busy answers bring up the dialog, which is answered with close. The child must then die
  // by SIGABRT; if the call returned instead, _Exit(0) would end it normally and the check would
  // fail.
  EXPECT_EXIT(
      {
        ExitComesBack closing;
        (void)open_office_data_with_retries(closing, data, steps(4));
        std::_Exit(0);
      },
      testing::KilledBySignal(SIGABRT), "");
  fs::remove_all(data);
}

TEST(SettleDataFolder, CreatesLogsAndWritesTheStartLine) {
  std::string pattern = (fs::temp_directory_path() / "hesto-start-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // Only the parent exists at this point, so the call has to create both this folder and logs.
  const fs::path data = fs::path(pattern) / "com.hesto.realestate";
  FakeUi ui;
  fs::path opened_logs;
  StartupSteps steps;
  steps.open_log = [&](const fs::path& logs) {
    opened_logs = logs;
    return std::error_code();
  };
  testing::internal::CaptureStderr();
  // Both folders are the same path, so there is nothing to move.
  const fs::path folder = settle_data_folder(ui, DataFolders{data, data}, steps);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(folder, data);
  EXPECT_EQ(opened_logs, data / "logs");
  EXPECT_TRUE(fs::is_directory(data / "logs"));
  EXPECT_NE(log.find("INFO " + start_line()), std::string::npos) << log;
  EXPECT_EQ(log.find("data "), std::string::npos) << "no move line when nothing moved: " << log;
  EXPECT_TRUE(ui.boxes.empty());
  fs::remove_all(pattern);
}

TEST(SettleDataFolder, UnopenableLogIsReportedOnStandardError) {
  std::string pattern = (fs::temp_directory_path() / "hesto-start-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path data = fs::path(pattern) / "d";
  FakeUi ui;
  StartupSteps steps;
  steps.open_log = [](const fs::path&) { return std::error_code(EACCES, std::system_category()); };
  testing::internal::CaptureStderr();
  // An unopenable log must not stop start-up: an exit through FakeUi would throw and fail the
  // test.
  settle_data_folder(ui, DataFolders{data, data}, steps);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("[hesto] log file unavailable: PermissionDenied\n"), std::string::npos) << log;
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace hesto

namespace hesto {
namespace {

mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // The mask drops the file type bits, so a directory's 040700 becomes 0700, but keeps setuid,
  // setgid and sticky. If stat fails, the zeroed struct gives 0.
  return st.st_mode & 07777;
}

// A new data folder and the logs folder in it are private (0700) whatever
// the umask; a data folder made earlier with 0755 is narrowed to 0700.
TEST(SettleDataFolder, FoldersArePrivate) {
  std::string pattern = (fs::temp_directory_path() / "hesto-start-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  // The umask belongs to the whole process, so the old one is put back at the end. Under 022 a
  // plain 0777 creation gives 0755, which the 0700 checks would catch.
  const mode_t old_mask = ::umask(022);
  for (const bool made_earlier : {false, true}) {
    const fs::path data = fs::path(pattern) / (made_earlier ? "old" : "new") / "com.hesto.realestate";
    if (made_earlier) {
      fs::create_directories(data);
      ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
      ASSERT_EQ(mode_of(data), 0755u);
    }
    FakeUi ui;
    StartupSteps steps;
    steps.open_log = [](const fs::path&) { return std::error_code(); };
    testing::internal::CaptureStderr();
    settle_data_folder(ui, DataFolders{data, data}, steps);
    // The text is not needed, but the capture must be closed before the next pass can start
    // another.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(mode_of(data), 0700u) << "made earlier: " << made_earlier;
    EXPECT_EQ(mode_of(data / "logs"), 0700u) << "made earlier: " << made_earlier;
  }
  ::umask(old_mask);
  fs::remove_all(pattern);
}

}  // namespace
}  // namespace hesto
