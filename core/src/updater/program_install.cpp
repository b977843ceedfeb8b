#include "updater/program_install.h"

#include <fcntl.h>
#include <linux/close_range.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <zip.h>

#include "files/atomic_write.h"
#include "files/path_inside.h"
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

// The package as libzip reads it: every byte through the FileSystem seam.
struct PackageSource {
  std::unique_ptr<ReadableFile> file;
  std::uint64_t size = 0;
  std::uint64_t position = 0;
  zip_error_t error;

  PackageSource() { zip_error_init(&error); }
  ~PackageSource() { zip_error_fini(&error); }
  PackageSource(const PackageSource&) = delete;
  PackageSource& operator=(const PackageSource&) = delete;
};

zip_int64_t read_package(void* userdata, void* data, zip_uint64_t length, zip_source_cmd_t command) {
  auto* source = static_cast<PackageSource*>(userdata);
  switch (command) {
    case ZIP_SOURCE_OPEN:
      source->position = 0;
      return 0;
    case ZIP_SOURCE_READ: {
      const std::uint64_t left = source->size - std::min(source->position, source->size);
      const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(left, length));
      if (want == 0) return 0;
      IoResult<std::string> got = source->file->read_at(source->position, want);
      if (!got.ok()) {
        zip_error_set(&source->error, ZIP_ER_READ, got.error().code);
        return -1;
      }
      std::memcpy(data, got->data(), got->size());
      source->position += got->size();
      return static_cast<zip_int64_t>(got->size());
    }
    case ZIP_SOURCE_CLOSE:
    case ZIP_SOURCE_FREE:
      return 0;
    case ZIP_SOURCE_STAT: {
      auto* st = ZIP_SOURCE_GET_ARGS(zip_stat_t, data, length, &source->error);
      if (st == nullptr) return -1;
      zip_stat_init(st);
      st->size = source->size;
      st->valid |= ZIP_STAT_SIZE;
      return sizeof(zip_stat_t);
    }
    case ZIP_SOURCE_ERROR:
      return zip_error_to_data(&source->error, data, length);
    case ZIP_SOURCE_SEEK: {
      const zip_int64_t target =
          zip_source_seek_compute_offset(source->position, source->size, data, length, &source->error);
      if (target < 0) return -1;
      source->position = static_cast<std::uint64_t>(target);
      return 0;
    }
    case ZIP_SOURCE_TELL:
      return static_cast<zip_int64_t>(source->position);
    case ZIP_SOURCE_SUPPORTS:
      return ZIP_SOURCE_SUPPORTS_SEEKABLE;
    default:
      zip_error_set(&source->error, ZIP_ER_OPNOTSUPP, 0);
      return -1;
  }
}

// The open archive, which must not outlive its source.
struct OpenPackage {
  std::unique_ptr<PackageSource> source;
  std::unique_ptr<zip_t, ZipCloser> archive;
};

UpdateResult<OpenPackage> open_package(const fs_ns::path& path, FileSystem& fs) {
  OpenPackage package{std::make_unique<PackageSource>(), nullptr};
  IoResult<std::unique_ptr<ReadableFile>> file = fs.open_read(path);
  if (!file.ok()) return update_error(fmt::format("{} cannot be read: {}", path.string(), file.error().describe()));
  IoResult<std::uint64_t> size = file.value()->size();
  if (!size.ok()) return update_error(fmt::format("{} cannot be read: {}", path.string(), size.error().describe()));
  package.source->file = std::move(file).value();
  package.source->size = size.value();

  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* source = zip_source_function_create(read_package, package.source.get(), &error);
  if (source != nullptr) {
    package.archive.reset(zip_open_from_source(source, ZIP_RDONLY | ZIP_CHECKCONS, &error));
    if (!package.archive) zip_source_free(source);
  }
  if (!package.archive) {
    std::string text = fmt::format("the package is not a readable zip archive: {}", zip_error_strerror(&error));
    zip_error_fini(&error);
    return update_error(std::move(text));
  }
  zip_error_fini(&error);
  return package;
}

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
  // The FileSystem seam creates private files; a program file needs its own
  // mode (the executable bit above all), made durable by the flush below.
  if (IoStatus given = fs.set_mode(target, mode); !given.ok()) {
    return update_error(fmt::format("{} cannot be given its mode: {}", target.string(), io_text(given.error())));
  }
  if (IoStatus synced = file.value()->sync(); !synced.ok()) {
    return update_error(fmt::format("{} cannot be flushed: {}", target.string(), io_text(synced.error())));
  }
  if (IoStatus closed = file.value()->close(); !closed.ok()) {
    return update_error(fmt::format("{} cannot be closed: {}", target.string(), io_text(closed.error())));
  }
  return {};
}

