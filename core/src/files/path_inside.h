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
// Every writer opens the folder that will hold the name once (FileSystem::
// open_folder) and judges it as it holds it (GuardedFolders::holds of the
// open folder), and the name in it (holds_entry): a link there may be one
// link of a chain that leads from the data folder to its database on a
// second disk, and replacing it would cut the office off from its data as
// surely as replacing the database. It then makes its part file and moves
// it into place only through that open folder, which never replaces a link
// (OpenFolder::replace_file), so a folder swapped for a link between the
// check and the write changes nothing in the office's data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_set>
#include <vector>

#include "files/file_system.h"
#include "files/open_folder.h"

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
// write-ahead log beside it there), without what lies beneath those. Every
// link of a chain that starts in any of them is office data too, wherever
// it lies (a shortcut in the home folder the database is reached through):
// those links are kept by their own identity, not their folder's.
class GuardedFolders {
 public:
  // True when the existing folder `folder` (links followed) is one of them,
  // or lies beneath one held with everything in it: the first identity of
  // its lineage (FileSystem::folder_lineage) is among them all, or any
  // identity of it is among those held with everything in them. So a second
  // mount of any of them, or a folder made since inside one, is held as
  // well. Fails when the lineage cannot be read.
  IoResult<bool> holds(FileSystem& fs, const std::filesystem::path& folder) const;

  // True when a file put in place at `name` (by a rename) would replace
  // office data, or when `name` leads to office data: its folder is held
  // (holds), or it is a link of a chain kept here, or it is one of these
  // folders; and, for a link, the same of every step of the chain it starts
  // (each link's folder and the link itself, and what the chain ends in), so
  // that a name leading through any number of links to a file or folder of
  // the office's data is refused however it is reached. A missing name, or a
  // chain that leads nowhere or loops, is judged by the steps it has. Fails
  // when the folder of `name` cannot be read.
  IoResult<bool> holds_name(FileSystem& fs, const std::filesystem::path& name) const;

  // holds of a folder held open, judged on the open folder itself (its
  // lineage through its descriptor): what a writer then does through it
  // happens in the folder judged, whatever its path leads to meanwhile.
  IoResult<bool> holds(OpenFolder& folder) const;

  // holds_name of the entry `name` of a folder held open: the folder itself
  // (holds), then the entry as it lies there, not followed (one of these
  // folders, or a link kept here), then the rest of a chain a link there
  // starts, by its text. Nothing at `name` is not an error. Fails when the
  // folder's lineage or the entry cannot be read.
  IoResult<bool> holds_entry(FileSystem& fs, OpenFolder& folder, const std::string& name) const;

  // The first file, link or folder at or beneath `folder` (the folder the
  // path reaches) that is office data (one of these folders, or a link of a
  // chain kept here), walked as a removal of the tree goes: links in it are
  // not followed, and a folder on another file system is judged but not
  // entered. nullopt when there is
  // none; fails when a folder cannot be listed, for then it cannot be told.
  IoResult<std::optional<std::filesystem::path>> first_held_within(FileSystem& fs,
                                                                   const std::filesystem::path& folder) const;

  // Whether the folder of that identity is one of them.
  bool contains(const FileIdentity& identity) const {
    return identities_.contains(identity) || file_folders_.contains(identity);
  }
  // Whether a link of that identity (of the link itself) lies on a chain
  // that starts in one of them.
  bool holds_link(const FileIdentity& identity) const { return links_.contains(identity); }
  // The folders (links are not counted).
  std::size_t size() const { return identities_.size() + file_folders_.size(); }

 private:
  friend class GuardedGathering;
  std::unordered_set<FileIdentity, FileIdentityHash> identities_;    // with everything beneath
  std::unordered_set<FileIdentity, FileIdentityHash> file_folders_;  // themselves only, none of the above
  std::unordered_set<FileIdentity, FileIdentityHash> links_;         // the links of chains, themselves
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
// Every link met, and every link on the way to the data folder itself, is
// resolved as the system resolves a path, component by component, and each
// link met on the way is kept, in the middle of a path as at its end (at
// most kMostLinkSteps links, the system's bound).
// A folder reached through a link that cannot be opened (no permission, a
// folder of the kernel's) is kept without its content: nothing the program
// keeps can lie in it; so is one whose listing breaks off part way, whatever
// the kernel answers (it refuses some of its own folders, /proc/1/map_files,
// only after the first entries; /proc/<pid>/net gives EINVAL once the
// process ended), with the entries read before. A folder removed meanwhile
// is passed over wherever it lies, and so is one this user may not pass
// through (FileSystem::enterable: a fresh disk's lost+found), whose content
// no save of this user can reach. Fails when `root` is no folder or cannot be
// read whole, or a folder of its own tree (reached through no link) cannot
// be, for a link to a file kept elsewhere may lie unseen in it; when the end of a link to
// a file cannot be resolved, or with E2BIG past `most` folders, for then what
// is guarded cannot be told; the failure is logged (WARN) with the folder
// where the walk stopped, why, and the link in `root`'s tree that led there,
// so that the office can be told which link to move out.
IoResult<GuardedFolders> gather_guarded_folders(FileSystem& fs, const std::filesystem::path& root,
                                                const std::vector<std::filesystem::path>& shallow = {},
                                                std::size_t most = kMostGuardedFolders);

// The most links one chain is followed through (the system's own bound).
inline constexpr int kMostLinkSteps = 40;

// <data folder>/cache/thumbs: the thumbnail cache, one folder per item of
// plain files only.
std::filesystem::path thumbnail_cache_folder(const std::filesystem::path& data_folder);

// Every folder of the office's data, for a save to a place the user chose
// and for the update's removal of the old program folder
// (gather_guarded_folders): the data folder, every folder in it and wherever
// a link in it leads. The thumbnail cache's item folders are kept by
// identity without being walked.
IoResult<GuardedFolders> gather_office_folders(FileSystem& fs, const std::filesystem::path& data_folder);

}  // namespace hesto
