#include "files/folders.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "testing/fake_clock.h"
#include "testing/fault_file_system.h"
#include "testing/temp_folder.h"

namespace hesto {
namespace {

using namespace std::chrono_literals;
using testing::FakeClock;
using testing::FaultFileSystem;
using testing::FsOp;
using testing::TempFolder;

TEST(RenameFolder, LogsOnlySlowRenamesWithOneDecimalAndOutcome) {
  struct Case {
    std::chrono::milliseconds takes;
    bool source_exists;
    const char* line;  // after the time stamp; nullptr: nothing logged
  } cases[] = {
      {990ms, true, nullptr},
      {1000ms, true, " WARN folder rename took 1.0 s (done)\n"},
      {1500ms, true, " WARN folder rename took 1.5 s (done)\n"},
      {12340ms, false, " WARN folder rename took 12.3 s (gave up)\n"},
      {200ms, false, nullptr},
  };
  for (const Case& c : cases) {
    TempFolder folder;
    if (c.source_exists) std::filesystem::create_directory(folder / "from");
    FakeClock clock;
    FaultFileSystem fs;
    fs.before_step = [&](const FaultFileSystem::Step&) { clock.advance(c.takes); };
    ::testing::internal::CaptureStderr();
    const IoStatus renamed = rename_folder(folder / "from", folder / "to", fs, clock);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(renamed.ok(), c.source_exists);
    EXPECT_EQ(std::filesystem::exists(folder / "to"), c.source_exists);
    if (c.line == nullptr) {
      EXPECT_EQ(logged, "") << c.takes.count();
    } else {
      EXPECT_EQ(logged.size() > 24 ? logged.substr(24) : logged, c.line);
    }
  }
}

TEST(RenameFolder, ReturnsTheFailureUnchanged) {
  TempFolder folder;
  std::filesystem::create_directory(folder / "from");
  FaultFileSystem fs;
  fs.fail_op(FsOp::Rename, EXDEV);
  const IoStatus renamed = rename_folder(folder / "from", folder / "to", fs);
  ASSERT_FALSE(renamed);
  EXPECT_EQ(renamed.error().code, EXDEV);
  EXPECT_EQ(fs.steps().size(), 1u);  // no retry
}

TEST(FreeDiskSpace, AsksTheNearestExistingAncestor) {
  TempFolder folder;
  FaultFileSystem fs;
  fs.free_space_answer = IoResult<std::uint64_t>(std::uint64_t{123456789});
  EXPECT_EQ(free_disk_space(folder / "a/b/c", fs), std::optional<std::uint64_t>(123456789));
  EXPECT_EQ(fs.free_space_asked, folder.path());

  std::filesystem::create_directory(folder / "a");
  EXPECT_TRUE(free_disk_space(folder / "a/b/c", fs));
  EXPECT_EQ(fs.free_space_asked, folder / "a");
}

TEST(FreeDiskSpace, NoneWhenTheVolumeCannotBeAsked) {
  TempFolder folder;
  FaultFileSystem fs;
  fs.free_space_answer = IoResult<std::uint64_t>(IoError{EIO});
  EXPECT_EQ(free_disk_space(folder.path(), fs), std::nullopt);
}

TEST(FreeDiskSpace, RealVolumeAnswersSomething) {
  TempFolder folder;
  const auto space = free_disk_space(folder / "not/yet/there");
  ASSERT_TRUE(space);
  EXPECT_GT(*space, 0u);
}

}  // namespace
}  // namespace hesto
