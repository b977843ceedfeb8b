#include "updater/program_install.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "files/atomic_write.h"
#include "logging/log.h"

namespace fs_ns = std::filesystem;

namespace hesto {

namespace {

struct ZipCloser {
  void operator()(zip_t* archive) const { zip_discard(archive); }
};
struct ZipFileCloser {
  void operator()(zip_file_t* file) const { zip_fclose(file); }
};

constexpr mode_t kDefaultFileMode = 0644;
constexpr mode_t kDefaultFolderMode = 0755;
constexpr mode_t kModeMask = 0755;

std::string io_text(const IoError& error) { return error.describe(); }

fs_ns::path parent_of(const InstallLayout& layout) { return layout.program_folder.parent_path(); }
std::string hidden_name(const InstallLayout& layout, std::string_view suffix) {
  return fmt::format(".{}{}", layout.program_folder.filename().string(), suffix);
}

// The relative path of an archive entry, or nullopt for a name that could
// reach outside the destination. `folder` is set for names ending in "/".
std::optional<fs_ns::path> safe_entry_path(std::string_view name, bool& folder) {
  folder = !name.empty() && name.back() == '/';
  if (folder) name.remove_suffix(1);
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  fs_ns::path path;
  while (true) {
    std::size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    path /= std::string(part);
    if (slash == std::string_view::npos) return path;
    name.remove_prefix(slash + 1);
  }
}

UpdateStatus write_entry(zip_t* archive, zip_uint64_t index, const fs_ns::path& target, mode_t mode, FileSystem& fs) {
  std::unique_ptr<zip_file_t, ZipFileCloser> entry(zip_fopen_index(archive, index, 0));
  if (!entry) return update_error(fmt::format("the package entry {} cannot be read: {}", index, zip_strerror(archive)));
  IoResult<std::unique_ptr<WritableFile>> file = fs.create_new(target);
  if (!file.ok()) return update_error(fmt::format("{} cannot be created: {}", target.string(), io_text(file.error())));
  std::vector<char> buffer(1 << 16);
  while (true) {
    zip_int64_t n = zip_fread(entry.get(), buffer.data(), buffer.size());
    if (n < 0) {
      return update_error(fmt::format("the package entry {} is damaged: {}", target.filename().string(),
                                      zip_file_strerror(entry.get())));
    }
    if (n == 0) break;
    if (IoStatus written = file.value()->append(std::string_view(buffer.data(), static_cast<std::size_t>(n)));
        !written.ok()) {
      return update_error(fmt::format("{} cannot be written: {}", target.string(), io_text(written.error())));
    }
  }
  if (IoStatus synced = file.value()->sync(); !synced.ok()) {
    return update_error(fmt::format("{} cannot be flushed: {}", target.string(), io_text(synced.error())));
  }
  if (IoStatus closed = file.value()->close(); !closed.ok()) {
    return update_error(fmt::format("{} cannot be closed: {}", target.string(), io_text(closed.error())));
  }
  // The FileSystem seam creates private files; a program file needs its own
  // mode (the executable bit above all).
  if (::chmod(target.c_str(), mode) != 0) {
    return update_error(fmt::format("{} cannot be given its mode: {}", target.string(), std::strerror(errno)));
  }
  return {};
}

void remove_scratch(const fs_ns::path& path) {
  std::error_code ignored;
  fs_ns::remove_all(path, ignored);
  if (ignored) write_log_line(LogLevel::WARN, fmt::format("update: scratch not removed ({})", path.string()));
}

}  // namespace

UpdateResult<InstallLayout> running_program_layout() {
  std::error_code error;
  fs_ns::path executable = fs_ns::read_symlink("/proc/self/exe", error);
  if (error) return update_error(fmt::format("the running program cannot be found: {}", error.message()));
  return InstallLayout{executable.parent_path(), executable};
}

fs_ns::path package_download_path(const InstallLayout& layout) {
  return parent_of(layout) / hidden_name(layout, ".update.zip");
}

fs_ns::path staging_folder_path(const InstallLayout& layout) {
  return parent_of(layout) / hidden_name(layout, ".update");
}

bool can_replace_program(const InstallLayout& layout) {
  return ::access(parent_of(layout).c_str(), W_OK | X_OK) == 0 &&
         ::access(layout.program_folder.c_str(), W_OK | X_OK) == 0;
}

UpdateStatus unpack_program_archive(const fs_ns::path& archive_path, const fs_ns::path& destination,
                                    const InstallLayout& layout, FileSystem& fs) {
  int open_error = 0;
  std::unique_ptr<zip_t, ZipCloser> archive(zip_open(archive_path.c_str(), ZIP_RDONLY | ZIP_CHECKCONS, &open_error));
  if (!archive) {
    zip_error_t error;
    zip_error_init_with_code(&error, open_error);
    std::string text = fmt::format("the package is not a readable zip archive: {}", zip_error_strerror(&error));
    zip_error_fini(&error);
    return update_error(std::move(text));
  }
  if (IoStatus made = fs.create_folders(destination); !made.ok()) {
    return update_error(fmt::format("{} cannot be created: {}", destination.string(), io_text(made.error())));
  }

  const fs_ns::path executable = layout.executable.lexically_relative(layout.program_folder);
  bool executable_found = false;
  std::map<fs_ns::path, mode_t> folder_modes;  // folders the archive lists, with their modes
  zip_int64_t count = zip_get_num_entries(archive.get(), 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    if (zip_stat_index(archive.get(), index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
      return update_error(fmt::format("the package entry {} cannot be read", i));
    }
    bool folder = false;
    std::optional<fs_ns::path> relative = safe_entry_path(stat.name, folder);
    if (!relative) return update_error(fmt::format("the package entry `{}` has an unsafe name", stat.name));

    mode_t mode = folder ? kDefaultFolderMode : kDefaultFileMode;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive.get(), index, 0, &system, &attributes) == 0 &&
        system == ZIP_OPSYS_UNIX) {
      const mode_t unix_mode = static_cast<mode_t>(attributes >> 16);
      if (S_ISLNK(unix_mode)) return update_error(fmt::format("the package entry `{}` is a symbolic link", stat.name));
      if (unix_mode != 0) {
        if (S_ISDIR(unix_mode)) folder = true;
        mode = unix_mode & kModeMask;
      }
    }

    const fs_ns::path target = destination / *relative;
    if (folder) {
      if (IoStatus made = fs.create_folders(target); !made.ok()) {
        return update_error(fmt::format("{} cannot be created: {}", target.string(), io_text(made.error())));
      }
      folder_modes[*relative] = mode;
      continue;
    }
    if (IoStatus made = fs.create_folders(target.parent_path()); !made.ok()) {
      return update_error(fmt::format("{} cannot be created: {}", target.parent_path().string(), io_text(made.error())));
    }
    if (*relative == executable) {
      executable_found = true;
      mode |= S_IXUSR | S_IXGRP | S_IXOTH;  // it is started right after the swap
    }
    if (UpdateStatus written = write_entry(archive.get(), index, target, mode, fs); !written.ok()) return written;
  }
  if (!executable_found) {
    return update_error(fmt::format("the package holds no `{}`", executable.string()));
  }

