#include "files/file_system.h"

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <grp.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "testing/planted_pipe.h"
#include "testing/temp_folder.h"

namespace hesto {
namespace {

using testing::TempFolder;

mode_t mode_of(const std::filesystem::path& path) {
  struct stat st;
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return st.st_mode & 0777;
}

TEST(RealFileSystem, CreatesPrivateFilesAndFoldersWhateverTheUmask) {
  TempFolder folder;
  FileSystem& fs = real_file_system();
  const mode_t old_mask = ::umask(0);
  ASSERT_TRUE(fs.create_folders(folder / "a/b/c"));
  auto file = fs.create_new(folder / "a/b/c/f");
  ::umask(old_mask);
  ASSERT_TRUE(file);
  EXPECT_EQ(mode_of(folder / "a"), 0700u);
  EXPECT_EQ(mode_of(folder / "a/b/c"), 0700u);
  EXPECT_EQ(mode_of(folder / "a/b/c/f"), 0600u);
  EXPECT_TRUE(fs.create_folders(folder / "a/b"));  // already there: fine
}

TEST(RealFileSystem, ReportsKindsOfFailure) {
  TempFolder folder;
  FileSystem& fs = real_file_system();
  ASSERT_TRUE(fs.create_new(folder / "f"));
  const std::filesystem::path with_nul = folder.path().string() + std::string("/x\0y", 4);
  struct Case {
    const char* what;
    IoStatus status;
    IoErrorKind kind;
  } cases[] = {
      {"remove a missing file", fs.remove_file(folder / "missing"), IoErrorKind::NotFound},
      {"flush a missing folder", fs.flush_folder(folder / "missing"), IoErrorKind::NotFound},
      {"folders through a file", fs.create_folders(folder / "f/sub"), IoErrorKind::NotADirectory},
      {"a path holding NUL", fs.remove_file(with_nul), IoErrorKind::InvalidInput},
  };
  for (const Case& c : cases) {
    ASSERT_FALSE(c.status) << c.what;
    EXPECT_EQ(c.status.error().kind(), c.kind) << c.what;
  }
  auto again = fs.create_new(folder / "f");
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind(), IoErrorKind::AlreadyExists);

