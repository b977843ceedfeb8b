/*
 * Provokes each kind of death in a forked child and judges it by what the child leaves: its exit
 * status, what it printed to standard error, and a log file read back by the parent. The file must
 * hold exactly one line, matched in full behind its time stamp. Helper functions start named or
 * unnamed threads and throw from chosen frames. Two further tests run in the test process itself
 * and check the thread names and the cutting of text directly.
 */
#include "logging/panic_hook.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>

#include <functional>
#include <regex>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "logging/log.h"
#include "testing/temp_folder.h"

namespace hesto {
namespace {

using testing::read_text;
using testing::TempFolder;

// The name is set inside the new thread, before the body runs, so a death in the body already sees
// it. Linux takes at most 15 characters here; a longer name is refused and the thread keeps the
// inherited one. An exception leaving the body does not reach the joining thread: it ends in
// std::terminate on the new one.
void in_thread(const char* name, const std::function<void()>& body) {
  std::thread thread([&] {
    if (name != nullptr) pthread_setname_np(pthread_self(), name);
    body();
  });
  thread.join();
}

[[gnu::noinline]] void throw_int() { throw 42; }
[[gnu::noinline]] void throw_held() { throw std::runtime_error("while logging"); }

// An exception leaving a noexcept function ends the process on the spot.
[[gnu::noinline]] void escape_noexcept(void (*body)()) noexcept { body(); }

// Each character is two bytes, so a cut that counted bytes would keep 150 of them where 300 are
// expected.
std::string many_e_acute(int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += "\xC3\xA9";
  return text;
}

struct DeathCase {
  const char* title;
  std::function<void()> die;
  std::string line;         // regex of the log line after the time stamp
  // An empty pattern matches whatever was printed, which suits the signal case, where no fixed
  // text is expected.
  const char* report;       // regex of what the previous handler printed
};

// Each case runs in a child process that installs the log and the hook and
// then dies; the parent reads the log file the child left.
TEST(PanicHook, EveryDeathLeavesItsOneLine) {
  // In this style the child is a plain fork, so it writes to the very folder the parent created
  // and later reads.
  GTEST_FLAG_SET(death_test_style, "fast");
  const std::string site = R"(at [^ ]+\+0x[0-9a-f]+)";
  // The line break in the first message must come out as a space, or the file would hold two
  // lines.
  const std::vector<DeathCase> cases = {
      {"exception in a named thread",
       [] { in_thread("hesto-worker", [] { throw std::runtime_error("boom\nsecond line"); }); },
       "ERROR panic in thread hesto-worker " + site + ": boom second line",
       "terminate called after throwing an instance of 'std::runtime_error'"},
      {"std::terminate in an unnamed thread", [] { in_thread(nullptr, [] { std::terminate(); }); },
       "ERROR panic in thread unnamed " + site + ": panic", "terminate called without an active exception"},
      {"exception that is no text, main thread", [] { escape_noexcept(throw_int); },
       "ERROR panic in thread main " + site + ": panic", "terminate called after throwing an instance of 'int'"},
      {"text payload", [] { in_thread("texter", [] { throw "plain text payload"; }); },
       "ERROR panic in thread texter " + site + ": plain text payload", "terminate called"},
      {"long message cut to 300 scalar values",
       [] { in_thread("long", [] { throw std::length_error(many_e_acute(1000)); }); },
       "ERROR panic in thread long " + site + ": " + many_e_acute(300), "terminate called"},
      {"panic of the thread holding the logger mutex",
       [] {
         in_thread("holder", [] {
           LoggerLock lock = lock_logger();
           escape_noexcept(throw_held);
         });
       },
       "ERROR panic in thread holder " + site + ": while logging", "terminate called"},
      {"fatal signal", [] { in_thread("seg-thread", [] { raise(SIGSEGV); }); },
       "ERROR fatal signal SIGSEGV in thread seg-thread", ""},
  };
  for (const DeathCase& c : cases) {
    SCOPED_TRACE(c.title);
    TempFolder folder;
    // Status 3 means the log could not be opened and status 0 that the case survived; the
    // predicate rejects both and takes any other end. The lock taken to store the file is a
    // temporary released at the end of that statement, so the cases can lock the logger again.
    EXPECT_EXIT(
        {
          LogFile file;
          file.logs_folder = folder.path();
          if (!open_log_file(file)) _exit(3);
          *lock_logger() = std::move(file);
          install_panic_hook();
          c.die();
          _exit(0);
        },
        [](int status) { return !(WIFEXITED(status) && (WEXITSTATUS(status) == 0 || WEXITSTATUS(status) == 3)); },
        c.report);

    const std::string text = read_text(log_file_path(folder.path(), 0));
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    ASSERT_EQ(lines.size(), 1u) << text;  // the abort that follows adds nothing
    const std::regex expected(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z )" + c.line);
    EXPECT_TRUE(std::regex_match(lines[0], expected)) << lines[0].substr(0, 400);
  }
}

// The names depend on the program name that installing records. Without it the main thread's own
// name would compare as a given one and be returned instead of "main".
TEST(PanicHook, ThreadNames) {
  install_panic_hook();
  EXPECT_EQ(panic_thread_name(), "main");
  std::string named, unnamed;
  in_thread("hesto-thumbs", [&] { named = panic_thread_name(); });
  in_thread(nullptr, [&] { unnamed = panic_thread_name(); });
  EXPECT_EQ(named, "hesto-thumbs");
  EXPECT_EQ(unnamed, "unnamed");
}

// In the last case 0xE2 announces three bytes but only two are left, so it counts as one and the
// cut ends right after it.
TEST(CutToScalars, CountsScalarValuesNotBytes) {
  struct Case {
    std::string text;
    std::size_t limit;
    std::string cut;
  } cases[] = {
      {"abcdef", 3, "abc"},
      {"ab", 5, "ab"},
      {"\xD8\xB9\xD9\x82\xD8\xA7\xD8\xB1", 2, "\xD8\xB9\xD9\x82"},           // Arabic, 2 bytes each
      {"\xF0\x9F\x8F\xA0x", 1, "\xF0\x9F\x8F\xA0"},                           // one 4-byte scalar
      {"\xE2\x82\xAC\xE2\x82\xAC", 1, "\xE2\x82\xAC"},                       // euro signs
      {"\xFF\xFEz", 2, "\xFF\xFE"},                                           // stray bytes count one each
      {"a\xE2\x82", 2, "a\xE2"},                                              // truncated sequence
  };
  for (const Case& c : cases) EXPECT_EQ(cut_to_scalars(c.text, c.limit), c.cut) << c.text;
}

}  // namespace
}  // namespace hesto
