#include "files/path_inside.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "testing/fault_file_system.h"
#include "testing/store_scratch.h"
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

// The office's data may lie beyond the data folder: its photos moved to a
// second disk behind a link, any of its folders mounted a second time. Each
// is guarded by what it is, however the path reaches it.
TEST(GuardedFolders, HoldEveryFolderOfTheDataWhereverItLies) {
  TempFolder root;
  const fs::path data = root.path() / "data";
  const fs::path disk2 = root.path() / "disk2";
  for (const char* sub : {"backups", "logs", "staging", "cache/thumbs/p1/deeper", "webview/data"}) {
    fs::create_directories(data / sub);
  }
  fs::create_directories(root.path() / "aside");
  fs::create_directory_symlink(root.path() / "aside", data / "cache" / "thumbs" / "p1" / "aside");
  fs::create_directories(disk2 / "media" / "sub");
  fs::create_directories(disk2 / "elsewhere");
  fs::create_directories(root.path() / "other-place" / "inner");
  fs::create_directories(root.path() / "free");
  fs::create_directories(root.path() / "data-2");
  std::ofstream(data / "hesto.sqlite") << "db";
  std::ofstream(disk2 / "media" / "photo") << "photo";
  fs::create_directory_symlink(disk2 / "media", data / "media");
  fs::create_directory_symlink(root.path() / "other-place", data / "outward");
  fs::create_directory_symlink(data, data / "loop");                 // leads back: walked once
  fs::create_directory_symlink(data, disk2 / "media" / "back");      // the same, from beyond
  fs::create_symlink(root.path() / "free" / "gone", data / "broken");  // leads nowhere
  FaultFileSystem files;
  files.mount_twin(root.path() / "mnt-media", disk2 / "media");
  files.mount_twin(root.path() / "mnt-logs", data / "logs");
  files.mount_twin(root.path() / "mnt-thumb", data / "cache" / "thumbs" / "p1");
  files.mount_twin(root.path() / "mnt-data", data);
  for (const char* twin : {"mnt-media", "mnt-logs", "mnt-thumb", "mnt-data"}) fs::create_directory(root.path() / twin);

  // The thumbnails' item folders are taken by identity, not walked.
  IoResult<GuardedFolders> guarded = gather_guarded_folders(files, data, {data / "cache" / "thumbs"});
  ASSERT_TRUE(guarded.ok()) << guarded.error().kind_name();
  // data, backups, logs, staging, cache, thumbs, p1, webview, its data, the
  // photos and their sub-folder, the place "outward" leads to and its inner.
  EXPECT_EQ(guarded->size(), 13u);
  fs::create_directory(data / "backups" / "made-since");

  struct Case {
    fs::path folder;
    bool held;
  } cases[] = {
      {data, true},
      {data / "backups", true},
      {data / "backups" / "made-since", true},
      {data / "cache" / "thumbs" / "p1", true},
      {data / "cache" / "thumbs" / "p1" / "deeper", true},
      {data / "webview" / "data", true},
      {data / "media", true},
      {disk2 / "media", true},
      {disk2 / "media" / "sub", true},
      {root.path() / "free" / ".." / "disk2" / "media", true},
      {root.path() / "other-place" / "inner", true},
      {root.path() / "mnt-media", true},
      {root.path() / "mnt-media" / "sub", true},
      {root.path() / "mnt-logs", true},
      {root.path() / "mnt-thumb", true},
      {root.path() / "mnt-data" / "staging", true},
      {root.path(), false},
      {disk2, false},
      {disk2 / "elsewhere", false},
      {root.path() / "free", false},
      {root.path() / "data-2", false},
      {data / "media" / ".." / "elsewhere", false},  // ".." after a link climbs from where it leads
      {root.path() / "aside", false},                // a link in a thumbnail folder is never followed
  };
  for (const Case& c : cases) {
    IoResult<bool> held = guarded->holds(files, c.folder);
    ASSERT_TRUE(held.ok()) << c.folder << ": " << held.error().kind_name();
    EXPECT_EQ(*held, c.held) << c.folder;
  }
  // Going up from a second mount never passes the data folder: only the
  // folder's own identity tells.
  EXPECT_FALSE(*folder_lies_within(files, root.path() / "mnt-logs", data));
  EXPECT_FALSE(guarded->holds(files, root.path() / "free" / "missing").ok());
}

