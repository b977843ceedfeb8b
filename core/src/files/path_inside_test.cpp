#include "files/path_inside.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "testing/temp_folder.h"

namespace hesto {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

TEST(ResolvesInside, SeesThroughLinksAndDotDot) {
  TempFolder root;
  const fs::path data = root.path() / "data";
  const fs::path other = root.path() / "other";
  fs::create_directories(data / "backups");
  fs::create_directories(other);
  std::ofstream(data / "hesto.sqlite") << "db";
  fs::create_directory_symlink(data, other / "to-data");
  fs::create_directory_symlink(data / "backups", other / "to-backups");
  fs::create_symlink(data / "hesto.sqlite", other / "db-link");
  fs::create_symlink(other / "support.zip", data / "outward-link");

  struct Case {
    fs::path path;
    bool inside;
  } cases[] = {
      {data / "hesto.sqlite", true},
      {data, true},
      {data / "", true},
      {data / "not-yet" / "deeper" / "x.zip", true},
      {data / "backups" / ".." / "hesto.sqlite", true},
      {other / ".." / "data" / "hesto.sqlite", true},
      {other / "to-data" / "hesto.sqlite", true},
      {other / "to-backups" / "auto-1.hestobak", true},
      {other / "to-data" / "missing" / ".." / "logs" / "hesto.log", true},
      {other / "db-link", true},              // a rename would replace the link, but it names the database
      {data / "outward-link", true},          // a link inside, pointing out: replacing it touches the folder
      {other / "support.zip", false},
      {other, false},
      {root.path() / "data-2" / "hesto.sqlite", false},  // a name that merely starts alike
      {data / ".." / "other" / "x.zip", false},
      {other / "to-data" / ".." / "x.zip", false},  // ".." after a link climbs from where the link points
  };
  for (const Case& c : cases) {
    EXPECT_EQ(resolves_inside(c.path, data), c.inside) << c.path;
  }
  EXPECT_FALSE(resolves_inside(fs::path(), data));
}

}  // namespace
}  // namespace hesto
