#include "files/open_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <string>

#include "files/file_system.h"
#include "testing/fault_file_system.h"
#include "testing/temp_folder.h"

namespace hesto {
namespace {

namespace fs = std::filesystem;
using testing::FaultFileSystem;
using testing::TempFolder;

// Writes a fresh part file "p" holding `text` through the folder.
void write_part(OpenFolder& folder, const std::string& text) {
  auto part = folder.create_new("p");
  ASSERT_TRUE(part) << part.error().describe();
  ASSERT_TRUE((*part)->append(text));
  ASSERT_TRUE((*part)->close());
}

// A folder held open: what is done through it happens in the folder
// opened, even after its path was swapped for a link elsewhere; nothing at a
// name is followed or removed by a creation, and a link, a folder or
// anything but a regular file at the destination of a move is never
// replaced.
TEST(OpenFolder, StaysWithTheFolderItOpenedAndNeverReplacesALink) {
  TempFolder root;
  FileSystem& fs = real_file_system();
  const fs::path chosen = root / "chosen";
  const fs::path data = root / "data";
  fs::create_directories(chosen);
  fs::create_directories(data);
  testing::write_text(data / "hesto.sqlite", "database");
  auto opened = fs.open_folder(chosen);
  ASSERT_TRUE(opened);
  OpenFolder& folder = **opened;
  const auto lineage_before = folder.lineage();
  ASSERT_TRUE(lineage_before);
  // The chosen folder is swapped for a link to the data.
  fs::rename(chosen, root / "moved");
  fs::create_directory_symlink(data, chosen);
  EXPECT_EQ(*folder.lineage(), *lineage_before);
  EXPECT_EQ(folder.entry_status("hesto.sqlite").error().kind(), IoErrorKind::NotFound);

  fs::create_symlink(data / "hesto.sqlite", root / "moved" / "link");
  fs::create_directories(root / "moved" / "folder");
  testing::write_text(root / "moved" / "plain", "old");
  EXPECT_EQ(folder.create_new("link").error().kind(), IoErrorKind::AlreadyExists);
  struct Case {
    const char* to;
    int error;  // 0: moved
  } cases[] = {{"link", ELOOP}, {"folder", EISDIR}, {"plain", 0}, {"new", 0}, {"hesto.sqlite", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.to);
    auto part = folder.create_new("x.part");
    ASSERT_TRUE(part);
    ASSERT_TRUE((*part)->append(c.to));
    ASSERT_TRUE((*part)->close());
    IoStatus moved = folder.replace_file("x.part", c.to);
    if (c.error == 0) {
      ASSERT_TRUE(moved) << moved.error().describe();
      EXPECT_EQ(testing::read_text(root / "moved" / c.to), c.to);
    } else {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().code, c.error);
      ASSERT_TRUE(folder.remove_file("x.part"));
    }
  }
  EXPECT_EQ(fs::read_symlink(root / "moved" / "link"), data / "hesto.sqlite");
  EXPECT_TRUE(fs::is_directory(root / "moved" / "folder"));
  EXPECT_EQ(testing::read_text(data / "hesto.sqlite"), "database");
  EXPECT_TRUE(folder.flush());
  for (const char* bad : {"", ".", "..", "a/b"}) EXPECT_EQ(folder.create_new(bad).error().code, EINVAL) << bad;
  EXPECT_EQ(fs.open_folder(data / "hesto.sqlite").error().kind(), IoErrorKind::NotADirectory);
}

// ntfs-3g (how a USB stick of Windows is mounted), NFS and a FUSE mount
// without rename2 answer EINVAL to every rename flag, a kernel or a sandbox
// without renameat2 ENOSYS: a move there looks at the target and renames
// plainly, under a new name as over an old file, and still never replaces
// a link or a folder it sees. Any other answer (EXDEV, which a move within
// one folder never meets for want of flags) fails the move, which then
// renames nothing.
TEST(OpenFolder, OnAFileSystemWithoutRenameFlagsAMoveLooksAndRenames) {
  for (const int answer : {EINVAL, ENOSYS, ENOTSUP, EXDEV, EPERM}) {
    SCOPED_TRACE(answer);
    const bool plain = answer != EXDEV && answer != EPERM;
    TempFolder root;
    fs::create_directories(root / "folder");
    testing::write_text(root / "secret", "secret");
    fs::create_symlink(root / "secret", root / "link");
    testing::write_text(root / "old", "old");
    FaultFileSystem files;
    files.refuse_rename_flags = true;
    files.rename_flags_error = answer;
    auto opened = files.open_folder(root.path());
    ASSERT_TRUE(opened);
    OpenFolder& folder = **opened;
    struct Case {
      const char* to;
      int error;  // 0: moved
    } cases[] = {{"new", 0}, {"old", 0}, {"link", ELOOP}, {"folder", EISDIR}};
    for (const Case& c : cases) {
      SCOPED_TRACE(c.to);
      write_part(folder, c.to);
      IoStatus moved = folder.replace_file("p", c.to);
      if (!plain) {
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().code, answer);
        EXPECT_EQ(testing::read_text(root / "p"), c.to);
        ASSERT_TRUE(folder.remove_file("p"));
      } else if (c.error == 0) {
        ASSERT_TRUE(moved) << moved.error().describe();
        EXPECT_EQ(testing::read_text(root / c.to), c.to);
        EXPECT_FALSE(fs::exists(root / "p"));
      } else {
        ASSERT_FALSE(moved);
        EXPECT_EQ(moved.error().code, c.error);
        ASSERT_TRUE(folder.remove_file("p"));
      }
    }
    EXPECT_EQ(fs::exists(root / "new"), plain);
    EXPECT_EQ(fs::read_symlink(root / "link"), root / "secret");
    EXPECT_EQ(testing::read_text(root / "secret"), "secret");
    EXPECT_TRUE(fs::is_directory(root / "folder"));
  }
}

