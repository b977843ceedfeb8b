#include "files/atomic_write.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <string>
#include <vector>

#include "testing/fault_file_system.h"
#include "testing/temp_folder.h"

namespace hesto {
namespace {

using testing::FaultFileSystem;
using testing::FsOp;
using testing::read_text;
using testing::TempFolder;
using testing::write_text;

bool present(const std::filesystem::path& p) { return std::filesystem::exists(p); }

class AtomicWrite : public ::testing::Test {
 protected:
  TempFolder folder;
  std::filesystem::path target = folder / "data.json";
  std::filesystem::path part = folder / "data.json.part";
};

TEST_F(AtomicWrite, WritesPrivateFileAndLeavesNoPart) {
  ASSERT_TRUE(write_file_atomically(target, "new"));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_FALSE(present(part));
  struct stat st;
  ASSERT_EQ(::stat(target.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST_F(AtomicWrite, ReplacesAPartLeftFromACrash) {
  write_text(target, "old");
  write_text(part, "half of something else");
  ASSERT_TRUE(write_file_atomically(target, "new"));
  EXPECT_EQ(read_text(target), "new");
  EXPECT_FALSE(present(part));
}

// The durability protocol itself: data flushed before the rename, the folder
// flushed after it.
TEST_F(AtomicWrite, FlushesDataBeforeRenameAndFolderAfter) {
  FaultFileSystem fs;
  ASSERT_TRUE(write_file_atomically(target, "new", fs));
  std::vector<FsOp> ops;
  for (const auto& step : fs.steps()) ops.push_back(step.op);
  EXPECT_EQ(ops, (std::vector<FsOp>{FsOp::RemoveFile, FsOp::CreateNew, FsOp::Append, FsOp::Sync,
                                    FsOp::Close, FsOp::Rename, FsOp::FlushFolder}));
  EXPECT_EQ(fs.steps()[5].path, part);
  EXPECT_EQ(fs.steps()[6].path, folder.path());
}

// A failure at any step: the old content stays and no part file is left;
// only a failed folder flush (after the rename) still counts as written.
TEST_F(AtomicWrite, FailureAtAnyStepKeepsOldContentAndLeavesNoPart) {
  FaultFileSystem probe;
  ASSERT_TRUE(write_file_atomically(folder / "probe", "x", probe));
  const int total = static_cast<int>(probe.steps().size());
  for (int step = 1; step <= total; ++step) {
    SCOPED_TRACE("failing step " + std::to_string(step));
    write_text(target, "old");
    FaultFileSystem fs;
    fs.fail_at(step, ENOSPC);
    const IoStatus written = write_file_atomically(target, "new", fs);
    const bool after_rename = fs.steps()[step - 1].op == FsOp::FlushFolder;
    EXPECT_EQ(written.ok(), after_rename);
    if (!written) {
      EXPECT_EQ(written.error().kind(), IoErrorKind::StorageFull);
    }
    EXPECT_EQ(read_text(target), after_rename ? "new" : "old");
    EXPECT_FALSE(present(part));
  }
}

// The process stops at any step and the power goes: the final name holds
// the old or the new content, never a part of either, and a part file left
// behind never stands in for it: the next write simply replaces it.
TEST_F(AtomicWrite, StopAtAnyStepLeavesOldOrNewNeverHalf) {
  const std::string old_content(5000, 'o');
  const std::string new_content(7000, 'n');
  FaultFileSystem probe;
  ASSERT_TRUE(write_file_atomically(folder / "probe", new_content, probe));
  const int total = static_cast<int>(probe.steps().size());
  for (bool had_old : {true, false}) {
    for (int stop = 1; stop <= total + 1; ++stop) {
      SCOPED_TRACE("stop at step " + std::to_string(stop) + (had_old ? " over old" : " new file"));
      std::filesystem::remove(target);
      std::filesystem::remove(part);
      if (had_old) write_text(target, old_content);
      FaultFileSystem fs;
      fs.stop_at(stop);
      const bool ok = write_file_atomically(target, new_content, fs).ok();
      fs.lose_unsynced_data();

      if (present(target)) {
        const std::string now = read_text(target);
        EXPECT_TRUE(now == old_content || now == new_content) << now.size() << " bytes";
        // The new content is durable only once the folder flush, the last
        // step, returned.
        EXPECT_EQ(now == new_content, stop > total);
      } else {
        EXPECT_FALSE(had_old);
        EXPECT_LE(stop, total);
      }
      // A failed folder flush is only logged, so a stop at that last step
      // still reports success.
      EXPECT_EQ(ok, stop >= total);

      ASSERT_TRUE(write_file_atomically(target, "after restart", fs));
      EXPECT_EQ(read_text(target), "after restart");
      EXPECT_FALSE(present(part));
    }
  }
}

TEST_F(AtomicWrite, FailedRenameRemovesPartAndReportsIt) {
  std::filesystem::create_directory(target);  // the final path is a folder
  const IoStatus written = write_file_atomically(target, "new");
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), IoErrorKind::IsADirectory);
  EXPECT_FALSE(present(part));
}

TEST_F(AtomicWrite, CreateFreshFileReplacesAndReportsOtherRemovalFailures) {
  write_text(target, "old content");
  auto fresh = create_fresh_file(target);
  ASSERT_TRUE(fresh);
  ASSERT_TRUE((*fresh)->append("x"));
  ASSERT_TRUE((*fresh)->close());
  EXPECT_EQ(read_text(target), "x");

  auto missing = create_fresh_file(folder / "missing");  // nothing to remove: fine
  EXPECT_TRUE(missing);

  std::filesystem::create_directory(folder / "a-folder");
  auto on_folder = create_fresh_file(folder / "a-folder");
  ASSERT_FALSE(on_folder);
  EXPECT_EQ(on_folder.error().kind(), IoErrorKind::IsADirectory);
}

TEST(SyncFolder, FailureOnlyLogsItsKind) {
  TempFolder folder;
  struct Case {
    std::filesystem::path path;
    int injected;  // 0: none
    const char* line_end;
  } cases[] = {
      {folder / "no-such-folder", 0, "WARN folder not flushed: NotFound\n"},
      {folder.path(), EACCES, "WARN folder not flushed: PermissionDenied\n"},
      {folder.path(), 0, nullptr},
  };
  for (const Case& c : cases) {
    FaultFileSystem fs;
    if (c.injected) fs.fail_op(FsOp::FlushFolder, c.injected);
    ::testing::internal::CaptureStderr();
    sync_folder(c.path, fs);
    const std::string logged = ::testing::internal::GetCapturedStderr();
    if (c.line_end == nullptr) {
      EXPECT_EQ(logged, "");
    } else {
      ASSERT_GE(logged.size(), std::string(c.line_end).size());
      EXPECT_EQ(logged.substr(24), std::string(" ") + c.line_end);
    }
  }
}

// A part file's name fits in one name wherever its destination's does,
// and a part file is always one the call made: whatever lies at the usual
// name (a link of a chain to the office's data, a file left behind) stays
// as it was, and a fresh name is taken.
TEST(PartFile, FitsInOneNameAndNeverTouchesWhatLiesThere) {
  EXPECT_EQ(fitting_part_name("support", ".zip.part"), "support.zip.part");
  const std::string longest(255 - 9, 'a');
  EXPECT_EQ(fitting_part_name(longest, ".zip.part"), longest + ".zip.part");
  const std::string arabic = [] {
    std::string text;
    while (text.size() < 250) text += "\xd8\xb9";  // two bytes a letter
    return text.substr(0, 250) + "x";
  }();
  for (const std::string& stem : {std::string(255, 'b'), std::string(251, 'c'), arabic}) {
    const std::string name = fitting_part_name(stem, ".hestobak.part");
    EXPECT_LE(name.size(), kLongestFileName) << name;
    EXPECT_TRUE(name.ends_with(".hestobak.part"));
    EXPECT_NE(name, fitting_part_name(stem.substr(0, stem.size() - 1) + "z", ".hestobak.part"));
    const std::size_t tilde = name.rfind('~');
    ASSERT_NE(tilde, std::string::npos);
    EXPECT_NE(static_cast<unsigned char>(name[tilde - 1]) & 0xC0, 0xC0u) << "half a character";
  }

  TempFolder folder;
  FaultFileSystem fs;
  std::filesystem::create_directories(folder / "far");
  write_text(folder / "far" / "database", "database");
  std::filesystem::create_symlink(folder / "far" / "database", folder / "s.zip.part");
  auto opened = fs.open_folder(folder.path());
  ASSERT_TRUE(opened);
  auto made = create_part_file(**opened, "s", ".zip.part");
  ASSERT_TRUE(made);
  EXPECT_NE(made->name, "s.zip.part");
  EXPECT_TRUE(made->name.starts_with("s~") && made->name.ends_with(".zip.part")) << made->name;
  EXPECT_EQ(std::filesystem::read_symlink(folder / "s.zip.part"), folder / "far" / "database");
  EXPECT_EQ(read_text(folder / "far" / "database"), "database");
  // Each step through the open folder is one the fault twin can fail.
  fs.fail_op(FsOp::CreateNew, EACCES);
  EXPECT_EQ(create_part_file(**opened, "t", ".zip.part").error().code, EACCES);
  fs.fail_op(FsOp::Rename, EIO);
  EXPECT_EQ((*opened)->replace_file(made->name, "s.zip").error().code, EIO);
  fs.fail_op(FsOp::FlushFolder, EIO);
  EXPECT_EQ((*opened)->flush().error().code, EIO);
  fs.fail_op(FsOp::RemoveFile, EIO);
  EXPECT_EQ((*opened)->remove_file(made->name).error().code, EIO);
  EXPECT_TRUE((*opened)->replace_file(made->name, "s.zip"));
  fs.fail_open_folder(folder.path(), EACCES);
  EXPECT_EQ(fs.open_folder(folder.path()).error().code, EACCES);
}

// A save knows its destination's part files, first and fresh names alike,
// short and cut to fit, and no other destination's.
TEST(PartFile, TheNamesOfADestinationsPartFilesAreKnown) {
  TempFolder folder;
  auto opened = real_file_system().open_folder(folder.path());
  ASSERT_TRUE(opened);
  const std::string arabic = [] {
    std::string text;
    while (text.size() < 250) text += "\xd8\xb9";
    return text;
  }();
  for (const std::string& stem : {std::string("photo.png"), arabic, std::string(255, 'b')}) {
    SCOPED_TRACE(stem.size());
    auto first = create_part_file(**opened, stem, ".hesto-part");
    auto fresh = create_part_file(**opened, stem, ".hesto-part");
    ASSERT_TRUE(first && fresh);
    EXPECT_NE(first->name, fresh->name);
    EXPECT_TRUE(is_part_file_name(first->name, stem, ".hesto-part"));
    EXPECT_TRUE(is_part_file_name(fresh->name, stem, ".hesto-part"));
    EXPECT_FALSE(is_part_file_name(first->name, stem, ".zip.part"));
    EXPECT_FALSE(is_part_file_name(first->name, "x" + stem, ".hesto-part"));
    EXPECT_FALSE(is_part_file_name(stem, stem, ".hesto-part"));
  }
  EXPECT_FALSE(is_part_file_name("photo.png~0123abcz.hesto-part", "photo.png", ".hesto-part"));
  EXPECT_FALSE(is_part_file_name("photo.png~0123abc.hesto-part", "photo.png", ".hesto-part"));
  EXPECT_FALSE(is_part_file_name("other.png.hesto-part", "photo.png", ".hesto-part"));
}

}  // namespace
}  // namespace hesto
