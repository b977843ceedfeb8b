// FileSystem: the one seam through which the back end touches files.
//
// Every file the back end creates, writes, reads, lists, flushes, renames or
// removes goes through a FileSystem (only SQLite's own file access stays
// outside; sync_file makes its files durable when needed), so tests can swap in one that fails a chosen call or
// stops the "process" at a chosen step and then loses whatever was not made
// durable (core/src/testing/fault_file_system.h). real_file_system() is the
// computer's own.
//
// Durability on Linux: data are durable once WritableFile::sync() returned;
// a creation, rename or removal inside a folder is durable once
// flush_folder() of that folder returned.
//
// Files and folders are created private to the user (files 0600, folders
// 0700): the data folder holds owners' identity documents.
//
// Thread rules: a FileSystem may be shared by threads; a WritableFile is used
// by one thread at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/io_error.h"

namespace hesto {

// What tells one file or folder from every other on the computer, whatever
// path reaches it: a link, "..", or a second mount of the same folder.
struct FileIdentity {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;

  bool operator==(const FileIdentity&) const = default;
};

// A file open for writing. Destroying it closes it (a failure of that close
// is ignored; call close() to see it).
class WritableFile {
 public:
  virtual ~WritableFile() = default;

  // Writes all of `bytes` at the end of what this handle wrote so far (at
  // the end of the file for handles from open_append). On failure part of
  // the bytes may have reached the file.
  virtual IoStatus append(std::string_view bytes) = 0;

  // Overwrites bytes this handle already wrote, at `offset` from the start
  // of the file (archive writers patch their headers so). Never extends the
  // file: a range past its end fails with InvalidInput.
  virtual IoStatus write_at(std::uint64_t offset, std::string_view bytes) = 0;

  // Full flush: returns once data and size are on the disk (fsync).
  virtual IoStatus sync() = 0;

  // Releases the handle; after it, only destruction is allowed. A second
  // close is a no-op.
  virtual IoStatus close() = 0;

  // The file's size from its metadata.
  virtual IoResult<std::uint64_t> size() const = 0;

  // Cuts the file back to `size` bytes (an upload chunk that failed half
  // way). Later appends go to the new end. Not durable until sync().
  virtual IoStatus truncate(std::uint64_t size) = 0;

  // The descriptor, or -1 when there is none (closed, or a test file). Only
  // the crash-signal path of the log uses it, to write without allocating.
  virtual int native_handle() const { return -1; }

  // Takes this handle's lock on the file without waiting (flock): it is held
  // until the handle is closed, and every other handle of the file, in this
  // process or another, sees it (FileSystem::remove_unlocked_file), so a
  // file still being written can be told from one its writer left behind.
  // Fails with EWOULDBLOCK while another handle holds the lock, with NotFound
  // when the file was removed from its folder before the lock was taken, and
  // with the system's error where the file system keeps no locks. By default
  // ENOTSUP, for files of tests that keep none.
  virtual IoStatus lock();

  // The identity of the file this handle writes (fstat), whatever name it
  // has by now: a writer that removes its own file tells it so from
  // anything else put at its name meanwhile. By default ENOTSUP.
  virtual IoResult<FileIdentity> identity() const;
};

// A file open for reading at any offset (the media scheme's byte ranges).
// Destroying it closes it.
class ReadableFile {
 public:
  virtual ~ReadableFile() = default;

  // Up to `length` bytes from `offset`; fewer only at the end of the file
  // (none at or past it).
  virtual IoResult<std::string> read_at(std::uint64_t offset, std::size_t length) = 0;

  // The same into the caller's `buffer` (at least `length` bytes), answering
  // how many bytes it holds: a reader that goes through a file in pieces
  // needs no fresh text for each piece.
  virtual IoResult<std::size_t> read_into(std::uint64_t offset, char* buffer, std::size_t length);

  // The file's size from its metadata.
  virtual IoResult<std::uint64_t> size() const = 0;
};

enum class FileKind { Regular, Folder, Other };

struct FileStatus {
  FileKind kind = FileKind::Other;
  std::uint64_t size = 0;  // bytes, for regular files
  std::uint32_t mode = 0;  // permission bits (e.g. 0600)
  // Last modification (UTC); none when the system's time lies beyond what a
  // time point can hold.
  std::optional<std::chrono::system_clock::time_point> modified;
  FileIdentity identity;
  // entry_status only: the entry is a symbolic link (its kind is Other).
  bool link = false;
};

// One name in a folder.
struct FolderEntry {
  std::string name;  // no "." or ".."
  FileKind kind = FileKind::Other;  // of the entry itself (links not followed)
};

// The entries of a folder as far as they could be read: a failure while the
// entries are read ends the listing there and is kept in `unread`.
struct FolderListing {
  std::vector<FolderEntry> entries;  // sorted by name (byte order)
  std::optional<IoError> unread;
};

class OpenFolder;  // files/open_folder.h

class FileSystem {
 public:
  virtual ~FileSystem() = default;