// A link put at the target between the look and the swap comes out at the
// part file's name and is put back with a second swap. Each call of that
// move failing in turn (and none): the link is never removed, the writer's
// own file is the only one a removal takes (remove_own_file, by the
// identity of the open part file), and after a put-back that failed the
// link stays at the part file's name.
TEST(OpenFolder, AMoveThatFailsAtAnyCallKeepsALinkPutAtTheTarget) {
  for (int failing = 1; failing <= 6; ++failing) {
    SCOPED_TRACE(failing);
    TempFolder root;
    fs::create_directories(root / "chosen");
    testing::write_text(root / "secret", "secret");
    testing::write_text(root / "chosen" / "t", "old");
    FaultFileSystem files;
    files.fail_move_call(failing);
    bool raced = false;
    files.before_move_call = [&](const FaultFileSystem::MoveCall& call) {
      if (call.kind == FaultFileSystem::MoveCall::Rename && call.mode == RenameMode::Exchange && !raced) {
        raced = true;
        fs::remove(root / "chosen" / "t");
        fs::create_symlink(root / "secret", root / "chosen" / "t");
      }
    };
    auto opened = files.open_folder(root / "chosen");
    ASSERT_TRUE(opened);
    OpenFolder& folder = **opened;
    auto part = folder.create_new("p");
    ASSERT_TRUE(part);
    ASSERT_TRUE((*part)->append("new"));
    const IoResult<FileIdentity> own = (*part)->identity();
    ASSERT_TRUE(own);
    ASSERT_TRUE((*part)->close());
    EXPECT_FALSE(folder.replace_file("p", "t"));
    (void)remove_own_file(folder, "p", *own);

    int links = 0;
    for (const auto& entry : fs::directory_iterator(root / "chosen")) {
      if (fs::is_symlink(entry.symlink_status())) {
        ++links;
        EXPECT_EQ(fs::read_symlink(entry.path()), root / "secret") << entry.path();
      } else if (raced) {
        EXPECT_EQ(testing::read_text(entry.path()), "new") << entry.path();
      }
    }
    EXPECT_EQ(links, raced ? 1 : 0);
    EXPECT_EQ(testing::read_text(root / "secret"), "secret");
    if (!raced) {
      EXPECT_EQ(testing::read_text(root / "chosen" / "t"), "old");
    }
  }
}

