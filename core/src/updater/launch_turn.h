// The data folder's launch turn, and who holds the office.
//
// Which program runs an office is decided in two places: each launch of the
// window program (whether it runs the program it started as or what the
// program folder holds by now, and whether it takes the office or hands it
// to the window that holds it), and an update's guard (whether the old
// program goes back in place of the new one). Every one of these decisions
// is made while its maker holds the launch turn, the lock of the data folder
// itself, so they are made one at a time (start_guard.cpp tells why that is
// enough).
//
// A window holds the office while it holds the single-instance lock
// ("instance.lock" in the data folder, flock, the shell's instance_guard.h).
// Into the lock file it holds it writes which program it runs
// (office_holder_text), so that the guard can tell a window of the new
// release from one of another program.
#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_system.h"
#include "files/open_folder.h"
#include "updater/program_install.h"

namespace hesto {

// The single-instance lock's name in the data folder.
inline constexpr std::string_view kInstanceLockName = "instance.lock";
// The entry every program folder starts from (the desktop entry's Exec).
inline constexpr std::string_view kProgramEntryName = "hesto";

// The turn held: the data folder open with its lock taken. Destroying it
// lets the turn go.
class LaunchTurn {
 public:
  explicit LaunchTurn(std::unique_ptr<OpenFolder> folder) : folder_(std::move(folder)) {}
  virtual ~LaunchTurn() = default;
  LaunchTurn(const LaunchTurn&) = delete;
  LaunchTurn& operator=(const LaunchTurn&) = delete;

 protected:
  LaunchTurn() = default;

 private:
  std::unique_ptr<OpenFolder> folder_;
};

// Takes the turn of `data_folder` (OpenFolder::lock), waiting up to `wait`
// (milliseconds::max(): as long as it takes). EWOULDBLOCK once the wait is
// over; the system's error where the folder cannot be opened or its file
// system keeps no locks.
IoResult<std::unique_ptr<LaunchTurn>> take_launch_turn(const std::filesystem::path& data_folder, FileSystem& fs,
                                                       std::chrono::milliseconds wait);

// What a window writes into the single-instance lock it holds: the identity
// of the executable it started as and of its program folder then,
// "<device>:<inode> <device>:<inode>\n" (the folder "-" when unknown).
std::string office_holder_text(const StartedProgram& started);

// Who holds the office, as the guard of an update sees it.
enum class OfficeHolder {
  None,        // no window holds the single-instance lock
  NewRelease,  // a window of the update's new release, or one that does not say
  Another,     // a window that says it runs another program
};

// The window that holds `data_folder`'s single-instance lock now, told by
// what it wrote there: of the new release when its executable is
// `new_program` or its program folder `new_folder`, or when it wrote nothing
// readable (a window is never taken for another program on a guess).
// Nothing there, or anything but a regular file, or a lock that cannot be
// looked at (the file system keeps no locks): None.
// Requires: the launch turn held (the look takes the lock for an instant).
OfficeHolder office_holder(const std::filesystem::path& data_folder, const FileIdentity& new_program,
                           const std::optional<FileIdentity>& new_folder, FileSystem& fs);

// Whether a launch that started as `started` must follow its program folder:
// an installed program's folder (it holds kProgramMarkerName) now holds
// another program than the one this launch started as (another folder at
// its path, an update's or an install's; or another executable in it). A
// folder moved away or removed, or one without the marker, has nothing to
// follow. The launch then starts the folder's kProgramEntryName instead.
bool program_folder_moved_on(const StartedProgram& started, FileSystem& fs);

}  // namespace hesto