  // Creates the file for writing, mode 0600. Fails with AlreadyExists when
  // anything is at the path (symbolic links are not followed).
  virtual IoResult<std::unique_ptr<WritableFile>> create_new(const std::filesystem::path& path) = 0;

  // Opens the file for appending, creating it with mode 0600 when missing.
  virtual IoResult<std::unique_ptr<WritableFile>> open_append(const std::filesystem::path& path) = 0;

  // The whole content of a regular file; anything else fails as open_read
  // says, without waiting.
  virtual IoResult<std::string> read_file(const std::filesystem::path& path) = 0;

  // Kind and size of what is at the path (links followed). NotFound when
  // nothing is there.
  virtual IoResult<FileStatus> status(const std::filesystem::path& path) = 0;

  // The same of the entry itself: a symbolic link is not followed.
  virtual IoResult<FileStatus> entry_status(const std::filesystem::path& path) = 0;

  // One rename(2): replaces a file at `to` in one step. Not durable until
  // the folder(s) are flushed.
  virtual IoStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) = 0;

  // Swaps the two existing entries at `first` and `second` in one step
  // (renameat2 RENAME_EXCHANGE), so each path always names one of them.
  // An error rename_flags_unknown takes (or EXDEV) where the file system has
  // no such exchange. Not durable until the folder(s) are flushed. By
  // default ENOTSUP.
  virtual IoStatus exchange(const std::filesystem::path& first, const std::filesystem::path& second);

  // Removes one file (not a folder). NotFound when nothing is there.
  virtual IoStatus remove_file(const std::filesystem::path& path) = 0;

  // Creates the folder and its missing parents, each mode 0700. A folder
  // already there is not an error.
  virtual IoStatus create_folders(const std::filesystem::path& path) = 0;

  // Full flush of a folder, making creations, renames and removals inside it
  // durable.
  virtual IoStatus flush_folder(const std::filesystem::path& path) = 0;