void remove_scratch(const fs_ns::path& path, FileSystem& fs) {
  IoStatus removed = fs.remove_tree(path);
  if (!removed.ok() && removed.error().kind() != IoErrorKind::NotFound) {
    write_log_line(LogLevel::WARN, fmt::format("update: scratch not removed ({})", path.string()));
  }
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

UpdateStatus check_program_folder_is_own(const InstallLayout& layout, const fs_ns::path& data_folder, FileSystem& fs) {
  const fs_ns::path& program = layout.program_folder;
  IoResult<FileStatus> marker = fs.entry_status(program / kProgramMarkerName);
  if (!marker.ok() || marker->kind != FileKind::Regular) {
    return update_error(fmt::format("{} is not the program's own folder: it holds no {} file", program.string(),
                                    kProgramMarkerName));
  }
  if (data_folder.empty()) return update_error("the data folder is not known");
  // Both ways round, by identity: the program folder inside the data folder
  // (or the data folder itself), and the data folder inside the program's.
  IoResult<bool> inside = folder_lies_within(fs, program, data_folder);
  if (!inside.ok()) {
    return update_error(fmt::format("{} cannot be judged: {}", program.string(), io_text(inside.error())));
  }
  if (*inside) {
    if (same_place(fs, program, data_folder)) return update_error(fmt::format("{} is the data folder", program.string()));
    return update_error(fmt::format("{} lies inside the data folder {}", program.string(), data_folder.string()));
  }
  IoResult<bool> holds = folder_lies_within(fs, data_folder, program);
  if (!holds.ok()) {
    return update_error(fmt::format("{} cannot be judged: {}", data_folder.string(), io_text(holds.error())));
  }
  if (*holds) return update_error(fmt::format("{} holds the data folder {}", program.string(), data_folder.string()));
  return {};
}

UpdateStatus unpack_program_archive(const fs_ns::path& archive_path, const fs_ns::path& destination,
                                    const InstallLayout& layout, FileSystem& fs) {
  UpdateResult<OpenPackage> package = open_package(archive_path, fs);
  if (!package.ok()) return std::move(package).error();
  zip_t* archive = package->archive.get();
  if (IoStatus made = fs.create_folders(destination); !made.ok()) {
    return update_error(fmt::format("{} cannot be created: {}", destination.string(), io_text(made.error())));
  }

  const fs_ns::path executable = layout.executable.lexically_relative(layout.program_folder);
  bool executable_found = false;
  bool marker_found = false;
  std::map<fs_ns::path, mode_t> folder_modes;  // folders the archive lists, with their modes
  std::set<fs_ns::path> folders;               // every folder made, by relative path
  auto add_folder = [&folders](fs_ns::path relative) {
    for (; !relative.empty(); relative = relative.parent_path()) folders.insert(relative);
  };
  zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t i = 0; i < count; ++i) {
    const auto index = static_cast<zip_uint64_t>(i);
    zip_stat_t stat;
    if (zip_stat_index(archive, index, 0, &stat) != 0 || (stat.valid & ZIP_STAT_NAME) == 0) {
      return update_error(fmt::format("the package entry {} cannot be read", i));
    }
    bool folder = false;
    std::optional<fs_ns::path> relative = safe_entry_path(stat.name, folder);
    if (!relative) return update_error(fmt::format("the package entry `{}` has an unsafe name", stat.name));

    mode_t mode = folder ? kDefaultFolderMode : kDefaultFileMode;
    zip_uint8_t system = 0;
    zip_uint32_t attributes = 0;
    if (zip_file_get_external_attributes(archive, index, 0, &system, &attributes) == 0 &&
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
      add_folder(*relative);
      continue;
    }
    add_folder(relative->parent_path());
    if (IoStatus made = fs.create_folders(target.parent_path()); !made.ok()) {
      return update_error(fmt::format("{} cannot be created: {}", target.parent_path().string(), io_text(made.error())));
    }
    if (*relative == executable) {
      executable_found = true;
      mode |= S_IXUSR | S_IXGRP | S_IXOTH;  // it is started right after the swap
    }
    if (*relative == fs_ns::path(kProgramMarkerName)) marker_found = true;
    if (UpdateStatus written = write_entry(archive, index, target, mode, fs); !written.ok()) return written;
  }
  if (!executable_found) {
    return update_error(fmt::format("the package holds no `{}`", executable.string()));
  }
  if (!marker_found) return update_error(fmt::format("the package holds no `{}`", kProgramMarkerName));

  // Folders get their modes last (a folder without write access could not
  // have been filled), the deepest first, and are then flushed so that the
  // files' names and the folders' modes are durable.
  std::vector<fs_ns::path> made{destination};
  for (const fs_ns::path& relative : folders) made.push_back(destination / relative);
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    auto listed = folder_modes.find(it->lexically_relative(destination));
    mode_t mode = listed != folder_modes.end() ? (listed->second | S_IRWXU) : kDefaultFolderMode;
    if (IoStatus given = fs.set_mode(*it, mode); !given.ok()) {
      return update_error(fmt::format("{} cannot be given its mode: {}", it->string(), io_text(given.error())));
    }
  }
  for (const fs_ns::path& folder : made) {
    if (IoStatus flushed = fs.flush_folder(folder); !flushed.ok()) {
      return update_error(fmt::format("{} cannot be flushed: {}", folder.string(), io_text(flushed.error())));
    }
  }
  return {};
}

UpdateStatus swap_program_folder(const InstallLayout& layout, const fs_ns::path& staging, FileSystem& fs) {
  const fs_ns::path parent = parent_of(layout);
  if (::renameat2(AT_FDCWD, staging.c_str(), AT_FDCWD, layout.program_folder.c_str(), RENAME_EXCHANGE) == 0) {
    sync_folder(parent, fs);
    remove_scratch(staging, fs);  // now the old program
    return {};
  }
  if (errno != EINVAL && errno != ENOSYS && errno != EXDEV) {
    return update_error(fmt::format("the new program cannot be put in place: {}", std::strerror(errno)));
  }

  const fs_ns::path previous = parent / hidden_name(layout, ".previous");
  remove_scratch(previous, fs);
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
  remove_scratch(previous, fs);
  return {};
}

UpdateStatus restart_program(const InstallLayout& layout, FileSystem& fs) {
  // Unreadable, the arguments are left out and the program starts bare.
  IoResult<std::string> cmdline = fs.read_file("/proc/self/cmdline");
  const std::string raw = cmdline.ok() ? std::move(cmdline).value() : std::string();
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
