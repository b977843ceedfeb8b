/*
 * Puts the Linux file system calls behind the FileSystem interface and turns each failed call into
 * an IoStatus or IoResult built from errno. Path operations first refuse a path with an embedded
 * NUL, then open a descriptor and hand it to a helper or to a file object that owns it from then
 * on. The helpers in namespace posix work on descriptors already open, so listing, lineage and
 * removal of an unlocked file stay with the object that was opened even if its path changes
 * meanwhile. Locking has two cooperating sides: a writer locks and then checks that its file still
 * has a name, while a remover locks before it unlinks. The base class bodies near the end let an
 * implementation leave out optional operations, which then report ENOTSUP.
 */
#include "files/file_system.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <dirent.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <limits>
#include <optional>
#include <system_error>

#include "files/open_folder.h"
#include "files/posix_files.h"

namespace hesto {
namespace {

// Used for the folders create_folders makes: access for the owner alone. create_folder takes its
// mode from the caller instead.
constexpr mode_t kFolderMode = 0700;

// A path holding a NUL byte cannot be passed to the system: c_str() would
// silently name a shorter path.
bool unusable(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

// LOCK_NB makes a lock held through another open of the file an immediate error instead of a wait,
// and only an interrupted call is tried again. The lock belongs to the open file, so it lasts
// until the last descriptor for that open is closed.
IoStatus lock_without_waiting(int fd) {
  while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno != EINTR) return last_io_error();
  }
  return {};
}


// Device and inode together name one file whatever path led to it, so two hard links give equal
// identities. The number of a deleted file can be used again, so an identity says nothing about a
// file that is gone.
FileIdentity identity_of(const struct stat& st) {
  return FileIdentity{static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

namespace posix {

// Only an interruption is retried. Any other error goes straight to the caller, because a later
// fsync that succeeds would not prove that the data of the failed one reached the disk.
IoStatus fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_io_error();
  }
  return {};
}

// Links, pipes, sockets and devices all come out as Other. A link can only show up here when the
// caller used a stat that does not follow links.
FileKind kind_of(mode_t mode) {
  return S_ISREG(mode) ? FileKind::Regular : S_ISDIR(mode) ? FileKind::Folder : FileKind::Other;
}

// The caller's choice of stat decides what is described: after stat() `link` is false even if the
// path was a link, after lstat() it can be true.
FileStatus status_of(const struct stat& st) {
  FileStatus status;
  status.kind = kind_of(st.st_mode);
  status.size = static_cast<std::uint64_t>(st.st_size);
  // The mask keeps the permission bits with setuid, setgid and sticky, and drops the file type,
  // which `kind` already carries.
  status.mode = static_cast<std::uint32_t>(st.st_mode & 07777);
  status.identity = identity_of(st);
  status.link = S_ISLNK(st.st_mode);
  // Nanoseconds since 1970 in 64 bits reach to the year 2262 either way.
  using Clock = std::chrono::system_clock;
  // The division gives 9223372036 whole seconds. Taking one off leaves room for the nanoseconds
  // added below, which can come close to a full second.
  constexpr std::int64_t kLimit = std::numeric_limits<std::int64_t>::max() / 1'000'000'000 - 1;
  const std::int64_t seconds = st.st_mtim.tv_sec;
  // Outside the range the conversion would overflow a signed integer, so `modified` keeps its
  // default and the rest of the status is still filled in.
  if (seconds > -kLimit && seconds < kLimit) {
    status.modified = Clock::time_point(std::chrono::duration_cast<Clock::duration>(
        std::chrono::seconds(seconds) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  }
  return status;
}

// The lineage of the folder open at `fd` (closed here): each step opens
// ".." of the folder already open, so the walk follows the folders
// themselves and never the text of a path. The root is its own "..". A
// bound keeps a damaged file system from looping.
IoResult<std::vector<FileIdentity>> lineage_from(int fd) {
  // Running through all the steps without meeting the root leaves `failure` at its initial ELOOP,
  // which is then what the caller gets.
  constexpr int kMaxDepth = 4096;
  std::vector<FileIdentity> lineage;
  IoError failure{ELOOP};
  for (int depth = 0; depth < kMaxDepth; ++depth) {
    struct stat st;
    if (::fstat(fd, &st) != 0) {
      failure = last_io_error();
      break;
    }
    const FileIdentity here = identity_of(st);
    // The root shows itself by repeating. For /a/b the list grows to b, a, /, and the next step
    // finds / again and returns those three, innermost folder first.
    if (!lineage.empty() && lineage.back() == here) {
      ::close(fd);
      return lineage;
    }
    lineage.push_back(here);
    int up;
    do {
      // O_PATH asks for no read permission on the folder above, so a parent that may be passed
      // through but not listed does not break the walk.
      up = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (up < 0 && errno == EINTR);
    if (up < 0) {
      failure = last_io_error();
      break;
    }
    ::close(fd);
    // The child is closed only after its parent is open, so one descriptor is held between steps,
    // and the close after the loop fits every way of leaving it.
    fd = up;
  }
  ::close(fd);
  return failure;
}


// The entries of the folder open for reading at `fd` (closed here), as far
// as they read, sorted by name.
IoResult<FolderListing> read_folder_at(int fd) {
  // On success the DIR owns `fd` and closedir() closes it. On failure it is still ours, and the
  // error is taken first because close() could overwrite errno.
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const IoError error = last_io_error();
    ::close(fd);
    return error;
  }
  FolderListing listing;
  // readdir() returns null both at the end and on an error, and only errno tells them apart, so it
  // has to be zero before each call.
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    FolderEntry item{std::string(name), FileKind::Other};
    // The entry's own type comes with the name on most file systems; only
    // where it does not is the entry looked up (a folder of many photos is
    // listed without one call per file).
    if (entry->d_type == DT_REG) {
      item.kind = FileKind::Regular;
    } else if (entry->d_type == DT_DIR) {
      item.kind = FileKind::Folder;
    } else if (entry->d_type == DT_UNKNOWN) {
      struct stat st;
      // A failed lookup leaves the entry in the list as Other, since its name was read all the
      // same.
      if (::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) item.kind = kind_of(st.st_mode);
    }
    listing.entries.push_back(std::move(item));
    // The lookup above may have left an error in errno, which would make a normal end of the
    // folder look like a failed read.
    errno = 0;
  }
  const int read_errno = errno;
  ::closedir(dir);
  // A read error does not discard the names already found: the listing succeeds with `unread` set,
  // and callers that need the whole folder must check it.
  if (read_errno != 0) listing.unread = IoError{read_errno};
  // The system returns entries in no useful order. Sorting by the bytes of the name makes the
  // result repeatable.
  std::sort(listing.entries.begin(), listing.entries.end(),
            [](const FolderEntry& a, const FolderEntry& b) { return a.name < b.name; });
  return listing;
}

// Removes the regular file `name` of the folder open at `folder` (AT_FDCWD:
// a path) when no handle holds its lock (FileSystem::remove_unlocked_file).
IoStatus remove_unlocked_at(int folder, const char* name) {
  // Opened without following a link and without waiting on a pipe; only a
  // regular file goes on.
  int fd;
  // O_NOFOLLOW reports a link at the name as ELOOP. It is turned into EINVAL below, the same
  // answer as for any other thing that is not a regular file.
  do {
    fd = ::openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return errno == ELOOP ? IoError{EINVAL} : last_io_error();
  // The lambda gives all the checks one exit, so the descriptor is closed in one place. That close
  // also drops the lock, and it must come after the unlink, so that whoever locks next already
  // sees a file without a name.
  IoStatus removed = [&]() -> IoStatus {
    struct stat held;
    if (::fstat(fd, &held) != 0) return last_io_error();
    if (!S_ISREG(held.st_mode)) return IoError{EINVAL};
    if (IoStatus locked = lock_without_waiting(fd); !locked) return locked;
    // Still the file at that name (not one put there meanwhile)?
    struct stat named;
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0) return last_io_error();
    // The name now belongs to another file, whose lock was never taken. ENOENT says that the file
    // that was opened is no longer there to remove.
    if (named.st_dev != held.st_dev || named.st_ino != held.st_ino) return IoError{ENOENT};
    if (::unlinkat(folder, name, 0) != 0) return last_io_error();
    return {};
  }();
  ::close(fd);
  return removed;
}

}  // namespace posix

namespace {

using posix::fsync_retrying;
using posix::kind_of;
using posix::lineage_from;
using posix::read_folder_at;
using posix::remove_unlocked_at;
using posix::status_of;

// Owns its descriptor, with -1 standing for closed. After close() the operations that need the
// file return EBADF, while a second close() succeeds and does nothing.
class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  // An error from this close has nowhere to go, so a caller that must know about it calls close()
  // itself first.
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  IoStatus append(std::string_view bytes) override {
    if (fd_ < 0) return IoError{EBADF};
    // write() may take fewer bytes than offered. If 4096 of 7000 go out, the view shrinks to the
    // remaining 2904 and the loop goes on. After an error the part already written stays in the
    // file.
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_io_error();
      }
      // Zero bytes taken from a request that is not empty would repeat for ever, so it counts as
      // an input/output error.
      if (n == 0) return IoError{EIO};
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  IoStatus write_at(std::uint64_t offset, std::string_view bytes) override {
    if (fd_ < 0) return IoError{EBADF};
    struct stat st;
    if (::fstat(fd_, &st) != 0) return last_io_error();
    // The range must lie inside the current size. Comparing with the space left avoids adding
    // offset and length, which could wrap around. In a file of 100 bytes at offset 90, 10 bytes
    // pass and 11 give EINVAL.
    if (offset > static_cast<std::uint64_t>(st.st_size) ||
        bytes.size() > static_cast<std::uint64_t>(st.st_size) - offset) {
      return IoError{EINVAL};
    }
    while (!bytes.empty()) {
      const ssize_t n = ::pwrite(fd_, bytes.data(), bytes.size(), static_cast<off_t>(offset));
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_io_error();
      }
      if (n == 0) return IoError{EIO};
      bytes.remove_prefix(static_cast<std::size_t>(n));
      offset += static_cast<std::uint64_t>(n);
    }
    return {};
  }

  IoStatus sync() override {
    if (fd_ < 0) return IoError{EBADF};
    return fsync_retrying(fd_);
  }

  IoStatus close() override {
    if (fd_ < 0) return {};
    const int fd = fd_;
    // Cleared before the system call so that the destructor cannot close the number again. By then
    // another thread may have been given the same number for a different file.
    fd_ = -1;
    // On Linux the descriptor is released even when close fails; never retry.
    if (::close(fd) != 0 && errno != EINTR) return last_io_error();
    return {};
  }

  IoResult<std::uint64_t> size() const override {
    struct stat st;
    if (fd_ < 0) return IoError{EBADF};
    if (::fstat(fd_, &st) != 0) return last_io_error();
    return static_cast<std::uint64_t>(st.st_size);
  }

  // Works in both directions: a size beyond the current end extends the file with bytes that read
  // as zero.
  IoStatus truncate(std::uint64_t size) override {
    if (fd_ < 0) return IoError{EBADF};
    while (::ftruncate(fd_, static_cast<off_t>(size)) != 0) {
      if (errno != EINTR) return last_io_error();
    }
    return {};
  }

  int native_handle() const override { return fd_; }

  IoResult<FileIdentity> identity() const override {
    if (fd_ < 0) return IoError{EBADF};
    struct stat st;
    if (::fstat(fd_, &st) != 0) return last_io_error();
    return identity_of(st);
  }

  IoStatus lock() override {
    if (fd_ < 0) return IoError{EBADF};
    // The order matters: checking the link count before holding the lock would leave a gap in
    // which a remover could still unlink the file. When the check fails the lock stays with this
    // handle until it is closed.
    if (IoStatus locked = lock_without_waiting(fd_); !locked) return locked;
    // A remover takes the lock before it removes, so a file that lost its
    // name before this lock was taken is gone for good.
    struct stat st;
    if (::fstat(fd_, &st) != 0) return last_io_error();
    if (st.st_nlink == 0) return IoError{ENOENT};
    return {};
  }

 private:
  int fd_;
};

// Reads with pread(), so every call names its own offset and there is no shared file position for
// callers to disturb. The descriptor must be open when passed in and is held until destruction.
class PosixReadableFile final : public ReadableFile {
 public:
  explicit PosixReadableFile(int fd) : fd_(fd) {}
  ~PosixReadableFile() override { ::close(fd_); }

