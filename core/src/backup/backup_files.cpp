#include "backup/backup_files.h"

#include <dirent.h>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace hesto {

namespace {

class PosixSource final : public RandomAccessSource {
 public:
  explicit PosixSource(int fd) : fd_(fd) {}
  ~PosixSource() override { ::close(fd_); }
  IoResult<std::uint64_t> size() override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return last_io_error();
    return static_cast<std::uint64_t>(st.st_size);
  }
  IoResult<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) override {
    for (;;) {
      const ssize_t n = ::pread(fd_, buffer, length, static_cast<off_t>(offset));
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return last_io_error();
    }
  }

 private:
  int fd_;
};

std::optional<std::filesystem::path> nearest_existing(const std::filesystem::path& path) {
  std::filesystem::path at = path.is_absolute() ? path : std::filesystem::absolute(path);
  for (;;) {
    struct stat st;
    if (::stat(at.c_str(), &st) == 0) return at;
    if (!at.has_relative_path()) return std::nullopt;
    at = at.parent_path();
  }
}

}  // namespace

IoResult<std::unique_ptr<RandomAccessSource>> open_for_reading(FileSystem& fs, const std::filesystem::path& path) {
  (void)fs;
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return last_io_error();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    IoError error = last_io_error();
    ::close(fd);
    return error;
  }
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return IoError{EISDIR};
  }
  return std::unique_ptr<RandomAccessSource>(new PosixSource(fd));
}

IoResult<std::vector<FolderItem>> list_folder_items(FileSystem& fs, const std::filesystem::path& folder) {
  (void)fs;
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return last_io_error();
  std::vector<FolderItem> entries;
  for (;;) {
    errno = 0;
    dirent* item = ::readdir(dir);
    if (item == nullptr) {
      const int error = errno;
      ::closedir(dir);
      if (error != 0) return IoError{error};
      break;
    }
    const std::string name = item->d_name;
    if (name == "." || name == "..") continue;
    FolderItem entry;
    entry.name = name;
    struct stat st;
    if (::fstatat(dirfd(dir), item->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
      entry.kind = S_ISREG(st.st_mode)   ? EntryKind::Regular
                   : S_ISDIR(st.st_mode) ? EntryKind::Folder
                   : S_ISLNK(st.st_mode) ? EntryKind::Link
                                         : EntryKind::Other;
      entry.size = static_cast<std::uint64_t>(st.st_size);
      entry.modified = std::chrono::system_clock::time_point(
          std::chrono::duration_cast<std::chrono::system_clock::duration>(
              std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

void remove_tree(FileSystem& fs, const std::filesystem::path& folder) {
  (void)fs;
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

std::optional<std::string> volume_identity(const std::filesystem::path& path) {
  auto at = nearest_existing(path);
  if (!at) return std::nullopt;
  struct stat st;
  if (::stat(at->c_str(), &st) != 0) return std::nullopt;
  return std::to_string(static_cast<unsigned long long>(st.st_dev));
}

std::optional<std::string> filesystem_type_name(const std::filesystem::path& path) {
  auto at = nearest_existing(path);
  if (!at) return std::nullopt;
  struct statfs sf;
  if (::statfs(at->c_str(), &sf) != 0) return std::nullopt;
  switch (static_cast<unsigned long>(sf.f_type)) {
    case MSDOS_SUPER_MAGIC:
      return std::string("FAT");
    case 0x2011BAB0UL:
      return std::string("EXFAT");
    case EXT4_SUPER_MAGIC:
      return std::string("EXT4");
    case TMPFS_MAGIC:
      return std::string("TMPFS");
    case BTRFS_SUPER_MAGIC:
      return std::string("BTRFS");
    case XFS_SUPER_MAGIC:
      return std::string("XFS");
    case 0x5346544EUL:
      return std::string("NTFS");
    case OVERLAYFS_SUPER_MAGIC:
      return std::string("OVERLAY");
    default:
      return std::nullopt;
  }
}

std::optional<std::chrono::system_clock::time_point> modification_time(const std::filesystem::path& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return std::nullopt;
  return std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

IoResult<PathFacts> path_facts(const std::filesystem::path& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return last_io_error();
  PathFacts facts;
  facts.size = static_cast<std::uint64_t>(st.st_size);
  facts.modified = std::chrono::system_clock::time_point(std::chrono::duration_cast<std::chrono::system_clock::duration>(
      std::chrono::seconds(st.st_mtim.tv_sec) + std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
  return facts;
}

std::string lossy_text(const std::filesystem::path& path) {
  // Paths are bytes; answers are UTF-8 text.
  const std::string& raw = path.native();
  std::string out;
  out.reserve(raw.size());
  std::size_t i = 0;
  while (i < raw.size()) {
    const unsigned char c = static_cast<unsigned char>(raw[i]);
    std::size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    bool valid = len > 0 && i + len <= raw.size();
    for (std::size_t k = 1; valid && k < len; ++k) valid = (static_cast<unsigned char>(raw[i + k]) >> 6) == 2;
    if (valid && len > 1) {
      // Overlong forms, surrogates and values past U+10FFFF.
      std::uint32_t cp = c & (0x7F >> len);
      for (std::size_t k = 1; k < len; ++k) cp = (cp << 6) | (static_cast<unsigned char>(raw[i + k]) & 0x3F);
      valid = !((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
                (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF);
    }
    if (valid) {
      out.append(raw, i, len);
      i += len;
    } else {
      out += "\xEF\xBF\xBD";
      ++i;
    }
  }
  return out;
}

void sync_all_file_systems() { ::sync(); }

}  // namespace hesto
