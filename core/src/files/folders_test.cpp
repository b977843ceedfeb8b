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

// The folders of a destination are made one by one, and the caller learns
// exactly which were made: a step of the path that exists by then (a "..",
// a link) is passed, never counted as made.
TEST(MakeMissingFolders, MakesEachMissingFolderAndNamesTheOnesMade) {
  TempFolder root;
  FaultFileSystem fs;
  std::filesystem::create_directories(root / "there");
  std::filesystem::create_directory_symlink(root / "there", root / "to-there");
  testing::write_text(root / "file", "x");
  struct Case {
    std::filesystem::path path;
    std::vector<std::filesystem::path> made;
  } cases[] = {
      {root / "a" / "b" / "c", {root / "a", root / "a" / "b", root / "a" / "b" / "c"}},
      {root / "x" / ".." / "to-there" / "y", {root / "x", root / "x" / ".." / "to-there" / "y"}},
      {root / "there", {}},
  };
  for (const Case& c : cases) {
    std::vector<std::filesystem::path> made;
    ASSERT_TRUE(make_missing_folders(fs, c.path, made).ok()) << c.path;
    EXPECT_EQ(made, c.made) << c.path;
    EXPECT_TRUE(std::filesystem::is_directory(c.path)) << c.path;
  }
  EXPECT_TRUE(std::filesystem::is_directory(root / "there" / "y"));
  EXPECT_EQ(nearest_existing_folder(fs, root / "none" / "deeper").value(), root.path());
  EXPECT_EQ(nearest_existing_folder(fs, root / "to-there").value(), root / "to-there");
  EXPECT_EQ(nearest_existing_folder(fs, root / "file" / "sub").error().kind(), IoErrorKind::NotADirectory);

  // A failure part way names the folders made before it.
  fs.fail_op(FsOp::CreateFolder, EACCES, 2);
  std::vector<std::filesystem::path> made;
  const IoStatus failed = make_missing_folders(fs, root / "p" / "q" / "r", made);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), IoErrorKind::PermissionDenied);
  EXPECT_EQ(made, std::vector<std::filesystem::path>{root / "p"});
  std::vector<std::filesystem::path> through_file;
  EXPECT_EQ(make_missing_folders(fs, root / "file" / "sub", through_file).error().kind(), IoErrorKind::NotADirectory);
  EXPECT_TRUE(through_file.empty());
}

// Each folder to be made is put to the caller first, in its parent as the
// path names it (existing by then); a refusal or a failure to tell makes
// nothing more.
TEST(MakeMissingFolders, PutsEachFolderToTheCallerBeforeMakingIt) {
  TempFolder root;
  FaultFileSystem fs;
  std::filesystem::create_directories(root / "there");
  std::filesystem::create_directory_symlink(root / "there", root / "to-there");
  using Asked = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;
  Asked asked;
  const auto refuse_no = [&](const std::filesystem::path& parent, const std::filesystem::path& step) -> IoResult<bool> {
    EXPECT_TRUE(std::filesystem::is_directory(parent)) << parent;
    asked.emplace_back(parent, step);
    return step.filename() != "no";
  };
  const std::filesystem::path through = root / "x" / ".." / "to-there";
  std::vector<std::filesystem::path> made;
  const IoStatus refused = make_missing_folders(fs, through / "no" / "deeper", made, refuse_no);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, EPERM);
  EXPECT_EQ(made, std::vector<std::filesystem::path>{root / "x"});
  EXPECT_EQ(asked, (Asked{{root.path(), root / "x"}, {through, through / "no"}}));
  EXPECT_FALSE(std::filesystem::exists(root / "there" / "no"));

  std::vector<std::filesystem::path> none;
  const IoStatus untold = make_missing_folders(
      fs, root / "y", none, [](const std::filesystem::path&, const std::filesystem::path&) -> IoResult<bool> {
        return IoError{EIO};
      });
  EXPECT_EQ(untold.error().code, EIO);
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(std::filesystem::exists(root / "y"));
}

}  // namespace
}  // namespace hesto