  // The whole `length` is allocated before anything is read, then cut to what arrived, so a huge
  // length costs memory even on a small file.
  IoResult<std::string> read_at(std::uint64_t offset, std::size_t length) override {
    std::string bytes(length, '\0');
    IoResult<std::size_t> done = read_into(offset, bytes.data(), length);
    if (!done) return done.error();
    bytes.resize(*done);
    return bytes;
  }

  // A count below `length` means the end of the file was reached. With 10 bytes in the file,
  // offset 6 and length 8, the first read gives 4, the next gives 0, and the result is 4. An error
  // part way reports no count, though the buffer may have been written to.
  IoResult<std::size_t> read_into(std::uint64_t offset, char* buffer, std::size_t length) override {
    std::size_t done = 0;
    while (done < length) {
      const ssize_t n = ::pread(fd_, buffer + done, length - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_io_error();
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    return done;
  }

  IoResult<std::uint64_t> size() const override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return last_io_error();
    return static_cast<std::uint64_t>(st.st_size);
  }

 private:
  int fd_;
};

// Returns -1 with errno set, so callers must turn it into an error before making another call. No
// mode is passed to open(), so `flags` must not contain O_CREAT.
int open_retrying(const std::filesystem::path& path, int flags) {
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  return fd;
}



// The mount a removal stays on: its device and, where the kernel tells it,
// its mount id, which also tells a bind mount of a folder of the same file
// system from the folders around it.
struct Mount {
  std::uint64_t device_major = 0, device_minor = 0;
  // Empty where the kernel gives no mount id. Two empty ids compare equal, which leaves the device
  // numbers to decide.
  std::optional<std::uint64_t> id;