  // The entries of a folder, sorted by name (byte order).
  virtual IoResult<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path) = 0;

  // The entries of a folder that can be opened, even when reading them
  // failed part-way (see FolderListing); a folder that cannot be opened is
  // the error. By default list_folder's answer, whole or failed.
  virtual IoResult<FolderListing> read_folder(const std::filesystem::path& path);

  // Opens a regular file for reading at offsets. The open never waits: a
  // named pipe, a device or a folder at the path (links followed) is not
  // opened and fails (IsADirectory for a folder, InvalidInput for the rest),
  // so a path a user picked can never hold the caller up.
  virtual IoResult<std::unique_ptr<ReadableFile>> open_read(const std::filesystem::path& path) = 0;

  // Removes a folder and everything in it (symbolic links inside are removed,
  // never followed). NotFound when nothing is there. Not durable until the
  // parent folder is flushed.
  virtual IoStatus remove_tree(const std::filesystem::path& path) = 0;

  // remove_tree that never leaves the mount of the folder holding `path`,
  // as `rm -r --one-file-system` does, and never follows a link: a folder or
  // file inside on which anything is mounted (another file system, or a
  // bind mount, even of a folder of the same file system), or a mount at
  // `path` itself, is neither entered nor removed, and the folders above it
  // stay; everything else is removed. Fails with CrossesDevices (EXDEV) when
  // something was kept for that reason. For a tree whose content the program
  // did not make alone, such as an old program folder. By default it fails
  // with ENOTSUP, for file systems of tests that never remove trees.
  virtual IoStatus remove_tree_one_file_system(const std::filesystem::path& path);

  // Whether something is mounted at `path` itself (a link there is not
  // followed): another file system, or a bind mount, even of a folder of the
  // same file system. Nothing can be renamed over or away from such a name
  // (EBUSY). Where the kernel does not tell a mount's root (before Linux
  // 5.8), whether `path` lies on another device than the folder above it by
  // its text, which misses a bind mount of the same file system. By default
  // ENOTSUP.
  virtual IoResult<bool> mount_point(const std::filesystem::path& path);

  // Creates one folder with `mode` (its parent must exist). AlreadyExists
  // when anything is at the path.
  virtual IoStatus create_folder(const std::filesystem::path& path, std::uint32_t mode) = 0;

  // Full flush of an existing regular file written by other means (e.g. by
  // SQLite), making its content durable.
  virtual IoStatus sync_file(const std::filesystem::path& path) = 0;

  // Bytes available to an unprivileged user on the volume of `path`, which
  // must exist (statvfs: f_bavail * f_frsize).
  virtual IoResult<std::uint64_t> free_space(const std::filesystem::path& path) = 0;

  // The identity of the folder at `path` (links followed) and of each folder
  // above it as the system goes up through "..", the folder first and the
  // root last. Going up this way follows the folders as they are, not the
  // path's text: a link or ".." in the path, or a second mount, cannot hide
  // where the folder really stands. Fails when the path is not a folder or a
  // step up cannot be read.
  virtual IoResult<std::vector<FileIdentity>> folder_lineage(const std::filesystem::path& path) = 0;

  // The type of the file system that holds `path`, which must exist (the
  // kernel's magic number from statfs(2), e.g. 0x4d44 for FAT).
  virtual IoResult<std::uint64_t> file_system_type(const std::filesystem::path& path) = 0;

  // Removes the regular file at `path` (a link there is not followed, and
  // anything but a regular file is left: InvalidInput) only when no handle
  // holds its lock (WritableFile::lock), taking the lock itself for the
  // removal: EWOULDBLOCK while a handle holds it, and the system's error
  // where the file system keeps no locks, each with nothing removed. Not
  // durable until the folder is flushed. By default ENOTSUP.
  virtual IoStatus remove_unlocked_file(const std::filesystem::path& path);

  // Removes one empty folder (rmdir; a link there is not followed).
  // DirectoryNotEmpty when anything is in it, NotFound when nothing is there.
  // Not durable until the parent folder is flushed. By default ENOTSUP.
  virtual IoStatus remove_folder(const std::filesystem::path& path);

  // The path with every symbolic link, "." and ".." in it resolved, as the
  // system reaches what is there (realpath(3)): absolute, and naming the file
  // or folder itself wherever a chain of links leads. Fails when something on
  // the way is missing (NotFound for a link that leads nowhere). By default
  // ENOTSUP.
  virtual IoResult<std::filesystem::path> resolved_path(const std::filesystem::path& path);

  // What the symbolic link at `path` holds, as written (readlink(2)): one
  // step of a chain, relative to the link's folder unless absolute. Fails
  // with EINVAL when `path` is no link. By default ENOTSUP.
  virtual IoResult<std::filesystem::path> link_target(const std::filesystem::path& path);

  // Opens the folder at `path` (links followed) and holds it (OpenFolder,
  // files/open_folder.h): what is done through the answer happens in that
  // folder, wherever its path leads afterwards. NotADirectory when `path`
  // is no folder. By default ENOTSUP.
  virtual IoResult<std::unique_ptr<OpenFolder>> open_folder(const std::filesystem::path& path);

  // Gives an existing file or folder the permission bits `mode` (links
  // followed), whatever the process's creation mask: a file that must be
  // other than private (a program file, executable) is created and then
  // given its mode. Not durable until the file is synced or its folder
  // flushed. By default it fails with ENOTSUP, for file systems of tests
  // that never give modes.
  virtual IoStatus set_mode(const std::filesystem::path& path, std::uint32_t mode);

  // Whether this process may pass through the folder at `path` (links
  // followed) to what lies in it: the search permission the system grants
  // it, asked by going through the folder as any path into it would. A
  // folder it may list but not pass through, or pass through but not list,
  // is told apart from one it cannot reach at all (the error).
  // NotADirectory when `path` is no folder. By default ENOTSUP.
  virtual IoResult<bool> enterable(const std::filesystem::path& path);
};

// Whether `error`, the answer to a rename with a flag (renameat2
// RENAME_NOREPLACE or RENAME_EXCHANGE) that did nothing, means that the file
// system, the kernel or a sandbox around the process knows no such flag:
// EINVAL (ntfs-3g, NFS, FUSE without rename2), ENOSYS (a kernel or a
// sandbox without renameat2), ENOTSUP. Only then does a plain rename stand
// in for it.
bool rename_flags_unknown(int error);

// The computer's file system. Lives until the process ends; thread-safe.
FileSystem& real_file_system();

// real_file_system() as a shared handle that owns nothing, for the Backend.
std::shared_ptr<FileSystem> shared_real_file_system();

}  // namespace hesto