  auto status = fs.status(with_nul);
  ASSERT_FALSE(status);
  EXPECT_EQ(status.error().kind_name(), "InvalidInput");
}

// A path a user picked may hold anything. Reading is for regular files
// only, and asking never waits: a named pipe with no writer would otherwise
// hold the caller (and the backend behind it) for ever.
TEST(RealFileSystem, ReadsRegularFilesOnlyAndNeverWaits) {
  TempFolder folder;
  FileSystem& fs = real_file_system();
  testing::PlantedPipe pipe(folder / "pipe");
  std::filesystem::create_directories(folder / "sub");
  std::filesystem::create_symlink(folder / "pipe", folder / "to-pipe");
  testing::write_text(folder / "file", "content");
  std::filesystem::create_symlink(folder / "file", folder / "to-file");
  struct Case {
    std::filesystem::path path;
    IoErrorKind kind;
  } refused[] = {
      {folder / "pipe", IoErrorKind::InvalidInput},
      {folder / "to-pipe", IoErrorKind::InvalidInput},
      {folder / "sub", IoErrorKind::IsADirectory},
      {"/dev/null", IoErrorKind::InvalidInput},
  };
  for (const Case& c : refused) {
    auto opened = pipe.answer_within([&] { return fs.open_read(c.path); });
    ASSERT_FALSE(opened.ok()) << c.path;
    EXPECT_EQ(opened.error().kind(), c.kind) << c.path;
    auto read = pipe.answer_within([&] { return fs.read_file(c.path); });
    ASSERT_FALSE(read.ok()) << c.path;
    EXPECT_EQ(read.error().kind(), c.kind) << c.path;
  }
  for (const char* name : {"file", "to-file"}) {
    EXPECT_EQ(fs.read_file(folder / name).value(), "content") << name;
    auto opened = fs.open_read(folder / name);
    ASSERT_TRUE(opened.ok()) << name;
    EXPECT_EQ((*opened)->read_at(3, 100).value(), "tent") << name;
    char piece[16];
    EXPECT_EQ((*opened)->read_into(1, piece, sizeof piece).value(), 6u) << name;
    EXPECT_EQ(std::string_view(piece, 6), "ontent") << name;
  }
}

TEST(RealFileSystem, WalksUpTheFoldersThemselvesAndTellsLinksByTheirEntry) {
  TempFolder folder;
  FileSystem& fs = real_file_system();
  std::filesystem::create_directories(folder / "a" / "b");
  std::filesystem::create_directory_symlink(folder / "a", folder / "to-a");
  EXPECT_TRUE(fs.entry_status(folder / "to-a")->link);
  EXPECT_FALSE(fs.status(folder / "to-a")->link);
  EXPECT_FALSE(fs.entry_status(folder / "a")->link);

  // The lineage goes up the folders themselves: from b through a (not
  // through the link's folder) to the root.
  auto lineage = fs.folder_lineage(folder / "to-a" / "b");
  ASSERT_TRUE(lineage.ok());
  ASSERT_GE(lineage->size(), 4u);
  EXPECT_EQ((*lineage)[0], fs.status(folder / "a" / "b")->identity);
  EXPECT_EQ((*lineage)[1], fs.status(folder / "a")->identity);
  EXPECT_EQ((*lineage)[2], fs.status(folder.path())->identity);
  EXPECT_EQ(lineage->back(), fs.status("/")->identity);
  EXPECT_EQ(fs.folder_lineage(folder / "missing").error().kind(), IoErrorKind::NotFound);
  EXPECT_EQ(fs.folder_lineage("/").value(), std::vector<FileIdentity>{fs.status("/")->identity});
  testing::write_text(folder / "file", "x");
  EXPECT_FALSE(fs.folder_lineage(folder / "file").ok());
}

// The end of every link on the way, however many and however written.
TEST(RealFileSystem, ResolvesAPathToWhereItsLinksLead) {
  TempFolder folder;
  FileSystem& fs = real_file_system();
  const std::filesystem::path real = std::filesystem::canonical(folder.path());
  std::filesystem::create_directories(folder / "a" / "b");
  testing::write_text(folder / "a" / "b" / "file", "x");
  std::filesystem::create_symlink(folder / "a" / "b" / "file", folder / "to-file");
  std::filesystem::create_symlink("to-file", folder / "chain");                           // relative, then on
  std::filesystem::create_symlink("..", folder / "a" / "b" / "up");                       // "..", from its own folder
  std::filesystem::create_symlink(folder / "gone", folder / "broken");
  EXPECT_EQ(fs.resolved_path(folder / "chain").value(), real / "a" / "b" / "file");
  EXPECT_EQ(fs.resolved_path(folder / "a" / "b" / "up" / "b" / "file").value(), real / "a" / "b" / "file");
  EXPECT_EQ(fs.resolved_path(folder / "a" / "." / "b").value(), real / "a" / "b");
  EXPECT_EQ(fs.resolved_path(folder / "broken").error().kind(), IoErrorKind::NotFound);
  EXPECT_EQ(fs.resolved_path(folder / "a" / "missing").error().kind(), IoErrorKind::NotFound);
}

TEST(RealFileSystem, AppendingHandleKnowsTheSize) {
  TempFolder folder;
  FileSystem& fs = real_file_system();
  testing::write_text(folder / "log", "12345");
  auto file = fs.open_append(folder / "log");
  ASSERT_TRUE(file);
  ASSERT_TRUE((*file)->append("678"));
  EXPECT_EQ(*(*file)->size(), 8u);
  ASSERT_TRUE((*file)->sync());
  ASSERT_TRUE((*file)->close());
  EXPECT_EQ(testing::read_text(folder / "log"), "12345678");
}

TEST(RealFileSystem, CutsAFileBackAndAppendsAtTheNewEnd) {
  testing::TempFolder folder;
  FileSystem& fs = real_file_system();
  auto file = fs.open_append(folder / "staging.part");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE((*file)->append("kept-and-half-written").ok());
  ASSERT_TRUE((*file)->truncate(4).ok());
  ASSERT_TRUE((*file)->append("+more").ok());
  ASSERT_TRUE((*file)->close().ok());
  EXPECT_EQ(testing::read_text(folder / "staging.part"), "kept+more");
}

// The identity names the file, not the path: the same through a link, a
// second name or "..", and another for a copy or for the link itself.
TEST(RealFileSystem, StatusCarriesTheFilesIdentity) {
  TempFolder folder;
  FileSystem& fs = real_file_system();
  ASSERT_TRUE(fs.create_folders(folder / "a/b"));
  testing::write_text(folder / "a/f", "x");
  testing::write_text(folder / "a/copy", "x");
  std::filesystem::create_hard_link(folder / "a/f", folder / "a/second-name");
  std::filesystem::create_symlink(folder / "a/b", folder / "link");
  auto identity = [&fs](const std::filesystem::path& path, bool entry = false) {
    IoResult<FileStatus> status = entry ? fs.entry_status(path) : fs.status(path);
    EXPECT_TRUE(status.ok()) << path;
    return status.ok() ? status->identity : FileIdentity{};
  };
  EXPECT_NE(identity(folder / "a/f").inode, 0u);
  EXPECT_EQ(identity(folder / "a/second-name"), identity(folder / "a/f"));
  EXPECT_NE(identity(folder / "a/copy"), identity(folder / "a/f"));
  EXPECT_EQ(identity(folder / "link"), identity(folder / "a/b"));
  EXPECT_NE(identity(folder / "link", true), identity(folder / "a/b"));
  // ".." after a link is the parent of the folder the link leads to.
  EXPECT_EQ(identity(folder / "link" / ".."), identity(folder / "a"));
}

TEST(RealFileSystem, SetsModesWhateverTheUmask) {
  TempFolder folder;
  FileSystem& fs = real_file_system();
  ASSERT_TRUE(fs.create_folders(folder / "d"));
  ASSERT_TRUE(fs.create_new(folder / "d/run"));
  const mode_t old_mask = ::umask(077);
  const IoStatus file = fs.set_mode(folder / "d/run", 0755);
  const IoStatus made_folder = fs.set_mode(folder / "d", 0750);
  ::umask(old_mask);
  ASSERT_TRUE(file);
  ASSERT_TRUE(made_folder);
  EXPECT_EQ(mode_of(folder / "d/run"), 0755u);
  EXPECT_EQ(mode_of(folder / "d"), 0750u);
  const IoStatus missing = fs.set_mode(folder / "missing", 0644);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}

// How far a child came in making a mount namespace of its own.
struct OwnNamespace {
  bool denied = false;  // the machine lets this user make none
  std::string why;      // empty once made
};

// Whether an errno of unshare(2) says that the machine denies this user the
// namespace: no privilege, no user namespaces allowed (a limit of 0), or a
// kernel built without them. Anything else is a fault.
bool namespace_denied(int error) {
  return error == EPERM || error == EACCES || error == ENOSPC || error == EINVAL;
}

// Makes this process (a child made for it; it must have one thread) the
// only one of a mount namespace of its own: plainly where the user may,
// else inside a user namespace of its own, where a user without privileges
// may mount too.
OwnNamespace enter_own_mount_namespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    const uid_t uid = ::geteuid();
    const gid_t gid = ::getegid();
    if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0) {
      const int error = errno;
      return {namespace_denied(error),
              std::string("neither a mount namespace nor a user namespace may be made here: ") + std::strerror(error)};
    }
    for (const auto& [file, line] : {std::pair{"/proc/self/setgroups", std::string("deny")},
                                     std::pair{"/proc/self/uid_map", "0 " + std::to_string(uid) + " 1"},
                                     std::pair{"/proc/self/gid_map", "0 " + std::to_string(gid) + " 1"}}) {
      std::ofstream out(file);
      if (!(out << line << std::flush)) return {false, std::string("cannot write ") + file};
    }
  }
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return {false, std::string("the mounts cannot be made private: ") + std::strerror(errno)};
  }
  return {};
}