// A link to a file puts office data where it leads: the database moved to
// a second disk behind a link keeps its write-ahead log beside it there.
// The folder that holds the file is held itself (a name replaced in it
// could be the file), not what lies beneath it.
TEST(GuardedFolders, HoldTheFolderOfEveryFileALinkLeadsTo) {
  TempFolder root;
  const fs::path data = root.path() / "data";
  const fs::path disk2 = root.path() / "disk2";
  for (const char* sub : {"data/logs", "disk2/db/sub", "disk2/media", "disk2/hop", "disk3/loose", "disk4/end",
                          "disk5/rel", "free"}) {
    fs::create_directories(root.path() / sub);
  }
  std::ofstream(disk2 / "db" / "hesto.sqlite") << "db";
  std::ofstream(root.path() / "disk3" / "loose" / "photo") << "photo";
  std::ofstream(root.path() / "disk4" / "end" / "hesto.log") << "log";
  std::ofstream(root.path() / "disk5" / "rel" / "notes") << "notes";
  fs::create_symlink(disk2 / "db" / "hesto.sqlite", data / "hesto.sqlite");
  fs::create_directory_symlink(disk2 / "media", data / "media");
  // Inside a folder reached through a link.
  fs::create_symlink(root.path() / "disk3" / "loose" / "photo", disk2 / "media" / "photo");
  // A chain: only the end of it holds the file.
  fs::create_symlink(root.path() / "disk4" / "end" / "hesto.log", disk2 / "hop" / "log-link");
  fs::create_symlink(disk2 / "hop" / "log-link", data / "logs" / "hesto.log");
  // Relative to the folder of the link, through "..".
  fs::create_symlink(fs::path("..") / "disk5" / "rel" / "notes", data / "notes");
  fs::create_symlink(root.path() / "free" / "gone", data / "broken");  // leads nowhere
  FaultFileSystem files;
  files.mount_twin(root.path() / "mnt-db", disk2 / "db");

  IoResult<GuardedFolders> guarded = gather_guarded_folders(files, data);
  ASSERT_TRUE(guarded.ok()) << guarded.error().kind_name();
  struct Case {
    fs::path folder;
    bool held;
  } cases[] = {
      {data, true},
      {disk2 / "db", true},
      {disk2 / "media" / ".." / "db", true},
      {root.path() / "mnt-db", true},
      {root.path() / "disk3" / "loose", true},
      {root.path() / "disk4" / "end", true},
      {root.path() / "disk5" / "rel", true},
      {disk2 / "db" / "sub", false},  // beneath the database's folder, no office data
      {disk2, false},
      {disk2 / "hop", false},  // holds a link on the way, not the file: that link alone is guarded (below)
      {root.path() / "disk3", false},
      {root.path() / "free", false},
      {root.path(), false},
  };
  for (const Case& c : cases) {
    IoResult<bool> held = guarded->holds(files, c.folder);
    ASSERT_TRUE(held.ok()) << c.folder << ": " << held.error().kind_name();
    EXPECT_EQ(*held, c.held) << c.folder;
  }
  // One of the folders that hold office data, as the support file asks of a chosen folder.
  EXPECT_TRUE(guarded->contains(files.status(root.path() / "disk4" / "end")->identity));
}

