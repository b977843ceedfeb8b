/*
 * Turns the data folder's lock into the launch turn and answers, from the file system alone, the
 * two questions that are decided under it: who holds the office, and whether a launch must follow
 * its program folder. No state is kept here between calls, so an answer holds only as long as the
 * caller keeps the turn. office_holder parses the line that office_holder_text builds, so the two
 * must change together. Taking the turn reports its errors to the caller, while the two looks turn
 * a failure into a plain answer.
 */
#include "updater/launch_turn.h"

#include <fmt/format.h>

#include <cerrno>

#include "logging/log.h"
#include "updater/install_parts.h"

namespace fs_ns = std::filesystem;

namespace hesto {

using namespace install_parts;

IoResult<std::unique_ptr<LaunchTurn>> take_launch_turn(const fs_ns::path& data_folder, FileSystem& fs,
                                                       std::chrono::milliseconds wait) {
  IoResult<std::unique_ptr<OpenFolder>> folder = fs.open_folder(data_folder);
  if (!folder.ok()) return folder.error();
  // The lock belongs to the open folder, so the folder moves into the turn below; when locking
  // fails, it is dropped on return.
  if (IoStatus locked = folder.value()->lock(wait); !locked.ok()) return locked.error();
  return std::make_unique<LaunchTurn>(std::move(folder).value());
}

std::string office_holder_text(const StartedProgram& started) {
  const std::string folder =
      started.folder ? fmt::format("{}:{}", started.folder->device, started.folder->inode) : std::string("-");
  return fmt::format("{}:{} {}\n", started.executable.device, started.executable.inode, folder);
}

OfficeHolder office_holder(const fs_ns::path& data_folder, const FileIdentity& new_program,
                           const std::optional<FileIdentity>& new_folder, FileSystem& fs) {
  // A lock that cannot be looked at holds no window that could be found:
  // taken as none, and said in the log.
  IoResult<std::unique_ptr<OpenFolder>> folder = fs.open_folder(data_folder);
  if (!folder.ok()) {
    write_log_line(LogLevel::WARN, fmt::format("update: the data folder {} could not be opened to see which window "
                                               "holds the office ({}); taken as none",
                                               data_folder.string(), folder.error().describe()));
    return OfficeHolder::None;
  }
  IoResult<bool> locked = folder.value()->entry_locked(std::string(kInstanceLockName));
  if (!locked.ok()) {
    if (locked.error().code == ENOENT) return OfficeHolder::None;  // no window ever held it
    write_log_line(LogLevel::WARN, fmt::format("update: the window lock in {} could not be looked at ({}); taken as "
                                               "held by none",
                                               data_folder.string(), locked.error().describe()));
    return OfficeHolder::None;
  }
  if (!locked.value()) return OfficeHolder::None;
  // Read only once the lock is known to be held: the text outlasts its window, and in a free lock
  // file it would name one that is gone.
  IoResult<std::string> text = fs.read_file(data_folder / kInstanceLockName);
  if (!text.ok()) return OfficeHolder::NewRelease;
  std::string_view said = text.value();
  const std::size_t end = said.find('\n');
  // The newline ends a complete record, so text without one counts as unreadable.
  if (end == std::string_view::npos) return OfficeHolder::NewRelease;
  said = said.substr(0, end);
  const std::size_t space = said.find(' ');
  if (space == std::string_view::npos) return OfficeHolder::NewRelease;
  const std::optional<FileIdentity> program = identity_of_text(said.substr(0, space));
  if (!program) return OfficeHolder::NewRelease;
  if (*program == new_program) return OfficeHolder::NewRelease;
  // A folder of "-" gives no identity and cannot match, so the executable alone decides. With new
  // program 7:70 in folder 7:71, "7:80 7:71" is still the new release, while "7:80 7:81" and "7:80
  // -" are another.
  const std::optional<FileIdentity> its_folder = identity_of_text(said.substr(space + 1));
  if (its_folder && new_folder && *its_folder == *new_folder) return OfficeHolder::NewRelease;
  return OfficeHolder::Another;
}

bool program_folder_moved_on(const StartedProgram& started, FileSystem& fs) {
  const fs_ns::path& folder = started.layout.program_folder;
  IoResult<FileStatus> marker = fs.entry_status(folder / kProgramMarkerName);
  if (!marker.ok() || marker->kind != FileKind::Regular) return false;
  IoResult<FileStatus> now = fs.entry_status(folder);
  if (!now.ok()) return false;
  // Another folder at the path settles it, even if its executable is missing. When the starting
  // folder is unknown, only the executable is compared.
  if (started.folder && now->identity != *started.folder) return true;
  IoResult<FileStatus> executable = fs.entry_status(started.layout.executable);
  return executable.ok() && executable->identity != started.executable;
}

}  // namespace hesto
