#include "files/open_folder.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "files/posix_files.h"

namespace hesto {
namespace {

// One entry of a folder: not empty, ".", "..", nor holding '/' or NUL.
bool single_entry(const std::string& name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// What may not be replaced: ELOOP for a link, EISDIR for a folder, EEXIST
// for anything else but a regular file; 0 for a regular file.
int unreplaceable(const FileStatus& status) {
  if (status.link) return ELOOP;
  if (status.kind == FileKind::Regular) return 0;
  return status.kind == FileKind::Folder ? EISDIR : EEXIST;
}

}  // namespace

IoStatus replace_file_through(FolderCalls& calls, const std::string& from, const std::string& to) {
  IoStatus moved = calls.rename_entry(from, to, RenameMode::NoReplace);
  if (moved) return {};
  const bool flags_known = moved.error().code == EEXIST;
  // Else the file system (or the kernel, a sandbox) knows no rename flags;
  // every call judges the names alike. Both names lie in this one folder,
  // so no other answer (EXDEV neither) is taken for that.
  if (!flags_known && !rename_flags_unknown(moved.error().code)) return moved;
  IoResult<FileStatus> there = calls.entry_status(to);
  if (!there) {
    if (there.error().kind() != IoErrorKind::NotFound) return there.error();
    // Gone again meanwhile: once more, never over what came back; or,
    // without the flags, the plain rename after the look.
    return calls.rename_entry(from, to, flags_known ? RenameMode::NoReplace : RenameMode::Plain);
  }
  if (const int refused = unreplaceable(*there); refused != 0) return IoError{refused};
  IoStatus swapped = calls.rename_entry(from, to, RenameMode::Exchange);
  if (!swapped) {
    if (!rename_flags_unknown(swapped.error().code)) return swapped;
    // A file system that can neither refuse nor swap (FAT, ntfs-3g): the
    // plain rename after the look.
    return calls.rename_entry(from, to, RenameMode::Plain);
  }
  // `from` now holds what was at `to`: anything but a regular file put there
  // since the look above, or what cannot be looked at, goes back. A put-back
  // that fails leaves both names as they are, and its error tells the
  // caller that `from` is no longer its own file.
  IoResult<FileStatus> out = calls.entry_status(from);
  const int refused = out ? unreplaceable(*out) : 0;
  if (!out || refused != 0) {
    if (IoStatus back = calls.rename_entry(from, to, RenameMode::Exchange); !back) return back;
    if (!out) return out.error();
    return IoError{refused};
  }
  // The regular file taken out goes, and only it.
  (void)remove_own_file(calls, from, out->identity);
  return {};
}

IoStatus OpenFolder::lock(std::chrono::milliseconds) { return IoError{ENOTSUP}; }

IoResult<bool> OpenFolder::entry_locked(const std::string&) { return IoError{ENOTSUP}; }

IoStatus remove_own_file(FolderCalls& folder, const std::string& name, const FileIdentity& own) {
  IoResult<FileStatus> there = folder.entry_status(name);
  if (!there) return there.error();
  if (there->link || there->kind != FileKind::Regular || there->identity != own) return IoError{EEXIST};
  return folder.remove_file(name);
}

namespace {

class PosixOpenFolder final : public OpenFolder {
 public:
  PosixOpenFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
  ~PosixOpenFolder() override { ::close(fd_); }
  PosixOpenFolder(const PosixOpenFolder&) = delete;
  PosixOpenFolder& operator=(const PosixOpenFolder&) = delete;

  const std::filesystem::path& path() const override { return path_; }