// A link on the way to the office's data is office data: the database moved
// to a second disk and reached through a shortcut in the home folder dies
// with the shortcut. A name is refused when it is such a link, or when it
// leads through any number of links to a file or folder of the data; the
// other names beside the shortcut stay free.
TEST(GuardedFolders, HoldEveryLinkOnTheWayToTheData) {
  TempFolder root;
  const fs::path data = root.path() / "data";
  const fs::path home = root.path() / "home";
  const fs::path disk2 = root.path() / "disk2";
  for (const fs::path& folder : {data / "logs", home / "docs", disk2 / "db", disk2 / "media", disk2 / "hop"}) {
    fs::create_directories(folder);
  }
  std::ofstream(disk2 / "db" / "hesto.sqlite") << "db";
  std::ofstream(home / "letter.txt") << "letter";
  fs::create_symlink(disk2 / "db" / "hesto.sqlite", home / "db-shortcut");
  fs::create_symlink(home / "db-shortcut", data / "hesto.sqlite");
  // A relative chain to the photos: data/media -> ../home/media-shortcut -> ../disk2/hop/media -> /disk2/media.
  fs::create_directory_symlink(disk2 / "media", disk2 / "hop" / "media");
  fs::create_symlink(fs::path("..") / "disk2" / "hop" / "media", home / "media-shortcut");
  fs::create_symlink(fs::path("..") / "home" / "media-shortcut", data / "media");
  // Links of the user's own, not in any chain from the data.
  fs::create_symlink(home / "db-shortcut", home / "docs" / "mine");
  fs::create_symlink(data / "logs", home / "to-logs");
  fs::create_symlink(home / "letter.txt", home / "to-letter");
  fs::create_symlink(home / "loop-b", home / "loop-a");
  fs::create_symlink(home / "loop-a", home / "loop-b");
  fs::create_symlink(home / "gone", home / "dangling");
  FaultFileSystem files;

  IoResult<GuardedFolders> guarded = gather_guarded_folders(files, data);
  ASSERT_TRUE(guarded.ok()) << guarded.error().kind_name();
  struct Case {
    fs::path name;
    bool held;
  } cases[] = {
      {home / "db-shortcut", true},
      {home / "media-shortcut", true},
      {disk2 / "hop" / "media", true},
      {home / "docs" / ".." / "db-shortcut", true},
      {home / "docs" / "mine", true},     // the user's own link, leading on through the chain
      {home / "to-logs", true},           // leads to a folder of the data
      {disk2 / "db" / "hesto.sqlite", true},
      {disk2 / "db" / "new.zip", true},
      {data / "hesto.sqlite", true},
      {home / "support.zip", false},       // beside the shortcut, a name of its own
      {home / "letter.txt", false},
      {home / "to-letter", false},
      {disk2 / "hop" / "other", false},
      {home / "loop-a", false},            // leads nowhere
      {home / "dangling", false},
      {home, false},
  };
  for (const Case& c : cases) {
    IoResult<bool> held = guarded->holds_name(files, c.name);
    ASSERT_TRUE(held.ok()) << c.name << ": " << held.error().kind_name();
    EXPECT_EQ(*held, c.held) << c.name;
  }
  EXPECT_FALSE(*guarded->holds(files, home));
  EXPECT_EQ(guarded->holds_name(files, home / "missing" / "x.zip").error().kind(), IoErrorKind::NotFound);
}

// A link in the middle of the way is met like a last one: the photos
// reached as ~/Pictures/hesto-media with ~/Pictures a link to a second
// disk, the data folder itself under ~/.local/share, a link to a second
// disk. Replacing either link cuts the office off from its data, so each is
// held, whatever text names it, and so is a middle link in a folder an
// update would remove; a name beside them is not.
TEST(GuardedFolders, HoldEveryLinkInTheMiddleOfTheWay) {
  TempFolder root;
  const fs::path home = root.path() / "home";
  const fs::path disk2 = root.path() / "disk2";
  const fs::path program = root.path() / "program";
  for (const fs::path& folder : {home, disk2 / "pics" / "hesto-media", disk2 / "share" / "hesto" / "logs",
                                 disk2 / "lib" / "photos", program}) {
    fs::create_directories(folder);
  }
  fs::create_directory_symlink(disk2 / "pics", home / "Pictures");
  fs::create_directories(home / ".local");
  fs::create_directory_symlink(disk2 / "share", home / ".local" / "share");
  const fs::path data = home / ".local" / "share" / "hesto";
  fs::create_directory_symlink(home / "Pictures" / "hesto-media", data / "media");
  // A middle link inside a link's text, relative, where ".." goes up from
  // where a link led: data/logs/photos -> ../../../../program/lib/photos,
  // data/logs being <root>/disk2/share/hesto/logs; program/lib -> disk2/lib.
  fs::create_directory_symlink(disk2 / "lib", program / "lib");
  fs::create_directory_symlink(fs::path("../../../../program/lib/photos"), data / "logs" / "photos");
  FaultFileSystem files;

  IoResult<GuardedFolders> guarded = gather_office_folders(files, data);
  ASSERT_TRUE(guarded.ok()) << guarded.error().kind_name();
  struct Case {
    fs::path name;
    bool held;
  } cases[] = {
      {home / "Pictures", true},
      {home / ".local" / "share", true},
      {home / "docs" / ".." / "Pictures", true},
      {program / "lib", true},
      {home / "support.zip", false},
      {home / ".local" / "other", false},
  };
  for (const Case& c : cases) {
    fs::create_directories(home / "docs");
    IoResult<bool> held = guarded->holds_name(files, c.name);
    ASSERT_TRUE(held.ok()) << c.name << ": " << held.error().kind_name();
    EXPECT_EQ(*held, c.held) << c.name;
  }
  IoResult<std::optional<fs::path>> found = guarded->first_held_within(files, program);
  ASSERT_TRUE(found.ok());
  EXPECT_EQ(*found, std::optional<fs::path>(program / "lib"));
}

