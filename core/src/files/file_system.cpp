#include "files/file_system.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <limits>
#include <system_error>

namespace hesto {
namespace {

constexpr mode_t kFileMode = 0600;
constexpr mode_t kFolderMode = 0700;

// A path holding a NUL byte cannot be passed to the system: c_str() would
// silently name a shorter path.
bool unusable(const std::filesystem::path& path) {
  return path.native().find('\0') != std::string::npos;
}

IoStatus fsync_retrying(int fd) {
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return last_io_error();
  }
  return {};
}

class PosixWritableFile final : public WritableFile {
 public:
  explicit PosixWritableFile(int fd) : fd_(fd) {}
  ~PosixWritableFile() override {
    if (fd_ >= 0) ::close(fd_);
  }

  IoStatus append(std::string_view bytes) override {
    if (fd_ < 0) return IoError{EBADF};
    while (!bytes.empty()) {
      const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
      if (n < 0) {
        if (errno == EINTR) continue;
        return last_io_error();
      }
      if (n == 0) return IoError{EIO};
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
  }

  IoStatus write_at(std::uint64_t offset, std::string_view bytes) override {
    if (fd_ < 0) return IoError{EBADF};
    struct stat st;
    if (::fstat(fd_, &st) != 0) return last_io_error();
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

  int native_handle() const override { return fd_; }

 private:
  int fd_;
};

IoResult<std::unique_ptr<WritableFile>> open_writable(const std::filesystem::path& path, int flags) {
  if (unusable(path)) return IoError{EINVAL};
  int fd;
  do {
    fd = ::open(path.c_str(), flags | O_WRONLY | O_CLOEXEC, kFileMode);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_io_error();
  return std::unique_ptr<WritableFile>(new PosixWritableFile(fd));
}

class RealFileSystem final : public FileSystem {
 public:
  IoResult<std::unique_ptr<WritableFile>> create_new(const std::filesystem::path& path) override {
    return open_writable(path, O_CREAT | O_EXCL);
  }

  IoResult<std::unique_ptr<WritableFile>> open_append(const std::filesystem::path& path) override {
    return open_writable(path, O_CREAT | O_APPEND);
  }

  IoResult<std::string> read_file(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return last_io_error();
    std::string content;
    char buffer[64 * 1024];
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
    FileStatus status;
    status.kind = S_ISREG(st.st_mode)   ? FileKind::Regular
                  : S_ISDIR(st.st_mode) ? FileKind::Folder
                                        : FileKind::Other;
    status.size = static_cast<std::uint64_t>(st.st_size);
    return status;
  }

  IoStatus rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (unusable(from) || unusable(to)) return IoError{EINVAL};
    if (::rename(from.c_str(), to.c_str()) != 0) return last_io_error();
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
    if (!parent.empty() && parent != path) {
      if (IoStatus made = create_folders(parent); !made) return made;
    }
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

  IoResult<std::uint64_t> free_space(const std::filesystem::path& path) override {
    if (unusable(path)) return IoError{EINVAL};
    struct statvfs vfs;
    if (::statvfs(path.c_str(), &vfs) != 0) return last_io_error();
    const unsigned __int128 bytes =
        static_cast<unsigned __int128>(vfs.f_bavail) * static_cast<unsigned __int128>(vfs.f_frsize);
    constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();
    return bytes > kMax ? kMax : static_cast<std::uint64_t>(bytes);
  }
};

}  // namespace

FileSystem& real_file_system() {
  static RealFileSystem file_system;
  return file_system;
}

}  // namespace hesto
