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
// a link) is passed, never counted as made. The answer holds the folder.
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
    MadeFolders made;
    IoResult<std::shared_ptr<OpenFolder>> held = make_missing_folders(fs, c.path, made);
    ASSERT_TRUE(held.ok()) << c.path;
    EXPECT_EQ(made.paths(), c.made) << c.path;
    EXPECT_TRUE(std::filesystem::is_directory(c.path)) << c.path;
    EXPECT_EQ((*held)->lineage()->front(), (*fs.folder_lineage(c.path)).front()) << c.path;
  }
  EXPECT_TRUE(std::filesystem::is_directory(root / "there" / "y"));
  EXPECT_EQ(nearest_existing_folder(fs, root / "none" / "deeper").value(), root.path());
  EXPECT_EQ(nearest_existing_folder(fs, root / "to-there").value(), root / "to-there");
  EXPECT_EQ(nearest_existing_folder(fs, root / "file" / "sub").error().kind(), IoErrorKind::NotADirectory);

  // A failure part way names the folders made before it.
  fs.fail_op(FsOp::CreateFolder, EACCES, 2);
  MadeFolders made;
  const auto failed = make_missing_folders(fs, root / "p" / "q" / "r", made);
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().kind(), IoErrorKind::PermissionDenied);
  EXPECT_EQ(made.paths(), std::vector<std::filesystem::path>{root / "p"});
  MadeFolders through_file;
  EXPECT_EQ(make_missing_folders(fs, root / "file" / "sub", through_file).error().kind(), IoErrorKind::NotADirectory);
  EXPECT_TRUE(through_file.empty());
}

// Each folder to be made is put to the caller first, in its parent held as
// it stands (the path names it); a refusal or a failure to tell makes
// nothing more.
TEST(MakeMissingFolders, PutsEachFolderToTheCallerBeforeMakingIt) {
  TempFolder root;
  FaultFileSystem fs;
  std::filesystem::create_directories(root / "there");
  std::filesystem::create_directory_symlink(root / "there", root / "to-there");
  using Asked = std::vector<std::pair<std::filesystem::path, std::filesystem::path>>;
  Asked asked;
  const auto refuse_no = [&](OpenFolder& parent, const std::filesystem::path& step) -> IoResult<bool> {
    EXPECT_TRUE(std::filesystem::is_directory(parent.path())) << parent.path();
    asked.emplace_back(parent.path(), step);
    return step.filename() != "no";
  };
  const std::filesystem::path through = root / "x" / ".." / "to-there";
  MadeFolders made;
  const auto refused = make_missing_folders(fs, through / "no" / "deeper", made, refuse_no);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, EPERM);
  EXPECT_EQ(made.paths(), std::vector<std::filesystem::path>{root / "x"});
  EXPECT_EQ(asked, (Asked{{root.path(), root / "x"}, {through, through / "no"}}));
  EXPECT_FALSE(std::filesystem::exists(root / "there" / "no"));

  MadeFolders none;
  const auto untold = make_missing_folders(fs, root / "y", none,
                                           [](OpenFolder&, const std::filesystem::path&) -> IoResult<bool> {
                                             return IoError{EIO};
                                           });
  EXPECT_EQ(untold.error().code, EIO);
  EXPECT_TRUE(none.empty());
  EXPECT_FALSE(std::filesystem::exists(root / "y"));
}

// The chosen folder swapped for a link to another folder while its missing
// folders are made: each is made in the folder held, never where the link
// leads, and taken away again only there, only while it is the folder made
// and empty.
TEST(MakeMissingFolders, MakesAndRemovesThroughTheFoldersHeld) {
  TempFolder root;
  const std::filesystem::path chosen = root / "chosen";
  const std::filesystem::path aside = root / "aside";
  const std::filesystem::path other = root / "other";
  std::filesystem::create_directories(chosen);
  std::filesystem::create_directories(other);
  FaultFileSystem fs;
  bool swapped = false;
  fs.before_step = [&](const FaultFileSystem::Step& step) {
    if (step.op != FsOp::CreateFolder || swapped) return;
    swapped = true;
    std::filesystem::rename(chosen, aside);
    std::filesystem::create_directory_symlink(other, chosen);
  };
  MadeFolders made;
  IoResult<std::shared_ptr<OpenFolder>> held = make_missing_folders(fs, chosen / "new" / "deeper", made);
  ASSERT_TRUE(held.ok()) << held.error().kind_name();
  ASSERT_TRUE(swapped);
  EXPECT_TRUE(std::filesystem::is_directory(aside / "new" / "deeper"));
  EXPECT_TRUE(std::filesystem::is_empty(other));
  EXPECT_EQ((*held)->lineage()->front(), (*fs.folder_lineage(aside / "new" / "deeper")).front());
  // A folder of that name where the link leads, and one put in the place
  // of a folder made: neither is the folder made.
  std::filesystem::create_directories(other / "new" / "deeper");
  std::filesystem::rename(aside / "new" / "deeper", aside / "new" / "moved");
  std::filesystem::create_directory(aside / "new" / "deeper");
  made.remove();
  EXPECT_TRUE(std::filesystem::is_directory(other / "new" / "deeper"));
  EXPECT_TRUE(std::filesystem::is_directory(aside / "new" / "deeper"));
  EXPECT_TRUE(std::filesystem::is_directory(aside / "new" / "moved"));
  EXPECT_TRUE(made.empty());
  // Left as made, they go.
  std::filesystem::remove(aside / "new" / "deeper");
  std::filesystem::rename(aside / "new" / "moved", aside / "new" / "deeper");
  MadeFolders again;
  ASSERT_TRUE(make_missing_folders(fs, aside / "more" / "deeper", again).ok());
  EXPECT_EQ(again.paths().size(), 2u);
  again.remove();
  EXPECT_FALSE(std::filesystem::exists(aside / "more"));
}

}  // namespace
}  // namespace hesto