// What an update would remove with the old program folder: a folder of the
// data there (reached from the data folder by a link, or a second mount of
// one) or a link of a chain, found without following any link of the
// program's own.
TEST(GuardedFolders, FindTheOfficeDataInAFolderToBeRemoved) {
  TempFolder root;
  const fs::path data = root.path() / "data";
  const fs::path program = root.path() / "program";
  for (const fs::path& folder : {data / "logs", program / "share", program / "photos" / "sub", program / "db",
                                 root.path() / "disk2" / "db", root.path() / "free"}) {
    fs::create_directories(folder);
  }
  std::ofstream(root.path() / "disk2" / "db" / "hesto.sqlite") << "db";
  std::ofstream(program / "db" / "hesto.sqlite") << "db";
  fs::create_directory_symlink(data, program / "to-data");  // the program's own link: not followed
  FaultFileSystem files;
  const auto first = [&]() -> std::optional<fs::path> {
    IoResult<GuardedFolders> guarded = gather_guarded_folders(files, data);
    EXPECT_TRUE(guarded.ok());
    IoResult<std::optional<fs::path>> found = guarded->first_held_within(files, program);
    EXPECT_TRUE(found.ok());
    return found.ok() ? *found : std::optional<fs::path>(program / "?");
  };
  EXPECT_EQ(first(), std::nullopt);

  fs::create_directory_symlink(program / "photos", data / "media");
  EXPECT_EQ(first(), program / "photos");
  fs::remove(data / "media");
  fs::create_symlink(program / "db" / "hesto.sqlite", data / "hesto.sqlite");
  EXPECT_EQ(first(), program / "db");
  fs::remove(data / "hesto.sqlite");
  fs::create_symlink(root.path() / "disk2" / "db" / "hesto.sqlite", program / "share" / "db-link");
  fs::create_symlink(program / "share" / "db-link", data / "hesto.sqlite");
  EXPECT_EQ(first(), program / "share" / "db-link");
  fs::remove(data / "hesto.sqlite");
  files.mount_twin(program / "share" / "logs", data / "logs");
  fs::create_directory(program / "share" / "logs");
  EXPECT_EQ(first(), program / "share" / "logs");
}

TEST(GuardedFolders, GatheringFailsWhenItCannotTellWhatIsGuarded) {
  TempFolder root;
  const fs::path data = root.path() / "data";
  for (const char* sub : {"a/1", "a/2", "b/1", "b/2"}) fs::create_directories(data / sub);
  std::ofstream(root.path() / "file") << "x";
  FaultFileSystem files;
  ASSERT_TRUE(gather_guarded_folders(files, data, {}, 7).ok());
  IoResult<GuardedFolders> too_many = gather_guarded_folders(files, data, {}, 6);
  ASSERT_FALSE(too_many.ok());
  EXPECT_EQ(too_many.error().code, E2BIG);
  EXPECT_EQ(gather_guarded_folders(files, root.path() / "missing").error().kind(), IoErrorKind::NotFound);
  EXPECT_EQ(gather_guarded_folders(files, root.path() / "file").error().kind(), IoErrorKind::NotADirectory);
  files.cut_folder_listing(data, 1, EIO);  // the data folder's own listing breaks off part way
  EXPECT_EQ(gather_guarded_folders(files, data).error().code, EIO);
}

// A folder the walk meets that turns unreadable, whatever the kernel
// answers (a /proc/<pid>/net whose process ended gives EINVAL, a disk
// EIO), or that vanishes, holds nothing the program keeps: it is passed
// over, with what was read of it, and the save goes on.
TEST(GuardedFolders, AFolderThatTurnsUnreadableDuringTheWalkIsPassedOver) {
  TempFolder root;
  const fs::path data = root.path() / "data";
  const fs::path far = root.path() / "far";
  for (const fs::path& folder : {data / "logs", far / "a" / "inner", far / "b"}) fs::create_directories(folder);
  fs::create_directory_symlink(far, data / "everything");
  for (const int error : {EINVAL, EIO, ENOENT, ENOTDIR}) {
    SCOPED_TRACE(error);
    for (const std::size_t keep : {std::size_t{0}, std::size_t{1}}) {
      FaultFileSystem files;
      files.cut_folder_listing(data / "everything" / "a", keep, error);
      IoResult<GuardedFolders> guarded = gather_guarded_folders(files, data);
      ASSERT_TRUE(guarded.ok()) << guarded.error().kind_name();
      EXPECT_TRUE(*guarded->holds(files, far / "b"));
      EXPECT_TRUE(*guarded->holds(files, far / "a" / "inner"));
    }
  }
}

