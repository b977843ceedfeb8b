// OpenFolder: a folder held open by its descriptor, and the move in it
// that never replaces a link or a folder (replace_file), written once over
// its single calls (FolderCalls) so that a test's folder takes the very same
// steps as the computer's. FileSystem::open_folder hands it out.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "files/io_error.h"

namespace hesto {

// How one rename in a held folder treats what lies at its target.
enum class RenameMode {
  NoReplace,  // renameat2 RENAME_NOREPLACE: EEXIST where anything lies
  Exchange,   // renameat2 RENAME_EXCHANGE: the two names swap what they hold
  Plain,      // renameat: replaces a file or a link lying there
};

// The single calls a move in a held folder is made of, each one system call
// on that folder (see OpenFolder::replace_file). Names are single entries:
// empty, ".", ".." or a name holding '/' or NUL fail with EINVAL.
class FolderCalls {
 public:
  virtual ~FolderCalls() = default;

  // The entry `name` itself (a symbolic link is not followed). NotFound
  // when nothing is there.
  virtual IoResult<FileStatus> entry_status(const std::string& name) = 0;

  // One rename of `from` to `to`, both in this folder. A file system that
  // knows no rename flags (ntfs-3g, NFS, FUSE without rename2) answers a
  // NoReplace or an Exchange with EINVAL, a kernel or a sandbox without
  // renameat2 with ENOSYS (rename_flags_unknown), and does nothing.
  virtual IoStatus rename_entry(const std::string& from, const std::string& to, RenameMode mode) = 0;

  // Removes the file (not a folder; a link itself) `name`. NotFound when
  // nothing is there.
  virtual IoStatus remove_file(const std::string& name) = 0;
};

// The move of OpenFolder::replace_file through `calls`: written once, so a
// test's folder takes the very same steps as the computer's.
IoStatus replace_file_through(FolderCalls& calls, const std::string& from, const std::string& to);

// Removes `name` only while what lies there is the file `own` (a writer's
// own file, its identity taken from the open file: WritableFile::identity):
// anything else there by then, such as a link a move could not put back,
// stays, and the answer is EEXIST. A file system cannot remove a name on a
// condition, so a swap in the instant between the look and the removal is
// not seen.
IoStatus remove_own_file(FolderCalls& folder, const std::string& name, const FileIdentity& own);

// A folder held open by its descriptor (openat(2) and its kin): every step
// names an entry of this folder itself, so a folder swapped, moved or
// replaced by a link at the path it was opened by after the open cannot
// redirect a step into another folder. A writer that judges a place and
// then writes there opens the folder once, judges it (lineage) and writes
// only through it. Names are single entries (see FolderCalls). Destroying
// it closes the descriptor. Used by one thread at a time.
class OpenFolder : public FolderCalls {
 public:
  // The path it was opened by, for messages and logs only.
  virtual const std::filesystem::path& path() const = 0;

  // The identity of this folder and of each folder above it as the system
  // goes up through "..", this folder first and the root last (as
  // FileSystem::folder_lineage, from the open folder itself).
  virtual IoResult<std::vector<FileIdentity>> lineage() = 0;

  // Creates the file `name` for writing, mode 0600, only where nothing is:
  // AlreadyExists when anything (a link too, never followed) is there.
  virtual IoResult<std::unique_ptr<WritableFile>> create_new(const std::string& name) = 0;

  // Moves the file `from` to `to`, both in this folder, where `to` holds
  // nothing or a regular file (which it replaces). A symbolic link at `to`
  // is never replaced (ELOOP), nor a folder (EISDIR), nor anything else
  // (EEXIST), even when it is put there between a check and this call:
  // where the file system can, the move refuses to replace
  // (RENAME_NOREPLACE) or swaps the two names (RENAME_EXCHANGE) and looks at
  // what it took out, putting it back when it is no regular file; the
  // regular file taken out is removed. On a file system that knows no
  // rename flags it looks at `to` and then renames plainly (what is put at
  // `to` in the instant between the two is replaced). `from` stays where it
  // was on a failure, but for one: a put-back that fails answers with its
  // own error, and then `to` holds the moved file and `from` what was taken
  // out, neither touched again (remove_own_file leaves it). Not durable
  // until flush().
  virtual IoStatus replace_file(const std::string& from, const std::string& to) = 0;

  // Creates the folder `name` with `mode`, only where nothing is:
  // AlreadyExists when anything (a link too, never followed) is there. Not
  // durable until flush().
  virtual IoStatus create_folder(const std::string& name, std::uint32_t mode) = 0;

  // Opens the folder `name` of this folder and holds it, as
  // FileSystem::open_folder does: a link there is followed from this
  // folder, and "." and ".." (allowed here) are this folder and the one
  // above it as the system goes up. NotADirectory when it is no folder. Its
  // path() is this folder's with `name` added.
  virtual IoResult<std::unique_ptr<OpenFolder>> open_folder(const std::string& name) = 0;

  // Removes the empty folder `name` (a link there is not followed:
  // NotADirectory). DirectoryNotEmpty when anything is in it, NotFound when
  // nothing is there. Not durable until flush().
  virtual IoStatus remove_folder(const std::string& name) = 0;

  // The entries of this folder as far as they read (as
  // FileSystem::read_folder).
  virtual IoResult<FolderListing> read() = 0;

  // FileSystem::remove_unlocked_file of the entry `name`: only a regular
  // file (a link is not followed: InvalidInput) whose lock no handle holds.
  // Not durable until flush().
  virtual IoStatus remove_unlocked_file(const std::string& name) = 0;

  // Full flush of this folder (fsync of its descriptor): creations, moves
  // and removals in it are durable once it returned.
  virtual IoStatus flush() = 0;

  // Takes this folder's own lock (flock of its descriptor, exclusive),
  // waiting up to `wait` while another descriptor of the folder holds it
  // (milliseconds::max(): as long as it takes). It is held until this
  // OpenFolder is destroyed, and every other descriptor of the folder, in
  // this process or another, sees it. EWOULDBLOCK once the wait is over;
  // the system's error where the file system keeps no locks. By default
  // ENOTSUP.
  virtual IoStatus lock(std::chrono::milliseconds wait);

  // Whether a descriptor holds a lock (flock) on the regular file `name` of
  // this folder. The file is opened without following a link, without
  // waiting on a pipe and without being created, and a shared lock is tried
  // on it and let go at once: for that instant an exclusive lock tried
  // elsewhere without waiting fails, so a caller looks only while nobody
  // else takes that lock (under a lock of its own they share). NotFound when
  // nothing lies there, InvalidInput for anything but a regular file. By
  // default ENOTSUP.
  virtual IoResult<bool> entry_locked(const std::string& name);
};

}  // namespace hesto