// What the child of the test below found: `skipped` when the machine let it
// make no mount namespace; any other failure is told in `text`.
struct ChildReport {
  bool skipped = false;
  int status = -1;
  std::string text;
};

template <typename Body>
ChildReport run_in_own_mount_namespace(Body body) {
  int channel[2];
  if (::pipe(channel) != 0) return {false, -1, "no pipe"};
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    const OwnNamespace own = enter_own_mount_namespace();
    const std::string said = own.why.empty() ? body() : own.why;
    const std::string text = (own.denied ? "skip:" : said.empty() ? "ok:" : "fail:") + said;
    (void)!::write(channel[1], text.data(), text.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string text;
  char buffer[512];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = -1;
  ::waitpid(child, &status, 0);
  if (text.starts_with("skip:")) return {true, status, text.substr(5)};
  return {false, status, text};
}

// What is left in a folder, by relative path, sorted.
std::vector<std::string> left_in(const std::filesystem::path& folder) {
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    left.push_back(entry.path().lexically_relative(folder).string());
  }
  std::sort(left.begin(), left.end());
  return left;
}

// The removal of a tree whose content is not the program's own (an old
// program folder) never leaves the tree's file system. Each tree below holds
// one kind of mount beside the program's own files and a link to the data:
// the data folder bound into it (a bind mount of a folder of the same file
// system, twice, once deep down), another file system, a file bound over a
// file. Everything else goes; what is mounted stays whole, with the folders
// that lead to it, and the answer is CrossesDevices. A mount at the tree's
// own name keeps the whole tree.
TEST(RealFileSystem, RemovingATreeOnOneFileSystemNeverEntersAMount) {
  TempFolder root;
  const std::filesystem::path data = root / "data";
  std::filesystem::create_directories(data / "media");
  testing::write_text(data / "hesto.sqlite", "the office's database");
  testing::write_text(data / "media" / "photo", "a photo");
  const std::filesystem::path bound = root / "bound", other = root / "other", file = root / "file";
  for (const auto& tree : {bound, other, file}) {
    std::filesystem::create_directories(tree / "share" / "doc");
    testing::write_text(tree / "share" / "doc" / "notes.txt", "old notes");
    testing::write_text(tree / "hesto", "old program");
    std::filesystem::create_symlink(data, tree / "to-data");
  }
  std::filesystem::create_directories(bound / "office-data");
  std::filesystem::create_directories(bound / "deep" / "er" / "photos");
  testing::write_text(bound / "deep" / "gone.txt", "old");
  std::filesystem::create_directories(other / "mnt");
  testing::write_text(file / "database", "");
  const std::filesystem::path at_name = root / "mounted-at-the-name";
  std::filesystem::create_directories(at_name);
  testing::write_text(at_name / "kept", "kept");

  const ChildReport report = run_in_own_mount_namespace([&]() -> std::string {
    auto bind = [](const std::filesystem::path& from, const std::filesystem::path& to) {
      return ::mount(from.c_str(), to.c_str(), nullptr, MS_BIND, nullptr) == 0;
    };
    if (!bind(data, bound / "office-data") || !bind(data / "media", bound / "deep" / "er" / "photos") ||
        !bind(data / "hesto.sqlite", file / "database") ||
        ::mount("tmpfs", (other / "mnt").c_str(), "tmpfs", 0, "size=1m") != 0 || !bind(data, at_name)) {
      return std::string("a mount failed: ") + std::strerror(errno);
    }
    testing::write_text(other / "mnt" / "kept", "on another file system");
    for (const auto& tree : {bound, other, file, at_name}) {
      const IoStatus removed = real_file_system().remove_tree_one_file_system(tree);
      if (removed.ok()) return tree.filename().string() + ": the removal answered success";
      if (removed.error().kind() != IoErrorKind::CrossesDevices) {
        return tree.filename().string() + ": the removal failed with " + std::string(removed.error().kind_name());
      }
    }
    if (testing::read_text(other / "mnt" / "kept") != "on another file system") {
      return "the other file system lost its file";
    }
    return {};
  });
  if (report.skipped) GTEST_SKIP() << "this step needs a mount, which the machine denies: " << report.text;
  EXPECT_EQ(report.text, "ok:");
  EXPECT_EQ(report.status, 0);
  EXPECT_EQ(left_in(data), (std::vector<std::string>{"hesto.sqlite", "media", "media/photo"}));
  EXPECT_EQ(testing::read_text(data / "hesto.sqlite"), "the office's database");
  EXPECT_EQ(testing::read_text(data / "media" / "photo"), "a photo");
  EXPECT_EQ(left_in(bound), (std::vector<std::string>{"deep", "deep/er", "deep/er/photos", "office-data"}));
  EXPECT_EQ(left_in(other), std::vector<std::string>{"mnt"});
  EXPECT_EQ(left_in(file), std::vector<std::string>{"database"});
  EXPECT_EQ(testing::read_text(at_name / "kept"), "kept");
}