// A listing a denial breaks off part way (the kernel's /proc/1/map_files,
// reached through a link to "/") is taken like a folder that cannot be
// opened: what was read is walked, the rest is no office data.
TEST(GuardedFolders, AListingBrokenOffByADenialIsPassedOver) {
  TempFolder root;
  const fs::path data = root.path() / "data";
  const fs::path far = root.path() / "far";
  for (const fs::path& folder : {data / "logs", far / "a" / "inner", far / "b", far / "c"}) fs::create_directories(folder);
  fs::create_directory_symlink(far, data / "everything");
  FaultFileSystem files;
  files.cut_folder_listing(data / "everything", 1, EACCES);  // "a" is read, then the denial

  IoResult<GuardedFolders> guarded = gather_guarded_folders(files, data);
  ASSERT_TRUE(guarded.ok()) << guarded.error().kind_name();
  EXPECT_TRUE(*guarded->holds(files, far));
  EXPECT_TRUE(*guarded->holds(files, far / "a" / "inner"));
  EXPECT_TRUE(*guarded->holds(files, far / "c"));  // beneath a held folder, listed or not
}

// A folder of the data's own tree that cannot be listed (the photos'
// folder at mode 0311, enterable but not listable) may hold a photo that
// is a link to a file on a second disk: that file's folder would go
// unguarded and a save there would replace the photo. So the gathering
// fails and names the folder, however the listing fails, whole or part
// way; only a folder removed meanwhile is passed over, and a folder reached
// through a link still is (a link to "/" meets /proc's own).
TEST(GuardedFolders, AFolderOfTheDataThatCannotBeListedStopsTheGathering) {
  TempFolder root;
  const fs::path data = root.path() / "data";
  const fs::path disk2 = root.path() / "disk2";
  for (const fs::path& folder : {data / "media" / "sub", disk2 / "photos", root.path() / "far"}) {
    fs::create_directories(folder);
  }
  std::ofstream(disk2 / "photos" / "p1") << "photo";
  fs::create_symlink(disk2 / "photos" / "p1", data / "media" / "p1");
  fs::create_directory_symlink(root.path() / "far", data / "everything");
  struct Case {
    fs::path folder;
    bool whole;  // the listing fails whole, else after its first entry
    int error;
    bool stops;
  } cases[] = {
      {data / "media", true, EACCES, true},
      {data / "media", false, EACCES, true},
      {data / "media", true, EIO, true},
      {data / "media" / "sub", true, EACCES, true},
      {data / "media" / "sub", false, EINVAL, true},
      {data / "media" / "sub", true, ENOENT, false},   // removed meanwhile
      {data / "media" / "sub", true, ENOTDIR, false},  // replaced meanwhile by a file
      {data / "everything", true, EACCES, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string() + (c.whole ? " whole " : " part way ") + std::to_string(c.error));
    FaultFileSystem files;
    if (c.whole) {
      files.refuse_folder_listing(c.folder, c.error);
    } else {
      files.cut_folder_listing(c.folder, 1, c.error);
    }
    testing::LogCapture log;
    IoResult<GuardedFolders> guarded = gather_office_folders(files, data);
    const std::vector<std::string> lines = log.stop();
    if (!c.stops) {
      ASSERT_TRUE(guarded.ok()) << guarded.error().kind_name();
      EXPECT_TRUE(lines.empty());
      continue;
    }
    ASSERT_FALSE(guarded.ok()) << "the gathering went on past the folder";
    EXPECT_EQ(guarded.error().code, c.error);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("WARN office folders not gathered: the walk stopped at " + c.folder.string() + " ("))
        << lines[0];
  }
  // Read whole, the photo's folder on the second disk is held.
  FaultFileSystem files;
  IoResult<GuardedFolders> guarded = gather_office_folders(files, data);
  ASSERT_TRUE(guarded.ok());
  EXPECT_TRUE(*guarded->holds(files, disk2 / "photos"));
}