  // Folders get their modes last (a folder without write access could not
  // have been filled), and are flushed so that the files' names are durable.
  std::vector<fs_ns::path> folders{destination};
  std::error_code walk_error;
  for (auto it = fs_ns::recursive_directory_iterator(destination, walk_error);
       !walk_error && it != fs_ns::recursive_directory_iterator(); it.increment(walk_error)) {
    if (it->is_directory() && !it->is_symlink()) folders.push_back(it->path());
  }
  if (walk_error) return update_error(fmt::format("{} cannot be listed: {}", destination.string(), walk_error.message()));
  for (const fs_ns::path& folder : folders) {
    if (IoStatus flushed = fs.flush_folder(folder); !flushed.ok()) {
      return update_error(fmt::format("{} cannot be flushed: {}", folder.string(), io_text(flushed.error())));
    }
  }
  for (auto it = folders.rbegin(); it != folders.rend(); ++it) {
    auto listed = folder_modes.find(it->lexically_relative(destination));
    mode_t mode = listed != folder_modes.end() ? (listed->second | S_IRWXU) : kDefaultFolderMode;
    if (::chmod(it->c_str(), mode) != 0) {
      return update_error(fmt::format("{} cannot be given its mode: {}", it->string(), std::strerror(errno)));
    }
  }
  return {};
}

UpdateStatus swap_program_folder(const InstallLayout& layout, const fs_ns::path& staging, FileSystem& fs) {
  const fs_ns::path parent = parent_of(layout);
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, layout.program_folder.c_str(), RENAME_EXCHANGE) == 0) {
    sync_folder(parent, fs);
    remove_scratch(staging);  // now the old program
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EXDEV) {
    return update_error(fmt::format("the new program cannot be put in place: {}", std::strerror(errno)));
  }

  const fs_ns::path previous = parent / hidden_name(layout, ".previous");
  remove_scratch(previous);
  if (IoStatus aside = fs.rename(layout.program_folder, previous); !aside.ok()) {
    return update_error(fmt::format("the old program cannot be moved aside: {}", io_text(aside.error())));
  }
  if (IoStatus placed = fs.rename(staging, layout.program_folder); !placed.ok()) {
    IoStatus back = fs.rename(previous, layout.program_folder);
    sync_folder(parent, fs);
    return update_error(fmt::format("the new program cannot be put in place: {}{}", io_text(placed.error()),
                                    back.ok() ? "" : "; the old program stays at " + previous.string()));
  }
  sync_folder(parent, fs);
  remove_scratch(previous);
  return {};
}

UpdateStatus restart_program(const InstallLayout& layout) {
  std::ifstream cmdline("/proc/self/cmdline", std::ios::binary);
  std::string raw((std::istreambuf_iterator<char>(cmdline)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  for (std::size_t start = 0; start < raw.size();) {
    std::size_t end = raw.find('\0', start);
    if (end == std::string::npos) end = raw.size();
    arguments.emplace_back(raw.substr(start, end - start));
    start = end + 1;
  }
  if (arguments.empty()) arguments.push_back(layout.executable.string());
  std::vector<char*> argv;
  for (std::string& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(layout.executable.c_str(), argv.data());
  return update_error(fmt::format("{} cannot be started: {}", layout.executable.string(), std::strerror(errno)));
}

}  // namespace hesto