// What is mounted at a name, another file system or a folder of the same
// one bound there, is told from a folder, a link (never followed, even to a
// mount) and what lies inside a mount.
TEST(RealFileSystem, TellsAMountPointByItsOwnName) {
  TempFolder root;
  for (const char* folder : {"other", "bound", "plain", "source"}) std::filesystem::create_directories(root / folder);
  std::filesystem::create_symlink(root / "other", root / "link");
  const ChildReport report = run_in_own_mount_namespace([&]() -> std::string {
    if (::mount("tmpfs", (root / "other").c_str(), "tmpfs", 0, "size=1m") != 0 ||
        ::mount((root / "source").c_str(), (root / "bound").c_str(), nullptr, MS_BIND, nullptr) != 0) {
      return std::string("a mount failed: ") + std::strerror(errno);
    }
    std::filesystem::create_directories(root / "other" / "inside");
    std::string wrong;
    for (const auto& [name, mounted] : std::vector<std::pair<std::string, bool>>{
             {"other", true}, {"bound", true}, {"plain", false}, {"link", false}, {"other/inside", false}}) {
      const IoResult<bool> answer = real_file_system().mount_point(root / name);
      if (!answer.ok()) {
        wrong += name + ": " + std::string(answer.error().kind_name()) + "; ";
      } else if (*answer != mounted) {
        wrong += name + (mounted ? ": not told mounted; " : ": told mounted; ");
      }
    }
    const IoResult<bool> missing = real_file_system().mount_point(root / "missing");
    if (missing.ok() || missing.error().kind() != IoErrorKind::NotFound) wrong += "missing: not NotFound; ";
    return wrong;
  });
  if (report.skipped) GTEST_SKIP() << "this step needs a mount, which the machine denies: " << report.text;
  EXPECT_EQ(report.text, "ok:");
  EXPECT_EQ(report.status, 0);
}

