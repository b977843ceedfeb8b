#include "files/path_inside.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/fault_file_system.h"
#include "testing/temp_folder.h"

namespace hesto {
namespace {

namespace fs = std::filesystem;
using testing::FaultFileSystem;
using testing::TempFolder;

TEST(FolderLiesWithin, JudgesTheFolderItselfWhateverPathReachesIt) {
  TempFolder root;
  const fs::path data = root.path() / "data";
  const fs::path other = root.path() / "other";
  fs::create_directories(data / "backups");
  fs::create_directories(data / "logs");
  fs::create_directories(other / "made");
  fs::create_directories(root.path() / "data-2");
  fs::create_directories(root.path() / "mnt");
  std::ofstream(data / "hesto.sqlite") << "db";
  fs::create_directory_symlink(data, other / "to-data");
  fs::create_directory_symlink(data / "backups", other / "to-backups");
  fs::create_directory_symlink(other, data / "outward");
  // A second path of the data folder, as a bind mount would make it: its
  // text shares nothing with the data folder's.
  FaultFileSystem files;
  files.mount_twin(root.path() / "mnt", data);

  struct Case {
    fs::path folder;
    bool inside;
  } cases[] = {
      {data, true},
      {data / "", true},
      {data / "backups", true},
      {data / "backups" / "..", true},
      {other / ".." / "data", true},
      {other / "to-data", true},
      {other / "to-backups", true},
      {other / "to-data" / "logs", true},
      {other / "made" / ".." / "to-data", true},
      {root.path() / "mnt", true},
      {root.path() / "mnt" / "backups", true},
      {other, false},
      {data / "outward", false},                      // a link inside, pointing out: the folder is outside
      {root.path() / "data-2", false},               // a name that merely starts alike
      {data / ".." / "other", false},
      {other / "to-data" / "..", false},             // ".." after a link climbs from where the link points
      {other / "to-backups" / ".." / "..", false},
  };
  for (const Case& c : cases) {
    IoResult<bool> inside = folder_lies_within(files, c.folder, data);
    ASSERT_TRUE(inside.ok()) << c.folder << ": " << inside.error().kind_name();
    EXPECT_EQ(*inside, c.inside) << c.folder;
  }
  // The twin guards the data folder as well as the data folder guards it.
  EXPECT_TRUE(*folder_lies_within(files, data / "logs", root.path() / "mnt"));

  IoResult<bool> missing = folder_lies_within(files, other / "not-yet" / ".." / "to-data", data);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
  EXPECT_FALSE(folder_lies_within(files, data / "hesto.sqlite", data).ok());  // a file is no folder
  EXPECT_FALSE(folder_lies_within(files, other, root.path() / "gone").ok());
}

TEST(SamePlace, ComparesWhatThePathsReach) {
  TempFolder root;
  fs::create_directories(root.path() / "a");
  fs::create_directories(root.path() / "b");
  fs::create_directory_symlink(root.path() / "a", root.path() / "to-a");
  FaultFileSystem files;
  files.mount_twin(root.path() / "twin", root.path() / "a");
  EXPECT_TRUE(same_place(files, root.path() / "a", root.path() / "to-a"));
  EXPECT_TRUE(same_place(files, root.path() / "b" / ".." / "a", root.path() / "twin"));
  EXPECT_FALSE(same_place(files, root.path() / "a", root.path() / "b"));
  EXPECT_FALSE(same_place(files, root.path() / "a", root.path() / "missing"));
}

}  // namespace
}  // namespace hesto