  bool operator==(const Mount&) const = default;
};

// The mount of the entry `name` in the folder `dirfd` (of `dirfd` itself for
// an empty name). Links are not followed and nothing is mounted on the way.
std::optional<Mount> mount_of(int dirfd, const char* name) {
  struct statx stx;
  const int flags = AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | (*name == '\0' ? AT_EMPTY_PATH : 0);
  // Failure leaves errno as statx() set it, and the callers read it to tell a missing entry from
  // one that could not be examined.
  if (::statx(dirfd, name, flags, STATX_TYPE | STATX_MNT_ID, &stx) != 0) return std::nullopt;
  Mount mount{stx.stx_dev_major, stx.stx_dev_minor, std::nullopt};
  if ((stx.stx_mask & STATX_MNT_ID) != 0) mount.id = stx.stx_mnt_id;
  return mount;
}

// What a removal that stays on one mount passed over.
struct Removal {
  // Borrowed from the caller, so the Mount must outlive the whole recursive removal.
  const Mount* stay = nullptr;  // none: no bound (links are never followed either way)
  bool kept = false;            // something on another mount was left in place
};

// Removes what is inside the open folder `fd`, then nothing else. Bound to a
// mount, it neither enters nor removes an entry on another one (checked by
// name, then again on the opened folder itself); the folders above such an
// entry stay, and the rest goes on being removed.
IoStatus remove_inside(int fd, Removal& removal) {
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const IoError error = last_io_error();
    ::close(fd);
    return error;
  }
  // All names are collected before the first removal, because deleting entries while readdir() is
  // walking the folder may make it skip some.
  std::vector<std::string> names;
  errno = 0;
  while (const dirent* entry = ::readdir(dir)) {
    const std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  IoStatus outcome;
  if (errno != 0) outcome = last_io_error();
  const int dfd = ::dirfd(dir);
  for (const std::string& name : names) {
    // The first real failure ends the work here and, passed up as `outcome`, in the folders above.
    // What was already removed stays removed. An entry that was kept is not a failure and does not
    // stop the loop.
    if (!outcome) break;
    struct stat st;
    if (::fstatat(dfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      // An entry that vanished on its own is already in the wanted state, so here and at the
      // unlink calls below ENOENT is ignored.
      if (errno != ENOENT) outcome = last_io_error();
      continue;
    }
    if (removal.stay != nullptr) {
      const std::optional<Mount> mount = mount_of(dfd, name.c_str());
      if (!mount && errno == ENOENT) continue;
      // An entry whose mount cannot be determined is treated like one on another mount and left in
      // place.
      if (!mount || *mount != *removal.stay) {
        removal.kept = true;
        continue;
      }
    }
    if (S_ISDIR(st.st_mode)) {
      const int child = ::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (child < 0) {
        outcome = last_io_error();
        continue;
      }
      if (removal.stay != nullptr) {
        // Something may have been mounted on the name between the check above and the open, so the
        // folder actually opened is checked before anything inside it is touched.
        const std::optional<Mount> opened = mount_of(child, "");
        if (!opened || *opened != *removal.stay) {
          ::close(child);
          removal.kept = true;
          continue;
        }
      }
      // The flag is reset to learn whether this one child kept something, then merged back. If an
      // earlier sibling kept an entry and this child did not, the child is still removed and the
      // flag ends up true.
      const bool kept_before = removal.kept;
      removal.kept = false;
      IoStatus inner = remove_inside(child, removal);
      const bool kept_inside = removal.kept;
      removal.kept = kept_before || kept_inside;
      if (!inner) {
        outcome = inner;
        continue;
      }
      if (kept_inside) continue;  // it still holds what was kept
      if (::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT) outcome = last_io_error();
    } else if (::unlinkat(dfd, name.c_str(), 0) != 0 && errno != ENOENT) {
      outcome = last_io_error();
    }
  }
  ::closedir(dir);
  return outcome;
}

// Opens what is at `path` for reading when it is a regular file. The open
// itself never waits (a named pipe with no writer would hold a plain open
// for ever), and anything but a regular file is closed again unread.
IoResult<int> open_regular_for_reading(const std::filesystem::path& path) {
  if (unusable(path)) return IoError{EINVAL};
  const int fd = open_retrying(path, O_RDONLY | O_NONBLOCK);
  if (fd < 0) return last_io_error();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    const IoError error = last_io_error();
    ::close(fd);
    return error;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return IoError{S_ISDIR(st.st_mode) ? EISDIR : EINVAL};
  }
  const int flags = ::fcntl(fd, F_GETFL);
  // O_NONBLOCK was needed only for the open. The result is ignored because the flag makes no
  // practical difference when reading a regular file.
  if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return fd;
}

// The file mode matters only when `flags` has O_CREAT and the file is new; the umask can take
// further bits away, and an existing file keeps its own mode.
IoResult<std::unique_ptr<WritableFile>> open_writable(const std::filesystem::path& path, int flags) {
  if (unusable(path)) return IoError{EINVAL};
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, posix::kFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_io_error();
  return std::unique_ptr<WritableFile>(new PosixWritableFile(fd));
}


class RealFileSystem final : public FileSystem {
 public:
  IoResult<std::unique_ptr<WritableFile>> create_new(const std::filesystem::path& path) override {
    // O_EXCL gives EEXIST for anything at the name, even a link pointing nowhere, so success means
    // this call made the file.
    return open_writable(path, O_CREAT | O_EXCL);
  }

