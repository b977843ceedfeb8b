// Whether a place the user chose lies in a folder of the program's own.
//
// Save dialogs hand back any path, and a path can reach a folder of the
// office's data through a symbolic link, through "..", or through a second
// mount of that folder; its text cannot tell which. The answers here come
// from the folders themselves: their device and inode, read through the
// FileSystem seam.
//
// Whatever writes a file the user asked for (a backup, a support file, a copy
// of a photo) gathers the office's folders once per save
// (gather_guarded_folders, with the data folder's layout in
// gather_office_folders) and asks GuardedFolders::holds of the folder that
// will hold the final name once it exists and before anything is written
// there. So no destination can
// replace the live database, a stored photo, a backup or a log, wherever the
// folder holding it lies: a photos folder moved to a second disk behind a
// link is guarded like the data folder itself, so is the folder a database
// moved behind a link lies in, and so is a second mount of any of these
// folders.
//
// Only the folder is judged, not the last name in the path: every writer
// here puts its file in place by a rename, which replaces a link at that
// name and never writes through it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <unordered_set>
#include <vector>

#include "files/file_system.h"

namespace hesto {

// True when the existing folder `folder` (links followed) is `guarded` or
// lies anywhere beneath it: the identity of `guarded` is that of `folder` or
// of one of the folders above it. Fails when either cannot be read (a
// missing folder, a step up that cannot be opened).
IoResult<bool> folder_lies_within(FileSystem& fs, const std::filesystem::path& folder,
                                  const std::filesystem::path& guarded);

// True when both paths reach the same file or folder (links followed);
// false when either cannot be read.
bool same_place(FileSystem& fs, const std::filesystem::path& a, const std::filesystem::path& b);

struct FileIdentityHash {
  std::size_t operator()(const FileIdentity& identity) const noexcept {
    return std::hash<std::uint64_t>{}(identity.inode * 0x9E3779B97F4A7C15ull ^ identity.device);
  }
};

// The identities of every folder that holds data of a root folder: the root,
// every folder in it at any depth, and every folder a symbolic link in any of
// them leads to, with everything in that folder in turn, wherever it lies;
// and, on their own, the folders that hold the files a link in any of them
// leads to (the database moved to a second disk behind a link keeps its
// write-ahead log beside it there), without what lies beneath those.
class GuardedFolders {
 public:
  // True when the existing folder `folder` (links followed) is one of them,
  // or lies beneath one held with everything in it: the first identity of
  // its lineage (FileSystem::folder_lineage) is among them all, or any
  // identity of it is among those held with everything in them. So a second
  // mount of any of them, or a folder made since inside one, is held as
  // well. Fails when the lineage cannot be read.
  IoResult<bool> holds(FileSystem& fs, const std::filesystem::path& folder) const;

  // Whether the folder of that identity is one of them.
  bool contains(const FileIdentity& identity) const {
    return identities_.contains(identity) || file_folders_.contains(identity);
  }
  std::size_t size() const { return identities_.size() + file_folders_.size(); }

 private:
  friend IoResult<GuardedFolders> gather_guarded_folders(FileSystem& fs, const std::filesystem::path& root,
                                                         const std::vector<std::filesystem::path>& shallow,
                                                         std::size_t most);
  std::unordered_set<FileIdentity, FileIdentityHash> identities_;    // with everything beneath
  std::unordered_set<FileIdentity, FileIdentityHash> file_folders_;  // themselves only, none of the above
};

// The most folders one gathering takes: far beyond any office's data (one
// thumbnail folder per photo), but a bound on a link that leads to a whole
// disk.
inline constexpr std::size_t kMostGuardedFolders = 250'000;

// Walks `root` breadth first through the seam: each folder is listed once,
// each folder or link in it is looked at (links followed) and each folder not
// met before (by identity, so a link or mount that leads back never loops) is
// walked in turn. A link, wherever it is met, that leads to anything but a
// folder gives the folder that holds its end (the path fully resolved,
// FileSystem::resolved_path), which is kept on its own and not walked; a
// link that leads nowhere gives nothing. The folders inside a `shallow` one
// are kept by identity and not walked: a layout of many folders that hold
// plain files only (one per photo), where listing each would cost a save
// far more than it tells.
// A folder that cannot be opened (no permission, removed meanwhile) is kept
// without its content: nothing the program keeps can lie in it. Fails when
// `root` is no readable folder, when a listing breaks off part way, when the
// end of a link to a file cannot be resolved, or with E2BIG past `most`
// folders, for then what is guarded cannot be told.
IoResult<GuardedFolders> gather_guarded_folders(FileSystem& fs, const std::filesystem::path& root,
                                                const std::vector<std::filesystem::path>& shallow = {},
                                                std::size_t most = kMostGuardedFolders);

}  // namespace hesto