// The writer's removal takes only its own file: a link, another file or a
// folder at the name stays (EEXIST), and a missing name is NotFound.
TEST(OpenFolder, RemoveOwnFileTakesOnlyTheFileOfThatIdentity) {
  TempFolder root;
  testing::write_text(root / "secret", "secret");
  auto opened = real_file_system().open_folder(root.path());
  ASSERT_TRUE(opened);
  OpenFolder& folder = **opened;
  auto part = folder.create_new("p");
  ASSERT_TRUE(part);
  const FileIdentity own = *(*part)->identity();
  ASSERT_TRUE((*part)->close());
  fs::rename(root / "p", root / "mine");
  fs::create_symlink(root / "secret", root / "p");
  EXPECT_EQ(remove_own_file(folder, "p", own).error().code, EEXIST);
  fs::remove(root / "p");
  testing::write_text(root / "p", "another");
  EXPECT_EQ(remove_own_file(folder, "p", own).error().code, EEXIST);
  fs::remove(root / "p");
  EXPECT_EQ(remove_own_file(folder, "p", own).error().kind(), IoErrorKind::NotFound);
  fs::rename(root / "mine", root / "p");
  EXPECT_TRUE(remove_own_file(folder, "p", own));
  EXPECT_FALSE(fs::exists(root / "p"));
  EXPECT_EQ(testing::read_text(root / "secret"), "secret");
}

// The folder's own lock is one for every descriptor of the folder: a second
// holder waits for it, up to its wait, and takes it once the first let go;
// through the fault twin alike.
TEST(OpenFolder, ItsLockIsHeldByOneDescriptorAtATime) {
  TempFolder root;
  FaultFileSystem faults;
  for (FileSystem* fs : {&real_file_system(), static_cast<FileSystem*>(&faults)}) {
    auto first = fs->open_folder(root.path());
    auto second = fs->open_folder(root.path());
    ASSERT_TRUE(first && second);
    ASSERT_TRUE((*first)->lock(std::chrono::milliseconds(0)));
    IoStatus waited = (*second)->lock(std::chrono::milliseconds(30));
    ASSERT_FALSE(waited);
    EXPECT_EQ(waited.error().code, EWOULDBLOCK);
    first.value().reset();
    EXPECT_TRUE((*second)->lock(std::chrono::milliseconds(0)));
  }
}

// Whether a file of the folder is locked is told without following a link,
// waiting on a pipe or making the file; only a regular file is looked at.
TEST(OpenFolder, TellsWhetherAFileOfItIsLocked) {
  TempFolder root;
  FileSystem& fs = real_file_system();
  auto folder = fs.open_folder(root.path());
  ASSERT_TRUE(folder);
  EXPECT_EQ((*folder)->entry_locked("lock").error().kind(), IoErrorKind::NotFound);
  EXPECT_FALSE(fs::exists(root / "lock"));
  auto writer = fs.create_new(root / "lock");
  ASSERT_TRUE(writer);
  EXPECT_FALSE((*folder)->entry_locked("lock").value());
  ASSERT_TRUE((*writer)->lock());
  EXPECT_TRUE((*folder)->entry_locked("lock").value());
  // The look let nothing of its own stay: the holder's lock is all there is.
  ASSERT_TRUE((*writer)->close());
  EXPECT_FALSE((*folder)->entry_locked("lock").value());
  fs::create_symlink(root / "lock", root / "link");
  ASSERT_EQ(::mkfifo((root / "pipe").c_str(), 0600), 0);
  for (const char* other : {"link", "pipe"}) {
    SCOPED_TRACE(other);
    IoResult<bool> looked = (*folder)->entry_locked(other);
    ASSERT_FALSE(looked);
    EXPECT_EQ(looked.error().kind(), IoErrorKind::InvalidInput);
  }
}

}  // namespace
}  // namespace hesto