  IoResult<std::unique_ptr<WritableFile>> open_append(const std::filesystem::path& path) override {
    // O_APPEND moves each write to the end as it is at that moment, so content added through
    // another handle is not overwritten.
    return open_writable(path, O_CREAT | O_APPEND);
  }

  IoResult<std::string> read_file(const std::filesystem::path& path) override {
    IoResult<int> opened = open_regular_for_reading(path);
    if (!opened) return opened.error();
    const int fd = *opened;
    std::string content;
    char buffer[64 * 1024];
    // Reads until the end instead of relying on a size taken earlier, so a file that grows or
    // shrinks meanwhile is still read up to its actual end.
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0) {
        if (errno == EINTR) continue;
        const IoError error = last_io_error();
        ::close(fd);
        return error;
      }
      if (n == 0) break;
      content.append(buffer, static_cast<std::size_t>(n));
    }
    ::close(fd);
    return content;
  }

  IoResult<FileStatus> status(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return last_io_error();
    return status_of(st);
  }

  IoResult<FileStatus> entry_status(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return last_io_error();
    return status_of(st);
  }

  IoResult<bool> mount_point(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    struct statx here;
    if (::statx(AT_FDCWD, path.c_str(), AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, STATX_TYPE, &here) != 0)
      return last_io_error();
    // The mask says whether the kernel knows this attribute at all. Only where it does not are the
    // device numbers of the entry and of its parent compared.
    if ((here.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0) return (here.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    // A bare name such as "a" has an empty parent path, which the system would reject, so the
    // current folder stands in.
    const std::filesystem::path above = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    struct statx folder;
    if (::statx(AT_FDCWD, above.c_str(), AT_NO_AUTOMOUNT, STATX_TYPE, &folder) != 0) return last_io_error();
    return here.stx_dev_major != folder.stx_dev_major || here.stx_dev_minor != folder.stx_dev_minor;
  }

  IoStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (unusable(from) || unusable(to)) return IoError{EINVAL};
    if (::rename(from.c_str(), to.c_str()) != 0) return last_io_error();
    return {};
  }

  IoStatus exchange(const std::filesystem::path& first, const std::filesystem::path& second) override {
    if (unusable(first) || unusable(second)) return IoError{EINVAL};
    // Swaps the two names in one step, so there is no moment when either is missing. Both must
    // exist. Where the kernel or file system lacks this, rename_flags_unknown() recognises the
    // error.
    if (::renameat2(AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) != 0) return last_io_error();
    return {};
  }

  IoStatus remove_file(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    if (::unlink(path.c_str()) != 0) return last_io_error();
    return {};
  }

  IoStatus create_folders(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    if (path.empty()) return {};
    struct stat st;
    if (::stat(path.c_str(), &st) == 0) {
      if (S_ISDIR(st.st_mode)) return {};
      return IoError{ENOTDIR};
    }
    if (errno != ENOENT) return last_io_error();
    const std::filesystem::path parent = path.parent_path();
    // The parent of "/" is "/" itself, so without the second test the recursion would not end. For
    // "a/b/c" with only "a" present, the calls go down to "a", then "b" and "c" are made on the
    // way back.
    if (!parent.empty() && parent != path) {
      if (IoStatus made = create_folders(parent); !made) return made;
    }
    // EEXIST is accepted because another process may have made the folder since the check. It also
    // comes up for "a/b/", whose parent path "a/b" was created just before.
    if (::mkdir(path.c_str(), kFolderMode) != 0 && errno != EEXIST) return last_io_error();
    return {};
  }

  IoStatus flush_folder(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_io_error();
    IoStatus flushed = fsync_retrying(fd);
    ::close(fd);
    return flushed;
  }

  IoResult<std::vector<FolderEntry>> list_folder(const std::filesystem::path& path) override {
    IoResult<FolderListing> listing = read_folder(path);
    if (!listing) return listing.error();
    // A partly read folder is an error here, so the caller never takes an incomplete list for a
    // full one. read_folder() hands out the partial result.
    if (listing->unread) return *listing->unread;
    return std::move(listing->entries);
  }

  IoResult<FolderListing> read_folder(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    const int fd = open_retrying(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return last_io_error();
    return read_folder_at(fd);
  }

  IoResult<std::unique_ptr<ReadableFile>> open_read(const std::filesystem::path& path) override {
    IoResult<int> opened = open_regular_for_reading(path);
    if (!opened) return opened.error();
    return std::unique_ptr<ReadableFile>(new PosixReadableFile(*opened));
  }

  IoStatus remove_tree(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    struct stat st;
    // lstat() makes a link count as itself: it is unlinked, and whatever it points to is left
    // alone.
    if (::lstat(path.c_str(), &st) != 0) return last_io_error();
    if (!S_ISDIR(st.st_mode)) {
      if (::unlink(path.c_str()) != 0) return last_io_error();
      return {};
    }
    const int fd = open_retrying(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (fd < 0) return last_io_error();
    // With no mount set, the removal also goes into folders on other mounts.
    Removal anywhere;
    if (IoStatus inside = remove_inside(fd, anywhere); !inside) return inside;
    if (::rmdir(path.c_str()) != 0) return last_io_error();
    return {};
  }

  IoStatus remove_tree_one_file_system(const std::filesystem::path& given) override {
    if (unusable(given)) return IoError{EINVAL};
    std::filesystem::path path = given;
    if (!path.has_filename()) path = path.parent_path();  // "a/b/" is "a/b"
    const std::filesystem::path name = path.filename();
    // "/" ends up with an empty name, and "." or ".." do not name an entry of the parent opened
    // below, so all three are refused.
    if (name.empty() || name == "." || name == "..") return IoError{EINVAL};
    const std::filesystem::path parent = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Everything after this goes through the open parent, so renaming a folder further up cannot
    // redirect the removal. O_PATH is enough because the parent is never listed.
    const int parent_fd = open_retrying(parent, O_PATH | O_DIRECTORY);
    if (parent_fd < 0) return last_io_error();
    const std::optional<Mount> stay = mount_of(parent_fd, "");
    struct stat st;
    IoStatus outcome;
    if (!stay) {
      outcome = last_io_error();
    } else if (::fstatat(parent_fd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      outcome = last_io_error();
    } else if (const std::optional<Mount> own = mount_of(parent_fd, name.c_str()); !own || *own != *stay) {
      outcome = IoError{EXDEV};  // something is mounted at the name itself
    } else if (!S_ISDIR(st.st_mode)) {
      if (::unlinkat(parent_fd, name.c_str(), 0) != 0) outcome = last_io_error();
    } else {
      const int fd = ::openat(parent_fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      const std::optional<Mount> opened = fd >= 0 ? mount_of(fd, "") : std::nullopt;
      if (fd < 0) {
        outcome = last_io_error();
      } else if (!opened || *opened != *stay) {
        ::close(fd);
        outcome = IoError{EXDEV};
      } else {
        Removal removal{&*stay, false};
        outcome = remove_inside(fd, removal);
        // Everything on the starting mount that could go is gone by now, but EXDEV tells the
        // caller that the tree still exists. It also makes the next line skip the top folder,
        // which is not empty.
        if (outcome && removal.kept) outcome = IoError{EXDEV};
        if (outcome && ::unlinkat(parent_fd, name.c_str(), AT_REMOVEDIR) != 0) outcome = last_io_error();
      }
    }
    ::close(parent_fd);
    return outcome;
  }

  // Makes exactly one folder: a missing parent or an existing entry is an error, unlike in
  // create_folders(). If the mode cannot be set, the new folder stays.
  IoStatus create_folder(const std::filesystem::path& path, std::uint32_t mode) override {
    if (unusable(path)) return IoError{EINVAL};
    if (::mkdir(path.c_str(), static_cast<mode_t>(mode)) != 0) return last_io_error();
    // The umask may have cleared bits the caller asked for.
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return last_io_error();
    return {};
  }

  IoStatus sync_file(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    // Linux allows fsync() on a descriptor opened for reading, so no write permission is needed to
    // flush the file.
    const int fd = open_retrying(path, O_RDONLY);
    if (fd < 0) return last_io_error();
    IoStatus synced = fsync_retrying(fd);
    ::close(fd);
    return synced;
  }

  IoResult<std::uint64_t> free_space(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    struct statvfs vfs;
    if (::statvfs(path.c_str(), &vfs) != 0) return last_io_error();
    // f_bavail counts the blocks open to ordinary users, without those reserved for root. 1000
    // blocks of 4096 bytes give 4096000. The 128-bit product cannot overflow, and one too large
    // for the result is capped at its maximum.
    const unsigned __int128 bytes =
        static_cast<unsigned __int128>(vfs.f_bavail) * static_cast<unsigned __int128>(vfs.f_frsize);
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    return bytes > kMax ? kMax : static_cast<std::uint64_t>(bytes);
  }

  IoResult<std::vector<FileIdentity>> folder_lineage(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    const int fd = open_retrying(path, O_PATH | O_DIRECTORY);
    if (fd < 0) return last_io_error();
    return lineage_from(fd);
  }

  IoResult<std::unique_ptr<OpenFolder>> open_folder(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    // Read-only, so that the folder can be flushed through it.
    const int fd = open_retrying(path, O_RDONLY | O_DIRECTORY);
    if (fd < 0) return last_io_error();
    return posix::open_folder_on(fd, path);
  }

  IoResult<std::uint64_t> file_system_type(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    struct statfs sf;
    if (::statfs(path.c_str(), &sf) != 0) return last_io_error();
    return static_cast<std::uint64_t>(sf.f_type);
  }

  IoStatus set_mode(const std::filesystem::path& path, std::uint32_t mode) override {
    if (unusable(path)) return IoError{EINVAL};
    if (::chmod(path.c_str(), static_cast<mode_t>(mode)) != 0) return last_io_error();
    return {};
  }

  IoStatus remove_unlocked_file(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    return remove_unlocked_at(AT_FDCWD, path.c_str());
  }

  IoStatus remove_folder(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    // rmdir() refuses a folder that still has entries, so nothing inside can be lost through this
    // call.
    if (::rmdir(path.c_str()) != 0) return last_io_error();
    return {};
  }

  IoResult<std::filesystem::path> resolved_path(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    // With a null buffer realpath() allocates the result, which has to be released with free().
    // Every part of the path must exist, or the call fails.
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return last_io_error();
    std::filesystem::path answer(resolved);
    std::free(resolved);
    return answer;
  }

  IoResult<bool> enterable(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    // Held without any permission on the folder itself; then its own "."
    // is looked up in it, which the system allows only with search
    // permission (its own rules, ACLs and capabilities alike).
    int fd;
    do {
      fd = ::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_io_error();
    struct stat st;
    const int looked = ::fstatat(fd, ".", &st, 0);
    // Saved before close(), which may change errno.
    const int error = errno;
    ::close(fd);
    if (looked == 0) return true;
    // Only a refusal of permission is the answer "no". Other failures say nothing about permission
    // and are passed on as errors.
    if (error == EACCES) return false;
    return IoError{error};
  }

  IoResult<std::filesystem::path> link_target(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    std::string target(256, '\0');
    for (;;) {
      const ssize_t length = ::readlink(path.c_str(), target.data(), target.size());
      if (length < 0) return last_io_error();
      // readlink() cuts a long target without an error, so a full buffer may hold only part of it.
      // A target of exactly 256 bytes fills the first buffer, is read again with 512 and is then
      // accepted.
      if (static_cast<std::size_t>(length) < target.size()) {
        target.resize(static_cast<std::size_t>(length));
        return std::filesystem::path(std::move(target));
      }
      target.resize(target.size() * 2);
    }
  }
};

}  // namespace

namespace posix {

// The returned object takes over `fd` and closes it.
std::unique_ptr<WritableFile> writable_file(int fd) { return std::make_unique<PosixWritableFile>(fd); }

}  // namespace posix

// Fallback built on read_at() for implementations without a direct read. It costs one extra copy,
// and `buffer` must have room for `length` bytes.
IoResult<std::size_t> ReadableFile::read_into(std::uint64_t offset, char* buffer, std::size_t length) {
  IoResult<std::string> bytes = read_at(offset, length);
  if (!bytes) return bytes.error();
  std::copy(bytes->begin(), bytes->end(), buffer);
  return bytes->size();
}

// Fallback for implementations that only have list_folder(). That call gives either all entries or
// an error, so `unread` is always empty here.
IoResult<FolderListing> FileSystem::read_folder(const std::filesystem::path& path) {
  IoResult<std::vector<FolderEntry>> entries = list_folder(path);
  if (!entries) return entries.error();
  return FolderListing{std::move(entries).value(), std::nullopt};
}

// This and the defaults below answer ENOTSUP without touching anything, so a caller can tell a
// missing operation from one that was tried and failed.
IoStatus FileSystem::set_mode(const std::filesystem::path&, std::uint32_t) { return IoError{ENOTSUP}; }

IoResult<std::unique_ptr<OpenFolder>> FileSystem::open_folder(const std::filesystem::path&) { return IoError{ENOTSUP}; }

IoStatus FileSystem::remove_tree_one_file_system(const std::filesystem::path&) { return IoError{ENOTSUP}; }

IoResult<bool> FileSystem::mount_point(const std::filesystem::path&) { return IoError{ENOTSUP}; }

IoStatus FileSystem::remove_unlocked_file(const std::filesystem::path&) { return IoError{ENOTSUP}; }

IoStatus FileSystem::remove_folder(const std::filesystem::path&) { return IoError{ENOTSUP}; }

IoStatus FileSystem::exchange(const std::filesystem::path&, const std::filesystem::path&) { return IoError{ENOTSUP}; }

IoResult<std::filesystem::path> FileSystem::resolved_path(const std::filesystem::path&) { return IoError{ENOTSUP}; }

IoResult<std::filesystem::path> FileSystem::link_target(const std::filesystem::path&) { return IoError{ENOTSUP}; }

IoResult<bool> FileSystem::enterable(const std::filesystem::path&) { return IoError{ENOTSUP}; }

// For callers of exchange(): a file system without the flag answers EINVAL, a kernel without the
// call ENOSYS, and the base class ENOTSUP. Other errors mean the swap itself failed.
bool rename_flags_unknown(int error) { return error == EINVAL || error == ENOSYS || error == ENOTSUP; }

IoStatus WritableFile::lock() { return IoError{ENOTSUP}; }

IoResult<FileIdentity> WritableFile::identity() const { return IoError{ENOTSUP}; }

// Built on first use, which the language makes safe between threads, and shared by all callers.
// The class has no data members, so the callers share no state through it.
FileSystem& real_file_system() {
  static RealFileSystem file_system;
  return file_system;
}

std::shared_ptr<FileSystem> shared_real_file_system() {
  // The deleter does nothing because the object is a static, not from the heap. Dropping the last
  // pointer leaves the file system usable.
  return std::shared_ptr<FileSystem>(&real_file_system(), [](FileSystem*) {});
}

}  // namespace hesto
