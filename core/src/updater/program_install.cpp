/*
 * Carries out the folder-level steps of an update: finds the running program, judges whether its
 * folder may be replaced, unpacks a package and puts the result in the program's place. No step
 * here calls the one before it, so the caller has to run the checks and the unpacking before the
 * swap. InstallLayout ties them together: the scratch, the lock and the executable's place in the
 * package are all worked out from its two paths. Failures come back as text, while a scratch that
 * cannot be removed is only logged.
 */
#include "updater/program_install.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <map>
#include <memory>
#include <set>
#include <system_error>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "files/atomic_write.h"
#include "files/path_inside.h"
#include "logging/log.h"
#include "updater/install_parts.h"
#include "zip/zip_reader.h"

namespace fs_ns = std::filesystem;

namespace hesto {

namespace install_parts {

std::string io_text(const IoError& error) { return error.describe(); }

// Reads back what identity_text in program_restart.cpp writes, two decimal numbers around a colon:
// "2049:131" gives device 2049 and inode 131. Text without a colon, with either half missing, or
// with other characters after a number ("2049:13x", "1:2:3") gives nullopt.
std::optional<FileIdentity> identity_of_text(std::string_view text) {
  const std::size_t colon = text.find(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string device(text.substr(0, colon));
  const std::string inode(text.substr(colon + 1));
  FileIdentity identity;
  char* end = nullptr;
  identity.device = std::strtoull(device.c_str(), &end, 10);
  // An empty half has to be tested by itself: strtoull answers 0 for it and leaves `end` on the
  // terminator, just as after a whole number.
  if (device.empty() || *end != '\0') return std::nullopt;
  identity.inode = std::strtoull(inode.c_str(), &end, 10);
  if (inode.empty() || *end != '\0') return std::nullopt;
  return identity;
}

fs_ns::path parent_of(const InstallLayout& layout) { return layout.program_folder.parent_path(); }

// With the program folder /opt/hesto, the suffix ".update" gives ".hesto.update".
std::string hidden_name(const InstallLayout& layout, std::string_view suffix) {
  return fmt::format(".{}{}", layout.program_folder.filename().string(), suffix);
}

// Leaves a failure in the log only, because swap_program_folder calls this when the new program is
// already in place and that result must stand. A path that is already gone counts as removed.
void remove_scratch(const fs_ns::path& path, FileSystem& fs) {
  IoStatus removed = fs.remove_tree_one_file_system(path);
  if (!removed.ok() && removed.error().kind() != IoErrorKind::NotFound) {
    write_log_line(LogLevel::WARN, fmt::format("update: scratch not removed ({})", path.string()));
  }
}

// Answers true when nothing of the scratch is left, also when it was not there to begin with. Any
// other failure to list it removes nothing and answers false.
bool remove_whole_scratch(const fs_ns::path& scratch, FileSystem& fs) {
  IoResult<std::vector<FolderEntry>> entries = fs.list_folder(scratch);
  if (!entries.ok() && entries.error().kind() == IoErrorKind::NotFound) return true;
  bool removed = entries.ok();
  if (removed) {
    for (const FolderEntry& entry : entries.value()) {
      if (entry.name == kUpdateScratchMarkName) continue;
      IoStatus gone = fs.remove_tree_one_file_system(scratch / entry.name);
      // One failure keeps `removed` false to the end, yet the loop goes on, so as much as possible
      // is freed. The mark and the folder itself then stay.
      removed = removed && (gone.ok() || gone.error().kind() == IoErrorKind::NotFound);
    }
  }
  // The mark goes last: a removal cut short leaves it, for the next
  // clean-up to find.
  if (removed) {
    IoStatus mark = fs.remove_file(scratch / kUpdateScratchMarkName);
    removed = mark.ok() || mark.error().kind() == IoErrorKind::NotFound;
  }
  // Reached with `removed` still true only when the entries listed above and the mark are gone.
  if (removed) removed = fs.remove_folder(scratch).ok();
  if (!removed) write_log_line(LogLevel::WARN, fmt::format("update: scratch not removed ({})", scratch.string()));
  return removed;
}

// A spawned program inherits the caller's blocked and ignored signals, and would otherwise start
// deaf to some of them. The empty mask unblocks them all and the full set puts their handling back
// to the default. The caller destroys the attributes after the spawn.
void init_clean_signal_attributes(posix_spawnattr_t& attributes) {
  posix_spawnattr_init(&attributes);
  sigset_t none;
  sigset_t all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  // Without these flags posix_spawn ignores the two sets given above.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
}

}  // namespace install_parts

using namespace install_parts;

namespace {

constexpr mode_t kDefaultFileMode = 0644;
constexpr mode_t kDefaultFolderMode = 0755;
// Drops write access for group and others as well as the set-user-ID, set-group-ID and sticky
// bits: 0775 and 04755 both become 0755, and 0664 becomes 0644.
constexpr mode_t kModeMask = 0755;

// The relative path of an archive entry, or nullopt for a name that could
// reach outside the destination. `folder` is set for names ending in "/".
std::optional<fs_ns::path> safe_entry_path(std::string_view name, bool& folder) {
  folder = !name.empty() && name.back() == '/';
  if (folder) name.remove_suffix(1);
  // The name "/" arrives here empty, its only character having been taken off as the folder sign,
  // and is refused with the other empty names.
  if (name.empty() || name.front() == '/' || name.find('\\') != std::string_view::npos ||
      name.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  fs_ns::path path;
  while (true) {
    std::size_t slash = name.find('/');
    std::string_view part = name.substr(0, slash);
    // Each part is judged before it is joined, so "a/../b" ends at its second part. An empty part
    // comes from a doubled slash, as in "a//b".
    if (part.empty() || part == "." || part == "..") return std::nullopt;
    path /= std::string(part);
    if (slash == std::string_view::npos) return path;
    name.remove_prefix(slash + 1);
  }
}

// Prefers the I/O error beneath the failure, when there is one, to the zip reader's own
// description.
std::string read_failure_text(const ZipReadFailure& failure) {
  return failure.io ? io_text(*failure.io) : failure.description;
}

// Copies one entry into a new file, then sets the mode, flushes and closes, in that order. A
// failure on the way leaves the partly written file where it is, since the caller gives up the
// whole destination.
UpdateStatus write_entry(ZipArchiveReader& archive, const ZipEntryInfo& entry, const fs_ns::path& target, mode_t mode,
                         FileSystem& fs) {
  ZipReadResult<std::unique_ptr<ZipEntryStream>> stream = archive.open_entry(entry);
  if (!stream.ok()) {
    return update_error(fmt::format("the package entry {} cannot be read: {}", entry.index,
                                    read_failure_text(stream.error())));
  }
  IoResult<std::unique_ptr<WritableFile>> file = fs.create_new(target);
  if (!file.ok()) return update_error(fmt::format("{} cannot be created: {}", target.string(), io_text(file.error())));
  // The entry passes through in pieces of at most 65536 bytes, so memory use does not grow with
  // the size of the file.
  std::vector<char> buffer(1 << 16);
  while (true) {
    ZipReadResult<std::size_t> n = stream.value()->read(buffer.data(), buffer.size());
    if (!n.ok()) {
      return update_error(fmt::format("the package entry {} is damaged: {}", target.filename().string(),
                                      read_failure_text(n.error())));
    }
    // A read of zero bytes is the end of the entry, not a failure.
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
  // Checked like the writes, since some file systems report a failed write only when the file is
  // closed.
  if (IoStatus closed = file.value()->close(); !closed.ok()) {
    return update_error(fmt::format("{} cannot be closed: {}", target.string(), io_text(closed.error())));
  }
  return {};
}

}  // namespace

// The kernel answers with the executable's resolved path, so a program started through a symbolic
// link still yields the folder that really holds it.
UpdateResult<InstallLayout> running_program_layout() {
  std::error_code error;
  fs_ns::path executable = fs_ns::read_symlink("/proc/self/exe", error);
  if (error) return update_error(fmt::format("the running program cannot be found: {}", error.message()));
  return InstallLayout{executable.parent_path(), executable};
}

// The executable's identity is required, since program_replaced_since_start compares against it.
// The folder's is optional, and failing to read it leaves it empty.
UpdateResult<StartedProgram> program_as_it_is(const InstallLayout& layout, FileSystem& fs) {
  IoResult<FileStatus> status = fs.entry_status(layout.executable);
  if (!status.ok()) {
    return update_error(fmt::format("{} cannot be read: {}", layout.executable.string(), io_text(status.error())));
  }
  IoResult<FileStatus> folder = fs.entry_status(layout.program_folder);
  return StartedProgram{layout, status->identity,
                        folder.ok() ? std::optional<FileIdentity>(folder->identity) : std::nullopt};
}

UpdateResult<StartedProgram> running_program_at_start() {
  // The static is filled once, even when several threads arrive together, and a failure is kept
  // just like a success. Asking early matters: /proc/self/exe follows the executable when its
  // folder is renamed, so after a swap it would name a path in the scratch.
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
  // Compares which file lies at the path, not its contents. A swap brings in a newly created file
  // with another identity, while a file rewritten in place still counts as the same.
  return now->identity != started.executable;
}

// For /opt/hesto this is /opt/.hesto.update. Sharing the parent normally keeps both on one file
// system, which the exchange and the renames need.
fs_ns::path staging_folder_path(const InstallLayout& layout) {
  return parent_of(layout) / hidden_name(layout, ".update");
}

// For /opt/hesto this is /opt/.hesto.update.lock, beside the scratch and not in it, so removing
// the scratch leaves the lock alone.
fs_ns::path install_lock_path(const InstallLayout& layout) {
  return parent_of(layout) / hidden_name(layout, ".update.lock");
}

// The name is removed before the lock is let go. The other way round, another install could lock
// the file in between and then lose its name, and a third could create and lock a fresh file at
// the same path.
void release_install_lock(const InstallLayout& layout, std::unique_ptr<WritableFile>& lock, FileSystem& fs) {
  if (!lock) return;
  const fs_ns::path path = install_lock_path(layout);
  IoResult<FileIdentity> held = lock->identity();
  IoResult<FileStatus> named = fs.entry_status(path);
  // Removes the name only if it still leads to the very file held open here. A link or a different
  // file at that path belongs to someone else and stays.
  if (held.ok() && named.ok() && !named->link && named->identity == held.value() && fs.remove_file(path).ok()) {
    sync_folder(parent_of(layout), fs);
  }
  (void)lock->close();
  // Emptying the pointer makes a second call return at the top.
  lock.reset();
}

// Swapping needs entries changed in the parent, and emptying the old folder or moving it under
// another parent needs write access to the folder itself. access answers for the real user and
// only for this moment, so the swap still reports its own failures.
bool can_replace_program(const InstallLayout& layout) {
  return ::access(parent_of(layout).c_str(), W_OK | X_OK) == 0 &&
         ::access(layout.program_folder.c_str(), W_OK | X_OK) == 0;
}

UpdateStatus check_program_folder_is_own(const InstallLayout& layout, const fs_ns::path& data_folder, FileSystem& fs) {
  const fs_ns::path& program = layout.program_folder;
  IoResult<FileStatus> marker = fs.entry_status(program / kProgramMarkerName);
  // A marker that cannot be read counts as missing, so doubt ends in refusal.
  if (!marker.ok() || marker->kind != FileKind::Regular) {
    return update_error(fmt::format("{} is not the program's own folder: it holds no {} file", program.string(),
                                    kProgramMarkerName));
  }
  // Without this path neither of the two questions below could be answered, so the folder is
  // refused.
  if (data_folder.empty()) return update_error("the data folder is not known");
  // Both ways round, by identity: the program folder inside the data folder
  // (or the data folder itself), and the data folder inside the program's.
  IoResult<bool> inside = folder_lies_within(fs, program, data_folder);
  if (!inside.ok()) {
    return update_error(fmt::format("{} cannot be judged: {}", program.string(), io_text(inside.error())));
  }
  if (*inside) {
    // Both cases are refused; same_place only picks the wording.
    if (same_place(fs, program, data_folder)) return update_error(fmt::format("{} is the data folder", program.string()));
    return update_error(fmt::format("{} lies inside the data folder {}", program.string(), data_folder.string()));
  }
  // The arguments change places here. With the program in /home/u/hesto and the data in
  // /home/u/hesto/data the first question answers no, and this one catches it.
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
  // Set before the first walk and cleared after the last, so every early return in between reports
  // that the check could not be made.
  if (cannot_tell != nullptr) *cannot_tell = true;
  IoResult<GuardedFolders> office = gather_office_folders(fs, data_folder);
  if (!office.ok()) {
    return update_error(fmt::format("{} cannot be judged: the office's folders cannot be gathered: {}",
                                    program.string(), io_text(office.error())));
  }
  IoResult<std::optional<fs_ns::path>> held = office->first_held_within(fs, program);
  if (!held.ok()) return update_error(fmt::format("{} cannot be judged: {}", program.string(), io_text(held.error())));
  // Both walks are finished here, so a refusal on the next line is a real finding and not a doubt.
  if (cannot_tell != nullptr) *cannot_tell = false;
  if (*held) return update_error(fmt::format("{} holds office data: {}", program.string(), (*held)->string()));
  return {};
}

// Goes through the entries once, checking and writing each before looking at the next, so a bad
// entry late in the archive is found with the earlier ones already on disk. What has to be present
// is judged after the loop, and folder modes and flushes come last.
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

  // Worked out from the paths alone: /opt/hesto/hesto in /opt/hesto gives "hesto", the name the
  // package must hold.
  const fs_ns::path executable = layout.executable.lexically_relative(layout.program_folder);
  bool executable_found = false;
  bool marker_found = false;
  std::map<fs_ns::path, mode_t> folder_modes;  // folders the archive lists, with their modes
  std::set<fs_ns::path> folders;               // every folder made, by relative path
  // Adds the folder and every folder above it: "lib/a/b" records lib/a/b, lib/a and lib. Folders
  // known only from a file's path thus get a mode and a flush too. An empty path, the parent of a
  // file at the top, adds nothing.
  auto add_folder = [&folders](fs_ns::path relative) {
    for (; !relative.empty(); relative = relative.parent_path()) folders.insert(relative);
  };
  for (const ZipEntryInfo& entry : archive.entries()) {
    bool folder = false;
    std::optional<fs_ns::path> relative = safe_entry_path(entry.name, folder);
    if (!relative) return update_error(fmt::format("the package entry `{}` has an unsafe name", entry.name));

    mode_t mode = folder ? kDefaultFolderMode : kDefaultFileMode;
    const auto unix_mode = static_cast<mode_t>(entry.unix_mode);
    // Refused before anything is created for the entry, whatever the link points to.
    if (S_ISLNK(unix_mode)) return update_error(fmt::format("the package entry `{}` is a symbolic link", entry.name));
    // Zero means the archive gives no mode, and the defaults above stay.
    if (unix_mode != 0) {
      // An entry can be marked as a folder by its mode alone, without a "/" at the end of its
      // name.
      if (S_ISDIR(unix_mode)) folder = true;
      // The mask takes off the file type as well: 0100775 becomes 0755.
      mode = unix_mode & kModeMask;
    }

    const fs_ns::path target = destination / *relative;
    if (folder) {
      if (IoStatus made = fs.create_folders(target); !made.ok()) {
        return update_error(fmt::format("{} cannot be created: {}", target.string(), io_text(made.error())));
      }
      // Only noted here; the mode is applied once the files are written.
      folder_modes[*relative] = mode;
      add_folder(*relative);
      continue;
    }
    // An archive may list a file before its folder, or never list the folder at all, so the
    // parents are made for each file.
    add_folder(relative->parent_path());
    if (IoStatus made = fs.create_folders(target.parent_path()); !made.ok()) {
      return update_error(fmt::format("{} cannot be created: {}", target.parent_path().string(), io_text(made.error())));
    }
    if (*relative == executable) {
      executable_found = true;
      mode |= S_IXUSR | S_IXGRP | S_IXOTH;  // it is started right after the swap
    }
    // Folder entries have left the loop by now, so a folder of this name does not count as the
    // marker.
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
  // The set is sorted part by part, which puts "lib" before "lib/a". Walking `made` backwards
  // therefore meets each folder before the one that holds it, and the destination last.
  for (const fs_ns::path& relative : folders) made.push_back(destination / relative);
  for (auto it = made.rbegin(); it != made.rend(); ++it) {
    // The destination itself becomes ".", which safe_entry_path never lets into the map, so it
    // gets the default 0755.
    auto listed = folder_modes.find(it->lexically_relative(destination));
    // The owner keeps full access whatever the archive says (0555 becomes 0755), as the flush
    // below and a later removal have to get into the folder.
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

// Also serves as the way back: restart_program calls it with the old program at `staging`, and the
// same steps restore it and remove the new one. `staging` must lie directly in the scratch,
// because its parent is where the fallback sets the old program aside.
UpdateStatus swap_program_folder(const InstallLayout& layout, const fs_ns::path& staging, FileSystem& fs,
                                 bool& old_program_aside, bool keep_old) {
  old_program_aside = false;
  const fs_ns::path parent = parent_of(layout);
  IoStatus exchanged = fs.exchange(staging, layout.program_folder);
  if (exchanged.ok()) {
    // Entries changed in both parents, so both are flushed, and before the old program is deleted.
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
  // From here until the next rename succeeds the program path names nothing, so a failure there
  // has to bring this folder back.
  if (IoStatus aside = fs.rename(layout.program_folder, previous); !aside.ok()) {
    return update_error(fmt::format("the old program cannot be moved aside: {}", io_text(aside.error())));
  }
  if (IoStatus placed = fs.rename(staging, layout.program_folder); !placed.ok()) {
    IoStatus back = fs.rename(previous, layout.program_folder);
    sync_folder(parent, fs);
    sync_folder(staging.parent_path(), fs);
    // True only when the way back failed as well; the old program then lies in the scratch alone.
    old_program_aside = !back.ok();
    return update_error(fmt::format("the new program cannot be put in place: {}{}", io_text(placed.error()),
                                    back.ok() ? "" : "; the old program stays at " + previous.string()));
  }
  sync_folder(parent, fs);
  sync_folder(staging.parent_path(), fs);
  // Placing the new program freed the name `staging`, so the old one can move there.
  // restart_program looks for it at that name whichever way the swap went.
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

}  // namespace hesto