// A folder of the data's own tree that this user cannot pass through (a
// fresh disk's lost+found, root's at mode 0700, the disk mounted at the
// data folder or at its photos' folder) holds nothing any save of this user
// can reach: it is passed over without a word, and the rest is gathered. A
// folder that cannot be listed but can be entered, one whose listing fails
// otherwise, one whose entry cannot be judged, and the data folder itself
// still stop the walk.
TEST(GuardedFolders, AFolderOfTheDataThisUserCannotEnterIsPassedOver) {
  TempFolder root;
  const fs::path data = root.path() / "data";
  const fs::path disk2 = root.path() / "disk2";
  for (const fs::path& folder : {data / "lost+found", data / "media" / "lost+found", disk2 / "photos"}) {
    fs::create_directories(folder);
  }
  std::ofstream(disk2 / "photos" / "p1") << "photo";
  fs::create_symlink(disk2 / "photos" / "p1", data / "media" / "p1");
  struct Case {
    fs::path folder;
    int refused;  // the listing's error; 0: shut (neither listed nor entered)
    int judged;   // the entering's error; 0: answered
    bool stops;
  } cases[] = {
      {data / "lost+found", 0, 0, false},
      {data / "media" / "lost+found", 0, 0, false},
      {data / "media", 0, 0, false},                  // nothing in it can be reached
      {data / "media" / "lost+found", EACCES, 0, true},  // enterable, not listable
      {data / "media" / "lost+found", 0, EIO, true},     // cannot be judged
      {data / "lost+found", EIO, 0, true},
      {data, 0, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder.string() + " " + std::to_string(c.refused) + " " + std::to_string(c.judged));
    FaultFileSystem files;
    if (c.refused != 0) {
      files.refuse_folder_listing(c.folder, c.refused);
    } else {
      files.shut_folder(c.folder, c.judged);
    }
    testing::LogCapture log;
    IoResult<GuardedFolders> guarded = gather_office_folders(files, data);
    const std::vector<std::string> lines = log.stop();
    if (c.stops) {
      ASSERT_FALSE(guarded.ok()) << "the gathering went on past the folder";
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_TRUE(lines[0].starts_with("WARN office folders not gathered: the walk stopped at " + c.folder.string()))
          << lines[0];
      continue;
    }
    ASSERT_TRUE(guarded.ok()) << guarded.error().kind_name();
    EXPECT_TRUE(lines.empty());
    EXPECT_TRUE(*guarded->holds(files, c.folder));
    EXPECT_TRUE(*guarded->holds(files, data / "lost+found"));
    if (c.folder != data / "media") {
      EXPECT_TRUE(*guarded->holds(files, disk2 / "photos"));  // the photo behind the link beside it
    }
  }
}

// A walk that cannot finish says where it stopped, why, and which link in
// the data folder led there: the office is told to move that link out.
TEST(GuardedFolders, AWalkThatCannotFinishNamesTheLinkThatLedThere) {
  TempFolder root;
  const fs::path data = root.path() / "data";
  const fs::path big = root.path() / "big";
  for (const char* sub : {"1/a", "1/b", "2/a", "2/b", "3/a"}) fs::create_directories(big / sub);
  fs::create_directories(data / "logs");
  fs::create_directories(data / "media");
  fs::create_directory_symlink(big, data / "media" / "whole-disk");
  FaultFileSystem files;
  struct Case {
    std::size_t most;
    int error;
    const char* stopped;  // the line's start, up to the folder
    const char* why;
  } cases[] = {
      {6, E2BIG, "WARN office folders not gathered: the walk stopped at ", "(more than 6 folders to look at)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.most);
    testing::LogCapture log;
    IoResult<GuardedFolders> guarded = gather_guarded_folders(files, data, {}, c.most);
    const std::vector<std::string> lines = log.stop();
    ASSERT_FALSE(guarded.ok());
    EXPECT_EQ(guarded.error().code, c.error);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with(c.stopped + big.string())) << lines[0];
    EXPECT_NE(lines[0].find(c.why), std::string::npos) << lines[0];
    EXPECT_TRUE(lines[0].ends_with(", reached through the link " + (data / "media" / "whole-disk").string() + " in " +
                                   data.string()))
        << lines[0];
  }
}

}  // namespace
}  // namespace hesto
