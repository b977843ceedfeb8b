#include <gtest/gtest.h>

#include <cerrno>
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

// ntfs-3g (how a USB stick of Windows is mounted), NFS and a FUSE mount
// without rename2 answer EINVAL to every rename flag: a move there looks at
// the target and renames plainly, under a new name as over an old file,
// and still never replaces a link or a folder it sees.
TEST(OpenFolder, OnAFileSystemWithoutRenameFlagsAMoveLooksAndRenames) {
  TempFolder root;
  fs::create_directories(root / "folder");
  testing::write_text(root / "secret", "secret");
  fs::create_symlink(root / "secret", root / "link");
  testing::write_text(root / "old", "old");
  FaultFileSystem files;
  files.refuse_rename_flags = true;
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
    if (c.error == 0) {
      ASSERT_TRUE(moved) << moved.error().describe();
      EXPECT_EQ(testing::read_text(root / c.to), c.to);
      EXPECT_FALSE(fs::exists(root / "p"));
    } else {
      ASSERT_FALSE(moved);
      EXPECT_EQ(moved.error().code, c.error);
      ASSERT_TRUE(folder.remove_file("p"));
    }
  }
  EXPECT_EQ(fs::read_symlink(root / "link"), root / "secret");
  EXPECT_EQ(testing::read_text(root / "secret"), "secret");
  EXPECT_TRUE(fs::is_directory(root / "folder"));
}

}  // namespace
}  // namespace hesto
