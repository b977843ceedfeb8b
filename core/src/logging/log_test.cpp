/*
 * Drives the log writer against real files in a temporary folder, with a fake clock for the
 * rotation back-off and a file system that can be told to fail an operation. The fixture puts a
 * LogFile into the process-wide slot, the tests log through write_log_line, and then they compare
 * the files, the size counter and standard error. Because that slot is shared by the whole
 * process, it has to be emptied after each test. The cases cover line format, escaping and
 * cutting, rotation and its failures, and many threads logging at once.
 */
#include "logging/log.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "testing/fake_clock.h"
#include "testing/fault_file_system.h"
#include "testing/temp_folder.h"

namespace hesto {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FaultFileSystem;
using testing::FsOp;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

// The stamp has 24 characters. It comes from the system clock, not the fake one, so tests skip
// this many bytes instead of comparing them.
constexpr std::size_t kStampAndSpace = 25;  // "2024-03-05T07:08:09.123Z "

// The line feeds are dropped, and one at the very end adds no empty entry, so the count equals the
// number of lines logged.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// Installs a LogFile on a temporary folder for one test and removes it after.
class LogWriter : public ::testing::Test {
 protected:
  // Opens the file before installing it, so a failed open leaves the slot as it was. The assertion
  // then returns from this helper only, not from the calling test.
  void install(std::uint64_t size_limit = kLogSizeLimit) {
    LogFile file;
    file.logs_folder = folder.path();
    file.size_limit = size_limit;
    file.file_system = &fs;
    file.clock = &clock;
    ASSERT_TRUE(open_log_file(file));
    *lock_logger() = std::move(file);
  }
  // The slot outlives the fixture, while its LogFile points at the fixture's fs and clock, so it
  // must be emptied before those members are destroyed.
  void TearDown() override { lock_logger()->reset(); }

  std::filesystem::path log(std::uint64_t index = 0) const { return log_file_path(folder.path(), index); }
  // Requires an installed LogFile, since the slot is dereferenced unchecked. The mutex is free
  // again on return, so logging may follow.
  std::uint64_t current_size() { return (*lock_logger())->current_size; }

  // A message that makes the whole line (without its line feed) `bytes` long.
  static std::string message_for_line_of(std::size_t bytes) {
    // For 70 bytes this gives 70 - 25 - 5 = 40 letters. It holds for INFO lines only, and `bytes`
    // must be at least 30 or the unsigned subtraction wraps.
    return std::string(bytes - kStampAndSpace - std::string("INFO ").size(), 'x');
  }

  TempFolder folder;
  FaultFileSystem fs;
  FakeClock clock;
};

TEST(LogFilePath, NamesCurrentFileAndNumberedCopies) {
  EXPECT_EQ(log_file_path("/d/logs", 0), std::filesystem::path("/d/logs/hesto.log"));
  EXPECT_EQ(log_file_path("/d/logs", 4), std::filesystem::path("/d/logs/hesto.log.4"));
}

TEST_F(LogWriter, WritesTimeLevelAndMessageWithLineBreaksAsSpaces) {
  install();
  write_log_line(LogLevel::INFO, "plain");
  // Carriage return and line feed each become a space of their own, hence two spaces in the
  // expected text.
  write_log_line(LogLevel::WARN, "a\r\nb");
  write_log_line(LogLevel::ERROR, "\n\n\n");
  write_log_line(LogLevel::INFO, "\xD8\xB9\xD9\x82\xD8\xA7\xD8\xB1 \t\"kept\"");
  const auto lines = lines_of(read_text(log()));
  ASSERT_EQ(lines.size(), 4u);
  const std::regex stamp(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )");
  for (const auto& line : lines) EXPECT_TRUE(std::regex_search(line, stamp, std::regex_constants::match_continuous)) << line;
  EXPECT_EQ(lines[0].substr(kStampAndSpace), "INFO plain");
  EXPECT_EQ(lines[1].substr(kStampAndSpace), "WARN a  b");
  EXPECT_EQ(lines[2].substr(kStampAndSpace), "ERROR    ");
  EXPECT_EQ(lines[3].substr(kStampAndSpace), "INFO \xD8\xB9\xD9\x82\xD8\xA7\xD8\xB1 \t\"kept\"");
  // The file was new, so the counter, which includes line feeds, must equal its whole size.
  EXPECT_EQ(current_size(), read_text(log()).size());
}

TEST_F(LogWriter, WithoutLogFileLinesGoToStandardError) {
  ::testing::internal::CaptureStderr();
  write_log_line(LogLevel::WARN, "no file yet");
  const std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_EQ(err.size(), kStampAndSpace + std::string("WARN no file yet\n").size());
  EXPECT_EQ(err.substr(kStampAndSpace), "WARN no file yet\n");
}

TEST_F(LogWriter, OpenTakesTheSizeOfTheExistingFile) {
  write_text(log(), "earlier run\n");
  install();
  // The bytes of an earlier run count towards the size limit.
  EXPECT_EQ(current_size(), 12u);
  write_log_line(LogLevel::INFO, "next");
  EXPECT_EQ(read_text(log()).substr(0, 12), "earlier run\n");
}

TEST_F(LogWriter, OpenFailureChangesNothing) {
  // This LogFile is never installed, so it needs no lock; it uses the default real file system.
  // The 77 is an arbitrary mark that would show if a failed open touched the size.
  LogFile file;
  file.logs_folder = folder / "missing";
  file.current_size = 77;
  const IoStatus opened = open_log_file(file);
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().kind(), IoErrorKind::NotFound);
  EXPECT_EQ(file.current_size, 77u);
  EXPECT_EQ(file.descriptor, nullptr);
}

