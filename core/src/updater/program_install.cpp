#include "updater/program_install.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <linux/close_range.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "files/atomic_write.h"
#include "files/path_inside.h"
#include "zip/zip_reader.h"
#include "logging/log.h"

namespace fs_ns = std::filesystem;

namespace hesto {

namespace {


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

std::string read_failure_text(const ZipReadFailure& failure) {
  return failure.io ? io_text(*failure.io) : failure.description;
}

UpdateStatus write_entry(ZipArchiveReader& archive, const ZipEntryInfo& entry, const fs_ns::path& target, mode_t mode,
                         FileSystem& fs) {
  ZipReadResult<std::unique_ptr<ZipEntryStream>> stream = archive.open_entry(entry);
  if (!stream.ok()) {
    return update_error(fmt::format("the package entry {} cannot be read: {}", entry.index,
                                    read_failure_text(stream.error())));
  }
  IoResult<std::unique_ptr<WritableFile>> file = fs.create_new(target);
  if (!file.ok()) return update_error(fmt::format("{} cannot be created: {}", target.string(), io_text(file.error())));
  std::vector<char> buffer(1 << 16);
  while (true) {
    ZipReadResult<std::size_t> n = stream.value()->read(buffer.data(), buffer.size());
    if (!n.ok()) {
      return update_error(fmt::format("the package entry {} is damaged: {}", target.filename().string(),
                                      read_failure_text(n.error())));
    }
    if (n.value() == 0) break;
    if (IoStatus written = file.value()->append(std::string_view(buffer.data(), n.value())); !written.ok()) {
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

// The old program folder and the scratch beside it hold what the user may
// have put there too: their removal never goes into anything mounted inside
// (a data folder bound into the program folder stays whole) and never
// follows a link.
void remove_scratch(const fs_ns::path& path, FileSystem& fs) {
  IoStatus removed = fs.remove_tree_one_file_system(path);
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

UpdateResult<StartedProgram> program_as_it_is(const InstallLayout& layout, FileSystem& fs) {
  IoResult<FileStatus> status = fs.entry_status(layout.executable);
  if (!status.ok()) {
    return update_error(fmt::format("{} cannot be read: {}", layout.executable.string(), io_text(status.error())));
  }
  return StartedProgram{layout, status->identity};
}

UpdateResult<StartedProgram> running_program_at_start() {
  static const UpdateResult<StartedProgram> first = []() -> UpdateResult<StartedProgram> {
    UpdateResult<InstallLayout> layout = running_program_layout();
    if (!layout.ok()) return std::move(layout).error();
    return program_as_it_is(layout.value(), real_file_system());
  }();
  return first;
}

UpdateResult<bool> program_replaced_since_start(const StartedProgram& started, FileSystem& fs) {
  IoResult<FileStatus> now = fs.entry_status(started.layout.executable);
  if (!now.ok() && now.error().kind() == IoErrorKind::NotFound) return false;
  if (!now.ok()) {
    return update_error(fmt::format("{} cannot be read: {}", started.layout.executable.string(), io_text(now.error())));
  }
  return now->identity != started.executable;
}

fs_ns::path staging_folder_path(const InstallLayout& layout) {
  return parent_of(layout) / hidden_name(layout, ".update");
}

namespace {

// ".<name>.update-" followed by 8 lower-case hex digits.
bool is_fresh_scratch_name(std::string_view name, const std::string& usual) {
  if (name.size() != usual.size() + 9 || !name.starts_with(usual) || name[usual.size()] != '-') return false;
  return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(usual.size()) + 1, name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

// ".<name>.update" or ".<name>.update-" followed by 8 lower-case hex digits.
bool is_scratch_name(const std::string& name, const std::string& usual) {
  return name == usual || is_fresh_scratch_name(name, usual);
}

// What releases before the marked scratch left beside the program folder,
// which no later attempt makes: the download ".<name>.update.zip" or
// ".<name>.update-<8 hex>.zip" (a file), and an unmarked folder at
// ".<name>.update-<8 hex>".
bool is_unmarked_leftover_file_name(std::string_view name, const std::string& usual) {
  if (!name.ends_with(".zip")) return false;
  name.remove_suffix(4);
  return name == usual || is_fresh_scratch_name(name, usual);
}

// Removes an entry of the clean-up on its own file system (a mount at the
// name, or in the tree, stays), logging the outcome. True when it went.
bool remove_leftover(const fs_ns::path& path, FileSystem& fs) {
  IoStatus removed = fs.remove_tree_one_file_system(path);
  if (removed.ok()) {
    write_log_line(LogLevel::INFO, fmt::format("update: earlier scratch removed ({})", path.string()));
  } else {
    write_log_line(LogLevel::WARN, fmt::format("update: scratch not removed ({})", path.string()));
  }
  return removed.ok();
}

}  // namespace

void remove_earlier_update_scratch(const InstallLayout& layout, FileSystem& fs) {
  IoResult<FileStatus> marker = fs.entry_status(layout.program_folder / kProgramMarkerName);
  if (!marker.ok() || marker->kind != FileKind::Regular) return;
  const fs_ns::path parent = parent_of(layout);
  IoResult<std::vector<FolderEntry>> entries = fs.list_folder(parent);
  if (!entries.ok()) return;
  const std::string usual = staging_folder_path(layout).filename().string();
  bool removed_any = false;
  for (const FolderEntry& entry : entries.value()) {
    const std::string name = entry.name;
    if (is_unmarked_leftover_file_name(name, usual)) {
      IoResult<FileStatus> kind = fs.entry_status(parent / name);
      if (kind.ok() && !kind->link && kind->kind == FileKind::Regular) removed_any |= remove_leftover(parent / name, fs);
      continue;
    }
    if (!is_scratch_name(name, usual)) continue;
    const fs_ns::path scratch = parent / name;
    IoResult<FileStatus> kind = fs.entry_status(scratch);
    if (!kind.ok() || kind->kind != FileKind::Folder) continue;
    IoResult<FileStatus> mark = fs.entry_status(scratch / kUpdateScratchMarkName);
    if (!mark.ok() && mark.error().kind() == IoErrorKind::NotFound) {
      // At a fresh name, an older release's scratch, which it never marked.
      if (is_fresh_scratch_name(name, usual)) {
        removed_any |= remove_leftover(scratch, fs);
        continue;
      }
      // An attempt cut short before its mark was made, or made durable,
      // leaves the folder empty; an empty folder holds nobody's data.
      if (fs.remove_folder(scratch).ok()) {
        removed_any = true;
        write_log_line(LogLevel::INFO, fmt::format("update: earlier scratch removed ({})", scratch.string()));
      }
      continue;
    }
    if (!mark.ok() || mark->kind != FileKind::Regular) continue;
    // Taken away under its lock: a running attempt holds it, and keeps its
    // scratch.
    if (IoStatus taken = fs.remove_unlocked_file(scratch / kUpdateScratchMarkName); !taken.ok()) continue;
    removed_any = true;
    IoStatus removed = fs.remove_tree_one_file_system(scratch);
    if (removed.ok()) {
      write_log_line(LogLevel::INFO, fmt::format("update: earlier scratch removed ({})", scratch.string()));
    } else {
      write_log_line(LogLevel::WARN, fmt::format("update: scratch not removed ({})", scratch.string()));
    }
  }
  if (removed_any) sync_folder(parent, fs);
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

UpdateStatus check_program_folder_holds_no_office_data(const InstallLayout& layout, const fs_ns::path& data_folder,
                                                       FileSystem& fs, bool* cannot_tell) {
  const fs_ns::path& program = layout.program_folder;
  if (cannot_tell != nullptr) *cannot_tell = true;
  IoResult<GuardedFolders> office = gather_office_folders(fs, data_folder);
  if (!office.ok()) {
    return update_error(fmt::format("{} cannot be judged: the office's folders cannot be gathered: {}",
                                    program.string(), io_text(office.error())));
  }
  IoResult<std::optional<fs_ns::path>> held = office->first_held_within(fs, program);
  if (!held.ok()) return update_error(fmt::format("{} cannot be judged: {}", program.string(), io_text(held.error())));
  if (cannot_tell != nullptr) *cannot_tell = false;
  if (*held) return update_error(fmt::format("{} holds office data: {}", program.string(), (*held)->string()));
  return {};
}

UpdateStatus unpack_program_archive(const fs_ns::path& archive_path, const fs_ns::path& destination,
                                    const InstallLayout& layout, FileSystem& fs) {
  IoResult<std::unique_ptr<RandomAccessSource>> source = open_for_reading(fs, archive_path);
  if (!source.ok()) {
    return update_error(fmt::format("{} cannot be read: {}", archive_path.string(), io_text(source.error())));
  }
  ZipReadResult<std::unique_ptr<ZipArchiveReader>> opened = ZipArchiveReader::open(std::move(source).value());
  if (!opened.ok()) {
    return update_error(
        fmt::format("the package is not a readable zip archive: {}", read_failure_text(opened.error())));
  }
  ZipArchiveReader& archive = *opened.value();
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
  for (const ZipEntryInfo& entry : archive.entries()) {
    bool folder = false;
    std::optional<fs_ns::path> relative = safe_entry_path(entry.name, folder);
    if (!relative) return update_error(fmt::format("the package entry `{}` has an unsafe name", entry.name));

    mode_t mode = folder ? kDefaultFolderMode : kDefaultFileMode;
    const auto unix_mode = static_cast<mode_t>(entry.unix_mode);
    if (S_ISLNK(unix_mode)) return update_error(fmt::format("the package entry `{}` is a symbolic link", entry.name));
    if (unix_mode != 0) {
      if (S_ISDIR(unix_mode)) folder = true;
      mode = unix_mode & kModeMask;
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
    if (UpdateStatus written = write_entry(archive, entry, target, mode, fs); !written.ok()) return written;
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

UpdateStatus swap_program_folder(const InstallLayout& layout, const fs_ns::path& staging, FileSystem& fs,
                                 bool& old_program_aside, bool keep_old) {
  old_program_aside = false;
  const fs_ns::path parent = parent_of(layout);
  IoStatus exchanged = fs.exchange(staging, layout.program_folder);
  if (exchanged.ok()) {
    sync_folder(parent, fs);
    sync_folder(staging.parent_path(), fs);
    if (!keep_old) remove_scratch(staging, fs);  // now the old program
    return {};
  }
  const int error = exchanged.error().code;
  // The exchange names two folders' entries (the new program inside the
  // scratch): EXDEV, where no exchange reaches between them, is taken the
  // same way, and the plain renames then answer for themselves.
  if (!rename_flags_unknown(error) && error != EXDEV) {
    return update_error(fmt::format("the new program cannot be put in place: {}", io_text(exchanged.error())));
  }

  // Set aside inside this attempt's own scratch, where nothing else lies.
  const fs_ns::path previous = staging.parent_path() / kUpdatePreviousName;
  if (IoStatus aside = fs.rename(layout.program_folder, previous); !aside.ok()) {
    return update_error(fmt::format("the old program cannot be moved aside: {}", io_text(aside.error())));
  }
  if (IoStatus placed = fs.rename(staging, layout.program_folder); !placed.ok()) {
    IoStatus back = fs.rename(previous, layout.program_folder);
    sync_folder(parent, fs);
    sync_folder(staging.parent_path(), fs);
    old_program_aside = !back.ok();
    return update_error(fmt::format("the new program cannot be put in place: {}{}", io_text(placed.error()),
                                    back.ok() ? "" : "; the old program stays at " + previous.string()));
  }
  sync_folder(parent, fs);
  sync_folder(staging.parent_path(), fs);
  if (!keep_old) {
    remove_scratch(previous, fs);
  } else if (IoStatus kept = fs.rename(previous, staging); kept.ok()) {
    // Where the exchange leaves it, for whatever puts it back.
    sync_folder(staging.parent_path(), fs);
  } else {
    remove_scratch(previous, fs);
  }
  return {};
}

namespace {

// Spawn attributes under which a child starts with no signal blocked and
// every signal at its default, whatever this process set.
void init_clean_signal_attributes(posix_spawnattr_t& attributes) {
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace

StartCheck check_program_start(const fs_ns::path& executable, std::chrono::milliseconds timeout) {
  StartCheck check;
  // Everything the child needs is made before it exists: the program is
  // threaded, and posix_spawn runs nothing of ours in between.
  std::vector<std::string> environment;
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    const std::string_view text(*entry);
    if (text.starts_with("DISPLAY=") || text.starts_with("WAYLAND_DISPLAY=") || text.starts_with("LD_BIND_NOW=")) {
      continue;
    }
    environment.emplace_back(text);
  }
  environment.emplace_back("LD_BIND_NOW=1");
  std::vector<char*> envp;
  for (std::string& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  std::string program = executable.string();
  std::string flag(kStartCheckFlag);
  char* argv[] = {program.data(), flag.data(), nullptr};

  int pipe_ends[2];
  if (::pipe2(pipe_ends, O_CLOEXEC) != 0) {
    check.errors = fmt::format("no pipe: {}", std::strerror(errno));
    return check;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, pipe_ends[1], 2);
  posix_spawnattr_t attributes;
  init_clean_signal_attributes(attributes);
  pid_t child = 0;
  const int spawned = ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  ::close(pipe_ends[1]);
  if (spawned != 0) {
    ::close(pipe_ends[0]);
    check.errors = std::strerror(spawned);
    return check;
  }

  const auto deadline = std::chrono::steady_clock::now() + timeout;
  auto left_ms = [&deadline] {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<std::int64_t>(0, left.count()));
  };
  // Its standard error until it closes it (it ended), or the time is up;
  // past the limit it is read on and dropped, so the child never blocks on it.
  bool open = true;
  char buffer[1024];
  while (open && left_ms() > 0) {
    pollfd wait{pipe_ends[0], POLLIN, 0};
    const int ready = ::poll(&wait, 1, left_ms());
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) break;
    const ssize_t got = ::read(pipe_ends[0], buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      open = false;
      break;
    }
    const std::size_t room = kStartCheckErrorLimit - std::min(kStartCheckErrorLimit, check.errors.size());
    check.errors.append(buffer, std::min(room, static_cast<std::size_t>(got)));
  }
  ::close(pipe_ends[0]);
  int status = 0;
  pid_t ended = 0;
  while (true) {
    ended = ::waitpid(child, &status, WNOHANG);
    if (ended != 0 || left_ms() == 0) break;
    ::usleep(10000);
  }
  if (ended == 0) {
    ::kill(child, SIGKILL);
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    check.outcome = StartCheck::Outcome::TimedOut;
    return check;
  }
  if (ended < 0) {
    check.errors = fmt::format("its end cannot be told: {}", std::strerror(errno));
    return check;
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0) {
    check.outcome = StartCheck::Outcome::Passed;
    return check;
  }
  check.outcome = StartCheck::Outcome::Failed;
  check.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  return check;
}

std::string describe_start_check(const StartCheck& check) {
  std::string what;
  switch (check.outcome) {
    case StartCheck::Outcome::Passed: what = "it started"; break;
    case StartCheck::Outcome::Failed: what = fmt::format("it ended with status {}", check.exit_status); break;
    case StartCheck::Outcome::TimedOut: what = "it did not end in time"; break;
    case StartCheck::Outcome::NotStarted: what = "it could not be run"; break;
  }
  std::string errors = check.errors;
  while (!errors.empty() && (errors.back() == '\n' || errors.back() == '\r' || errors.back() == ' ')) errors.pop_back();
  std::replace(errors.begin(), errors.end(), '\n', ' ');
  std::replace(errors.begin(), errors.end(), '\r', ' ');
  return errors.empty() ? what : fmt::format("{}: {}", what, errors);
}

namespace {

// The descriptor on which a guard waits for this program to come up.
int start_signal = -1;

// The arguments this process was started with (/proc/self/cmdline);
// unreadable, the program alone.
std::vector<std::string> own_arguments(const InstallLayout& layout, FileSystem& fs) {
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
  return arguments;
}

std::vector<char*> pointers_of(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (std::string& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Starts the guard (the old program, kept in the scratch) with the mark on
// descriptor 3 and the reading end of `signal` on 4; answers whether it
// runs. Its first process leaves at once (the guard goes on in a child of
// its own), and is waited for here.
bool start_guard(const InstallLayout& layout, OldProgramKept& kept, const std::vector<std::string>& arguments,
                 int signal_read) {
  const int mark = kept.mark->native_handle();
  if (mark < 0) return false;
  const fs_ns::path old_program = kept.scratch / kUpdateProgramName / layout.executable.lexically_relative(layout.program_folder);
  std::string logs = "-";
  {
    LoggerLock logger = lock_logger();
    if (*logger && !(*logger)->logs_folder.empty()) logs = (*logger)->logs_folder.string();
  }
  std::vector<std::string> guard{old_program.string(),
                                 std::string(kStartGuardFlag),
                                 std::to_string(::getpid()),
                                 std::to_string(kNewProgramStartLimit.count()),
                                 kept.scratch.string(),
                                 layout.program_folder.string(),
                                 layout.executable.string(),
                                 logs,
                                 "--"};
  guard.insert(guard.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv = pointers_of(guard);
  // Copies above the two places they go to, so neither is put over the other.
  const int mark_copy = ::fcntl(mark, F_DUPFD_CLOEXEC, 10);
  const int signal_copy = ::fcntl(signal_read, F_DUPFD_CLOEXEC, 10);
  bool running = false;
  if (mark_copy >= 0 && signal_copy >= 0) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, mark_copy, 3);
    posix_spawn_file_actions_adddup2(&actions, signal_copy, 4);
    posix_spawn_file_actions_addclosefrom_np(&actions, 5);
    posix_spawnattr_t attributes;
    init_clean_signal_attributes(attributes);
    pid_t launcher = 0;
    const int spawned = ::posix_spawn(&launcher, argv[0], &actions, &attributes, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned == 0) {
      int status = 0;
      while (::waitpid(launcher, &status, 0) < 0 && errno == EINTR) {
      }
      running = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    } else {
      write_log_line(LogLevel::WARN, fmt::format("update: no guard for the new program's start: {}", std::strerror(spawned)));
    }
  }
  if (mark_copy >= 0) ::close(mark_copy);
  if (signal_copy >= 0) ::close(signal_copy);
  return running;
}

}  // namespace

NewProgramStart wait_for_new_program(int signal, std::chrono::milliseconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return NewProgramStart::TimedOut;
    pollfd wait{signal, POLLIN, 0};
    const int ready = ::poll(&wait, 1, static_cast<int>(left.count()));
    if (ready < 0 && errno == EINTR) continue;
    if (ready == 0) return NewProgramStart::TimedOut;
    if (ready < 0) return NewProgramStart::Ended;
    char byte = 0;
    const ssize_t got = ::read(signal, &byte, 1);
    if (got < 0 && errno == EINTR) continue;
    return got == 1 ? NewProgramStart::CameUp : NewProgramStart::Ended;
  }
}

UpdateStatus settle_new_program_start(NewProgramStart start, const InstallLayout& layout, const fs_ns::path& scratch,
                                      FileSystem& fs) {
  if (start == NewProgramStart::CameUp) {
    remove_scratch(scratch, fs);
    sync_folder(parent_of(layout), fs);
    return {};
  }
  const std::string_view why = start == NewProgramStart::Ended ? "it ended" : "it did not come up in time";
  const fs_ns::path old_program = scratch / kUpdateProgramName;
  bool aside = false;
  UpdateStatus back = swap_program_folder(layout, old_program, fs, aside);
  if (!back.ok()) {
    write_log_line(LogLevel::ERROR, fmt::format("update: the new program did not come up ({}); the old program cannot be put back ({})",
                                                why, back.error().text));
    return back;
  }
  remove_scratch(scratch, fs);
  sync_folder(parent_of(layout), fs);
  write_log_line(LogLevel::ERROR,
                 fmt::format("update: the new program did not come up ({}); the old program was put back", why));
  return {};
}

int run_start_guard(int argc, char** argv) {
  if (argc < 9 || std::string_view(argv[8]) != "--") return 2;
  char* end = nullptr;
  const long pid = std::strtol(argv[2], &end, 10);
  if (end == argv[2] || *end != '\0' || pid <= 1) return 2;
  const long limit = std::strtol(argv[3], &end, 10);
  if (end == argv[3] || *end != '\0' || limit <= 0) return 2;
  // Only as restart_program starts it: the mark on 3, the pipe on 4.
  struct stat mark;
  struct stat signal;
  if (::fstat(3, &mark) != 0 || !S_ISREG(mark.st_mode) || ::fstat(4, &signal) != 0 || !S_ISFIFO(signal.st_mode)) {
    return 2;
  }
  // The guard outlives the program that started it, which becomes the new
  // program and never waits for it.
  const pid_t guard = ::fork();
  if (guard < 0) return 1;
  if (guard > 0) ::_exit(0);
  ::setsid();
  const std::string_view logs = argv[7];
  if (logs != "-") {
    LogFile file;
    file.logs_folder = std::string(logs);
    if (open_log_file(file).ok()) *lock_logger() = std::move(file);
  }
  NewProgramStart start = wait_for_new_program(4, std::chrono::milliseconds(limit));
  if (start == NewProgramStart::TimedOut) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    (void)wait_for_new_program(4, std::chrono::seconds(10));
  }
  ::close(4);
  const InstallLayout layout{argv[5], argv[6]};
  UpdateStatus settled = settle_new_program_start(start, layout, argv[4], real_file_system());
  if (!settled.ok()) return 1;
  if (start == NewProgramStart::CameUp) return 0;
  // The old program again, in place of the one that did not come up; the
  // mark's lock goes with the exec.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  ::execv(argv[6], argv + 9);
  write_log_line(LogLevel::ERROR, fmt::format("update: {} cannot be started: {}", argv[6], std::strerror(errno)));
  return 1;
}

void take_start_signal() {
  const std::string name(kStartSignalVariable);
  const char* value = ::getenv(name.c_str());
  if (value == nullptr) return;
  char* end = nullptr;
  const long fd = std::strtol(value, &end, 10);
  const bool number = end != value && *end == '\0' && fd > 2 && fd < 65536;
  ::unsetenv(name.c_str());
  struct stat st;
  if (!number || ::fstat(static_cast<int>(fd), &st) != 0 || !S_ISFIFO(st.st_mode)) return;
  if (::fcntl(static_cast<int>(fd), F_SETFD, FD_CLOEXEC) != 0) return;
  start_signal = static_cast<int>(fd);
}

void signal_program_came_up() {
  if (start_signal < 0) return;
  const ssize_t written = ::write(start_signal, "1", 1);
  (void)written;
  ::close(start_signal);
  start_signal = -1;
}

UpdateStatus restart_program(const InstallLayout& layout, OldProgramKept& kept, FileSystem& fs) {
  std::vector<std::string> arguments = own_arguments(layout, fs);
  std::vector<std::string> environment;
  const std::string variable = std::string(kStartSignalVariable) + "=";
  for (char** entry = environ; entry != nullptr && *entry != nullptr; ++entry) {
    if (!std::string_view(*entry).starts_with(variable)) environment.emplace_back(*entry);
  }
  int signal[2] = {-1, -1};
  bool guarded = false;
  if (kept.mark && ::pipe2(signal, O_CLOEXEC) == 0) {
    guarded = start_guard(layout, kept, arguments, signal[0]);
    ::close(signal[0]);
    if (!guarded) {
      ::close(signal[1]);
      signal[1] = -1;
    }
  }
  if (guarded) {
    environment.push_back(variable + std::to_string(signal[1]));
  } else if (!kept.scratch.empty()) {
    // Nothing would put the old program back: it goes now, as the new one
    // passed its start check.
    remove_scratch(kept.scratch, fs);
  }
  std::vector<char*> argv = pointers_of(arguments);
  std::vector<char*> envp = pointers_of(environment);

  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  if (guarded) ::fcntl(signal[1], F_SETFD, 0);
  ::execve(layout.executable.c_str(), argv.data(), envp.data());
  const int error = errno;
  // The guard sees the pipe end without a word and puts the old program
  // back.
  if (guarded) ::close(signal[1]);
  return update_error(fmt::format("{} cannot be started: {}", layout.executable.string(), std::strerror(error)));
}

}  // namespace hesto