// Without a mount in it, the tree goes whole; a link at its name is removed
// as the link, and what it leads to stays.
TEST(RealFileSystem, RemovingATreeOnOneFileSystemRemovesItAll) {
  TempFolder root;
  std::filesystem::create_directories(root / "tree" / "a" / "b");
  testing::write_text(root / "tree" / "a" / "b" / "f", "x");
  std::filesystem::create_symlink(root / "kept", root / "tree" / "a" / "to-kept");
  std::filesystem::create_directories(root / "kept");
  testing::write_text(root / "kept" / "f", "kept");
  std::filesystem::create_symlink(root / "kept", root / "link");
  FileSystem& fs = real_file_system();
  EXPECT_TRUE(fs.remove_tree_one_file_system(root / "tree"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / "tree")));
  EXPECT_TRUE(fs.remove_tree_one_file_system(root / "link"));
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(root / "link")));
  EXPECT_EQ(testing::read_text(root / "kept" / "f"), "kept");
  const IoStatus missing = fs.remove_tree_one_file_system(root / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind(), IoErrorKind::NotFound);
}

// A writer's lock tells a file still being written from one left behind: a
// removal by lock never takes a file whose writer holds it (in this process
// or another), and a writer whose fresh file was taken first learns so.
TEST(RealFileSystem, RemovesByLockOnlyAFileNoHandleHolds) {
  TempFolder folder;
  FileSystem& fs = real_file_system();
  auto held = fs.create_new(folder / "held.part");
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE((*held)->lock().ok());
  const IoStatus refused = fs.remove_unlocked_file(folder / "held.part");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, EWOULDBLOCK);
  EXPECT_TRUE(std::filesystem::exists(folder / "held.part"));
  ASSERT_TRUE((*held)->append("x").ok());
  ASSERT_TRUE((*held)->close().ok());
  EXPECT_TRUE(fs.remove_unlocked_file(folder / "held.part").ok());
  EXPECT_FALSE(std::filesystem::exists(folder / "held.part"));

  // Taken before its writer locked it: the lock says the file is gone.
  auto fresh = fs.create_new(folder / "fresh.part");
  ASSERT_TRUE(fresh.ok());
  ASSERT_TRUE(fs.remove_unlocked_file(folder / "fresh.part").ok());
  EXPECT_EQ((*fresh)->lock().error().kind(), IoErrorKind::NotFound);

  // Only a regular file is removed, and only by its own name.
  testing::PlantedPipe pipe(folder / "pipe");
  testing::write_text(folder / "file", "kept");
  std::filesystem::create_symlink(folder / "file", folder / "to-file");
  std::filesystem::create_directories(folder / "sub");
  for (const char* name : {"to-file", "sub", "pipe"}) {
    const IoStatus left = pipe.answer_within([&] { return fs.remove_unlocked_file(folder / name); });
    ASSERT_FALSE(left.ok()) << name;
    EXPECT_EQ(left.error().kind(), IoErrorKind::InvalidInput) << name;
    EXPECT_TRUE(std::filesystem::exists(std::filesystem::symlink_status(folder / name))) << name;
  }
  EXPECT_EQ(testing::read_text(folder / "file"), "kept");
  EXPECT_EQ(fs.remove_unlocked_file(folder / "missing").error().kind(), IoErrorKind::NotFound);
}