// The boundary: a line rotates first when size + its length + 1 passes the
// limit, and an empty file takes any line without rotating.
// (A limit below the message cap, so that a line can be longer than it.)
TEST_F(LogWriter, RotatesOnlyWhenTheLineWouldPassTheLimit) {
  // The first two cases sit on either side of the limit: 1472 + 576 + 1 = 2049 passes 2048 and
  // rotates, while 1472 + 575 + 1 = 2048 just fits.
  constexpr std::uint64_t kLimit = 2048;
  struct Case {
    std::uint64_t already;  // bytes in hesto.log before the line
    std::size_t line;       // line length without its line feed
    bool rotates;
  } cases[] = {
      {kLimit - 576, 576, true},
      {kLimit - 576, 575, false},
      {0, kLimit + 10, false},
      {1, kLimit, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.already) + " + " + std::to_string(c.line));
    // A copy left by the previous case would be mistaken for a rotation in this one.
    std::filesystem::remove(log(1));
    write_text(log(), std::string(c.already, 'f'));
    install(kLimit);
    write_log_line(LogLevel::INFO, message_for_line_of(c.line));
    EXPECT_EQ(std::filesystem::exists(log(1)), c.rotates);
    // After a rotation the new file holds just this line and its line feed.
    const std::uint64_t expected_size = (c.rotates ? 0 : c.already) + c.line + 1;
    EXPECT_EQ(std::filesystem::file_size(log()), expected_size);
    EXPECT_EQ(current_size(), expected_size);
    lock_logger()->reset();
  }
}

TEST_F(LogWriter, RotationShiftsCopiesAndDropsTheOldest) {
  // All five kept names exist, so "file 4" is the one to go. The shift runs from the oldest copy
  // down, so no rename lands on a copy that has yet to move.
  for (int i = 0; i < 5; ++i) write_text(log(i), "file " + std::to_string(i) + "\n");
  install(/*size_limit=*/16);
  write_log_line(LogLevel::INFO, "fresh");
  EXPECT_EQ(read_text(log(1)), "file 0\n");
  EXPECT_EQ(read_text(log(2)), "file 1\n");
  EXPECT_EQ(read_text(log(3)), "file 2\n");
  EXPECT_EQ(read_text(log(4)), "file 3\n");
  EXPECT_FALSE(std::filesystem::exists(log(5)));
  EXPECT_EQ(read_text(log()).substr(kStampAndSpace), "INFO fresh\n");
}

// The shift skips copies that do not exist, so a single old file ends up as copy 1 and no copy 2
// appears.
TEST_F(LogWriter, RotationWithOnlyTheCurrentFileStartsAnEmptyOne) {
  write_text(log(), "old\n");
  install(/*size_limit=*/16);
  write_log_line(LogLevel::INFO, "fresh");
  EXPECT_EQ(read_text(log(1)), "old\n");
  EXPECT_FALSE(std::filesystem::exists(log(2)));
  EXPECT_EQ(read_text(log()).substr(kStampAndSpace), "INFO fresh\n");
}