  IoResult<std::vector<FileIdentity>> lineage() override {
    int fd;
    do {
      fd = ::openat(fd_, ".", O_PATH | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_io_error();
    return posix::lineage_from(fd);
  }

  IoResult<FileStatus> entry_status(const std::string& name) override {
    if (!single_entry(name)) return IoError{EINVAL};
    struct stat st;
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) return last_io_error();
    return posix::status_of(st);
  }

  IoResult<std::unique_ptr<WritableFile>> create_new(const std::string& name) override {
    if (!single_entry(name)) return IoError{EINVAL};
    int fd;
    do {
      fd = ::openat(fd_, name.c_str(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, posix::kFileMode);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_io_error();
    return posix::writable_file(fd);
  }

  IoStatus rename_entry(const std::string& from, const std::string& to, RenameMode mode) override {
    if (!single_entry(from) || !single_entry(to)) return IoError{EINVAL};
    const int done = mode == RenameMode::Plain
                         ? ::renameat(fd_, from.c_str(), fd_, to.c_str())
                         : ::renameat2(fd_, from.c_str(), fd_, to.c_str(),
                                       mode == RenameMode::NoReplace ? RENAME_NOREPLACE : RENAME_EXCHANGE);
    if (done != 0) return last_io_error();
    return {};
  }

  IoStatus replace_file(const std::string& from, const std::string& to) override {
    return replace_file_through(*this, from, to);
  }

  IoStatus remove_file(const std::string& name) override {
    if (!single_entry(name)) return IoError{EINVAL};
    if (::unlinkat(fd_, name.c_str(), 0) != 0) return last_io_error();
    return {};
  }

  IoStatus flush() override { return posix::fsync_retrying(fd_); }

  IoStatus create_folder(const std::string& name, std::uint32_t mode) override {
    if (!single_entry(name)) return IoError{EINVAL};
    if (::mkdirat(fd_, name.c_str(), static_cast<mode_t>(mode)) != 0) return last_io_error();
    return {};
  }

  IoResult<std::unique_ptr<OpenFolder>> open_folder(const std::string& name) override {
    if (name != "." && name != ".." && !single_entry(name)) return IoError{EINVAL};
    int fd;
    do {
      fd = ::openat(fd_, name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_io_error();
    return std::unique_ptr<OpenFolder>(new PosixOpenFolder(fd, path_ / name));
  }

  IoStatus remove_folder(const std::string& name) override {
    if (!single_entry(name)) return IoError{EINVAL};
    if (::unlinkat(fd_, name.c_str(), AT_REMOVEDIR) != 0) return last_io_error();
    return {};
  }

  IoResult<FolderListing> read() override {
    int fd;
    do {
      fd = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_io_error();
    return posix::read_folder_at(fd);
  }

  IoStatus remove_unlocked_file(const std::string& name) override {
    if (!single_entry(name)) return IoError{EINVAL};
    return posix::remove_unlocked_at(fd_, name.c_str());
  }

  IoStatus lock(std::chrono::milliseconds wait) override {
    // Looked at again every few milliseconds rather than waited for in the
    // kernel, so that the wait has its end.
    constexpr std::chrono::milliseconds kLookAgain{10};
    const bool forever = wait == std::chrono::milliseconds::max();
    const auto deadline = forever ? std::chrono::steady_clock::time_point::max() : std::chrono::steady_clock::now() + wait;
    while (::flock(fd_, LOCK_EX | LOCK_NB) != 0) {
      if (errno == EINTR) continue;
      if (errno != EWOULDBLOCK || std::chrono::steady_clock::now() >= deadline) return last_io_error();
      std::this_thread::sleep_for(kLookAgain);
    }
    return {};
  }

  IoResult<bool> entry_locked(const std::string& name) override {
    if (!single_entry(name)) return IoError{EINVAL};
    int fd;
    do {
      fd = ::openat(fd_, name.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return errno == ELOOP ? IoError{EINVAL} : last_io_error();
    IoResult<bool> locked = [&]() -> IoResult<bool> {
      struct stat held;
      if (::fstat(fd, &held) != 0) return last_io_error();
      if (!S_ISREG(held.st_mode)) return IoError{EINVAL};
      while (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        if (errno == EWOULDBLOCK) return true;
        if (errno != EINTR) return last_io_error();
      }
      return false;
    }();
    ::close(fd);
    return locked;
  }

 private:
  int fd_;
  std::filesystem::path path_;
};

}  // namespace

namespace posix {

std::unique_ptr<OpenFolder> open_folder_on(int fd, std::filesystem::path path) {
  return std::make_unique<PosixOpenFolder>(fd, std::move(path));
}

}  // namespace posix

}  // namespace hesto