TEST(RealFileSystem, RemovesOnlyAnEmptyFolderByItsOwnName) {
  TempFolder folder;
  FileSystem& fs = real_file_system();
  std::filesystem::create_directories(folder / "full" / "inner");
  std::filesystem::create_directories(folder / "empty");
  std::filesystem::create_directory_symlink(folder / "empty", folder / "to-empty");
  EXPECT_EQ(fs.remove_folder(folder / "full").error().kind(), IoErrorKind::DirectoryNotEmpty);
  EXPECT_EQ(fs.remove_folder(folder / "to-empty").error().kind(), IoErrorKind::NotADirectory);
  EXPECT_TRUE(std::filesystem::exists(folder / "empty"));
  EXPECT_TRUE(fs.remove_folder(folder / "empty").ok());
  EXPECT_FALSE(std::filesystem::exists(folder / "empty"));
  EXPECT_EQ(fs.remove_folder(folder / "empty").error().kind(), IoErrorKind::NotFound);
}

// Whether a folder may be passed through is the search permission alone:
// one that can be listed but not entered is shut, one that can be entered
// but not listed is open. Asked as an ordinary user (as root, in a child
// that becomes nobody and owns the folders), for root passes everywhere.
TEST(RealFileSystem, TellsAFolderThisUserMayNotPassThrough) {
  TempFolder root;
  const uid_t nobody = 65534;
  const bool as_root = ::geteuid() == 0;
  ASSERT_EQ(::chmod(root.path().c_str(), 0755), 0);
  struct Case {
    const char* name;
    mode_t mode;
    const char* answer;
  } cases[] = {
      {"open", 0700, "yes"},     {"enter-only", 0300, "yes"},  {"list-only", 0600, "no"},
      {"shut", 0000, "no"},      {"file", 0600, "NotADirectory"}, {"missing", 0, "NotFound"},
  };
  for (const Case& c : cases) {
    const std::filesystem::path path = root / c.name;
    if (std::string_view(c.name) == "missing") continue;
    if (std::string_view(c.name) == "file") {
      testing::write_text(path, "x");
    } else {
      std::filesystem::create_directory(path);
    }
    if (as_root) {
      ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
    }
    ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
  }
  int channel[2];
  ASSERT_EQ(::pipe(channel), 0);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    if (as_root && (::setgroups(0, nullptr) != 0 || ::setresgid(nobody, nobody, nobody) != 0 ||
                    ::setresuid(nobody, nobody, nobody) != 0)) {
      ::_exit(2);
    }
    std::string said;
    for (const Case& c : cases) {
      IoResult<bool> answer = real_file_system().enterable(root / c.name);
      said += std::string(c.name) + "=" + (answer ? (*answer ? "yes" : "no") : std::string(answer.error().kind_name())) + ";";
    }
    (void)!::write(channel[1], said.data(), said.size());
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string said;
  char buffer[512];
  for (ssize_t n; (n = ::read(channel[0], buffer, sizeof buffer)) != 0;) {
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) break;
    said.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(channel[0]);
  int status = -1;
  ::waitpid(child, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the child could not become an ordinary user";
  std::string wanted;
  for (const Case& c : cases) wanted += std::string(c.name) + "=" + c.answer + ";";
  EXPECT_EQ(said, wanted);
  for (const Case& c : cases) {
    if (std::string_view(c.name) != "file" && std::string_view(c.name) != "missing") {
      std::filesystem::permissions(root / c.name, std::filesystem::perms::owner_all);
    }
  }
}

}  // namespace
}  // namespace hesto

namespace hesto {
namespace {

TEST(WritableFilePatch, OverwritesWrittenBytesOnly) {
  hesto::testing::TempFolder dir;
  auto file = real_file_system().create_new(dir / "f");
  ASSERT_TRUE(file.ok());
  ASSERT_TRUE(file.value()->append("hello world").ok());
  ASSERT_TRUE(file.value()->write_at(6, "WORLD").ok());
  ASSERT_TRUE(file.value()->append("!").ok());  // appends after the patch, not at its end
  EXPECT_FALSE(file.value()->write_at(10, "xyz").ok());
  ASSERT_TRUE(file.value()->close().ok());
  EXPECT_EQ(hesto::testing::read_text(dir / "f"), "hello WORLD!");
}

}  // namespace
}  // namespace hesto