// Another program holds hesto.log: the rotation cannot move it, the file
// grows past the limit for 600 s of monotonic time, then rotation is retried.
TEST_F(LogWriter, FailedRotationBacksOffForTenMinutes) {
  write_text(log(), "old\n");
  install(/*size_limit=*/64);
  // Only hesto.log exists, so the failing rename is its move to copy 1. As it is still there
  // afterwards, the back-off starts, and the line is appended to the reopened file: 4 + 71 bytes,
  // past the limit of 64.
  fs.fail_op(FsOp::Rename, EBUSY);
  write_log_line(LogLevel::INFO, message_for_line_of(70));
  EXPECT_FALSE(std::filesystem::exists(log(1)));
  EXPECT_EQ(current_size(), 4u + 71u);

  clock.set_wall(clock.wall_now() + 3600s);  // the wall clock does not count
  clock.advance(599s);
  write_log_line(LogLevel::INFO, message_for_line_of(70));
  EXPECT_FALSE(std::filesystem::exists(log(1)));
  EXPECT_EQ(std::filesystem::file_size(log()), 4u + 2 * 71u);

  // Exactly 600 s have now passed. The deadline itself no longer blocks, so this line rotates the
  // 146 bytes away, and the successful move clears the deadline.
  clock.advance(1s);
  write_log_line(LogLevel::INFO, "after back-off");
  EXPECT_EQ(std::filesystem::file_size(log(1)), 4u + 2 * 71u);
  EXPECT_EQ(read_text(log()).substr(kStampAndSpace), "INFO after back-off\n");
  EXPECT_FALSE((*lock_logger())->rotation_backoff_deadline.has_value());
}

TEST_F(LogWriter, UnwritableLinesGoToStandardErrorAndDoNotCount) {
  install();
  write_log_line(LogLevel::INFO, "first");
  const std::uint64_t size = current_size();
  // Armed after "first" is written, so that it hits the next append. The counter grows only after
  // a successful append and must therefore stay put.
  fs.fail_op(FsOp::Append, ENOSPC);
  ::testing::internal::CaptureStderr();
  write_log_line(LogLevel::ERROR, "disk full");
  const std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(err.substr(kStampAndSpace), "ERROR disk full\n");
  EXPECT_EQ(current_size(), size);

  write_log_line(LogLevel::INFO, "second");  // the descriptor stayed open
  EXPECT_EQ(lines_of(read_text(log())).size(), 2u);
}

TEST_F(LogWriter, ReopenFailureAfterRotationSendsLineToStandardError) {
  write_text(log(), "old\n");
  install(/*size_limit=*/16);
  // Must follow install, which opens the file too and would otherwise take the failure itself. The
  // rotation has already moved the old file when the reopening fails; the next line tries to open
  // again.
  fs.fail_op(FsOp::OpenAppend, EACCES);
  ::testing::internal::CaptureStderr();
  write_log_line(LogLevel::INFO, "lost to the file");
  EXPECT_EQ(::testing::internal::GetCapturedStderr().substr(kStampAndSpace), "INFO lost to the file\n");
  write_log_line(LogLevel::INFO, "opened again");
  EXPECT_EQ(read_text(log()).substr(kStampAndSpace), "INFO opened again\n");
}

TEST_F(LogWriter, ControlCharactersAreEscaped) {
  install();
  using namespace std::string_literals;
  // The s suffix keeps the embedded NUL, and the split literal stops "2" from being read as part
  // of the \x9B escape. C2 9B is a C1 control and is escaped, while C2 A0 lies just past that
  // range and is copied. The malformed bytes FF and C3 are copied as they are.
  const struct {
    std::string message, shown;
  } cases[] = {
      {"a\x1b[31mred\x1b[0m"s, "a\\x1b[31mred\\x1b[0m"},
      {"nul\0bel\a del\x7f"s, "nul\\x00bel\\x07 del\\x7f"},
      {"csi \xC2\x9B" "2J nbsp\xC2\xA0"s, "csi \\u009b2J nbsp\xC2\xA0"},
      {"tab\tkept, bad \xFF\xC3 kept"s, "tab\tkept, bad \xFF\xC3 kept"},
  };
  for (const auto& c : cases) write_log_line(LogLevel::INFO, c.message);
  const auto lines = lines_of(read_text(log()));
  ASSERT_EQ(lines.size(), std::size(cases));
  for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i].substr(kStampAndSpace), "INFO " + cases[i].shown);
}

