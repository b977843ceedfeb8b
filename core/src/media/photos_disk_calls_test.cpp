#include "media/photos_disk_calls.h"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <thread>
#include <vector>

#include "testing/fault_file_system.h"
#include "testing/silent_disk.h"
#include "testing/temp_folder.h"

namespace hesto {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

class PhotosDiskCallsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(folder_.path() / "media");
    photo_ = folder_.path() / "media" / "photo";
    testing::write_text(photo_, std::string(3000, 'P'));
  }
  void TearDown() override {
    silent_.answer();
    testing::until_no_photos_disk_call_waits();
  }

  testing::TempFolder folder_;
  testing::FaultFileSystem inner_;
  testing::SilentDisk silent_{inner_, folder_.path() / "media"};
  fs::path photo_;
};

// A call not answered in time is left behind: the next answers at once,
// with its work never run, until the one left behind has returned.
TEST_F(PhotosDiskCallsTest, ACallLeftBehindMakesTheNextAnswerAtOnceUntilItReturns) {
  const auto from = Clock::now();
  EXPECT_FALSE(status_on_photos_disk(silent_, photo_).ok());
  EXPECT_GE(Clock::now() - from, milliseconds(2900));

  std::atomic<bool> ran{false};
  const auto next = Clock::now();
  EXPECT_FALSE(run_on_photos_disk([&ran] { ran = true; }, milliseconds(3000)));
  EXPECT_LT(Clock::now() - next, milliseconds(500)) << "a call waited while another was left behind";
  EXPECT_FALSE(ran);
  EXPECT_TRUE(photos_disk_calls_waiting());

  silent_.answer();
  testing::until_no_photos_disk_call_waits();
  IoResult<FileStatus> status = status_on_photos_disk(silent_, photo_);
  ASSERT_TRUE(status.ok());
  EXPECT_EQ(status->size, 3000u);
}

// Each way to the photos disk answers the silence as such (ETIMEDOUT), not
// a missing file; a file opened while the disk answered is read in pieces.
TEST_F(PhotosDiskCallsTest, EachWayToASilentDiskSaysItDoesNotAnswer) {
  silent_.answer();
  IoResult<std::unique_ptr<ReadableFile>> opened = open_on_photos_disk(silent_, photo_);
  ASSERT_TRUE(opened.ok());
  IoResult<std::string> whole = (*opened)->read_at(0, 1u << 22);
  ASSERT_TRUE(whole.ok());
  EXPECT_EQ(whole->size(), 3000u);

  silent_.fall_silent();
  IoResult<std::string> read = (*opened)->read_at(0, 10);
  ASSERT_FALSE(read.ok());
  EXPECT_TRUE(is_photos_disk_silence(read.error()));
  IoResult<std::unique_ptr<ReadableFile>> again = open_on_photos_disk(silent_, photo_);
  ASSERT_FALSE(again.ok());
  EXPECT_TRUE(is_photos_disk_silence(again.error()));
  IoResult<FileStatus> status = status_on_photos_disk(silent_, photo_);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(is_photos_disk_silence(status.error()));
  EXPECT_FALSE(is_photos_disk_silence(IoError{ENOENT}));
}


// A forked child (the crash tests' children, a program started by the
// updater) has none of the parent's threads: its calls answer all the same,
// and a call the parent left behind does not count in it.
TEST_F(PhotosDiskCallsTest, AForkedChildsCallsAnswerWithoutTheParentsThreads) {
  silent_.answer();
  ASSERT_TRUE(status_on_photos_disk(silent_, photo_).ok());  // a thread is now kept for the next call
  silent_.fall_silent();
  ASSERT_FALSE(status_on_photos_disk(silent_, photo_).ok());  // and one is left behind, waiting on the disk
  ASSERT_TRUE(photos_disk_calls_waiting());

  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child's disk is the real one: the silent disk's waiters are the parent's.
    const bool answered = status_on_photos_disk(real_file_system(), photo_).ok();
    ::_exit(answered ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the child's call was handed to a thread it does not have, or counted the parent's call left behind";
}

// Calls made at once from many threads, and one after another on the
// threads kept between calls: each runs its work once and answers it, and
// what a work captured is let go by the time its caller hears (a kept
// thread holding a call's captures would keep a FileSystem, or a file, of
// a call long over).
TEST(PhotosDiskCalls, CallsAtOnceAndInTurnEachRunOnceAndLetGoOfWhatTheyCaptured) {
  constexpr int kCallers = 24;
  constexpr int kCallsEach = 40;
  std::atomic<int> runs{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> callers;
  for (int c = 0; c < kCallers; ++c) {
    callers.emplace_back([&, c] {
      for (int i = 0; i < kCallsEach; ++i) {
        auto held = std::make_shared<int>(c * 1000 + i);
        std::optional<int> got = answer_on_photos_disk<int>([held, &runs] {
          ++runs;
          return *held;
        });
        if (!got || *got != c * 1000 + i || held.use_count() != 1) ++wrong;
      }
    });
  }
  for (std::thread& caller : callers) caller.join();
  EXPECT_EQ(runs.load(), kCallers * kCallsEach);
  EXPECT_EQ(wrong.load(), 0) << "a call answered wrongly, or its captures were still held after it answered";
  EXPECT_FALSE(photos_disk_calls_waiting());
}

}  // namespace
}  // namespace hesto