// A message of any size becomes one line of at most kLogMessageLimit bytes
// and a marker; the cut never splits a UTF-8 character.
TEST_F(LogWriter, LongMessagesAreCutAndMarked) {
  install();
  std::string arabic;
  while (arabic.size() < 3 * kLogMessageLimit) arabic += "\xD8\xB9";  // two bytes each
  const std::string x(2'000'000, 'x');
  const std::string escapes(kLogMessageLimit, '\x1b');  // each byte shown as four
  for (std::string_view message : {std::string_view(arabic), std::string_view(x), std::string_view(escapes)})
    write_log_line(LogLevel::WARN, message);
  const auto lines = lines_of(read_text(log()));
  ASSERT_EQ(lines.size(), 3u);
  // The marker gives the size of the original message, not of its escaped form: 4096 for the
  // escapes, although they would take 16384 bytes when shown.
  const std::string sizes[] = {std::to_string(arabic.size()), "2000000", std::to_string(escapes.size())};
  for (std::size_t i = 0; i < 3; ++i) {
    const std::string marker = " [cut: " + sizes[i] + " bytes in all]";
    // The extra 5 skips "WARN ".
    const std::string text = lines[i].substr(kStampAndSpace + 5);
    ASSERT_GT(text.size(), marker.size());
    EXPECT_EQ(text.substr(text.size() - marker.size()), marker);
    const std::size_t kept = text.size() - marker.size();
    EXPECT_LE(kept, kLogMessageLimit);
    // The longest piece in these messages is four bytes, so at most three bytes below the limit
    // can stay unused.
    EXPECT_GT(kept, kLogMessageLimit - 4);
    if (i == 0) {
      EXPECT_EQ(kept % 2, 0u) << "a character was split";
    }
  }
  EXPECT_EQ(lines[0].substr(kStampAndSpace + 5, 4), "\xD8\xB9\xD8\xB9");
  EXPECT_EQ(lines[2].substr(kStampAndSpace + 5, 8), "\\x1b\\x1b");
}

// The fault this guards: five requests with a 2 MB operation name each
// rotated the start line and everything before it out of the kept files.
TEST_F(LogWriter, HugeMessagesCannotRotateTheEarlierLinesAway) {
  install();
  write_log_line(LogLevel::INFO, "start line");
  const std::string name(2'000'000, 'q');
  // Each line is cut to 4155 bytes: 25 for the stamp, 5 for the level, 4096 of message, 28 of
  // marker and a line feed. Fifty of them come to about 208 kB, well below the 1 MiB that would
  // rotate.
  for (int i = 0; i < 50; ++i) write_log_line(LogLevel::WARN, "command " + name + " failed: UNKNOWN_COMMAND");
  EXPECT_FALSE(std::filesystem::exists(log(1)));
  EXPECT_EQ(lines_of(read_text(log())).front().substr(kStampAndSpace), "INFO start line");
  EXPECT_LT(std::filesystem::file_size(log()), 51 * (kLogMessageLimit + 100));
}

// The limit applies to the escaped text: "a b\x1b" takes 7 of its 10 bytes. Empty text fits even a
// limit of 0 and gets no marker.
TEST(LogValue, CutsOneValueAndKeepsTheWordsAroundIt) {
  EXPECT_EQ(log_value("property_save"), "property_save");
  EXPECT_EQ(log_value(std::string(500, 'n')), std::string(kLogValueLimit, 'n') + " [cut: 500 bytes in all]");
  EXPECT_EQ(log_value("a\nb\x1b", 10), "a b\\x1b");
  EXPECT_EQ(log_value("abcdef", 3), "abc [cut: 6 bytes in all]");
  EXPECT_EQ(log_value("", 0), "");
}

// Eight threads, rotation included: every line arrives whole, once.
TEST_F(LogWriter, LinesFromManyThreadsNeverInterleave) {
  // The 12000 lines of roughly 80 bytes fill about 15 files of this size, so rotation happens many
  // times while the number of files stays far below the 100 kept.
  install(/*size_limit=*/64 * 1024);
  (*lock_logger())->files_kept = 100;  // keep every line for the count
  constexpr int kThreads = 8, kLines = 1500;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t] {
      for (int i = 0; i < kLines; ++i)
        write_log_line(LogLevel::INFO, "thread " + std::to_string(t) + " line " + std::to_string(i) +
                                           " " + std::string(i % 50, '.') + " end");
    });
  }
  for (auto& thread : threads) thread.join();

  // The whole line has to match, so a torn or spliced line fails. The thread number is a single
  // digit, which limits kThreads to 10.
  const std::regex shape(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z INFO thread (\d) line (\d+) \.* end)");
  std::map<std::pair<int, int>, int> seen;
  int files = 0;
  // Rotation leaves no gap in the numbering, so the first missing index ends the walk.
  for (std::uint64_t i = 0; std::filesystem::exists(log(i)); ++i, ++files) {
    for (const auto& line : lines_of(read_text(log(i)))) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(line, m, shape)) << line;
      ++seen[{std::stoi(m[1]), std::stoi(m[2])}];
    }
  }
  // Without a second file the test would not have exercised rotation under load.
  EXPECT_GT(files, 1);
  // As many distinct pairs as lines logged means none was lost; a count of one for each means none
  // was written twice.
  EXPECT_EQ(seen.size(), static_cast<std::size_t>(kThreads * kLines));
  for (const auto& [key, count] : seen) EXPECT_EQ(count, 1);
}

}  // namespace
}  // namespace hesto
