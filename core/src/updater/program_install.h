// Replacing the installed program by a verified package, on Linux.
//
// The program is one folder (the folder of the running executable); the
// package is a zip archive of that folder's contents. Installing never
// touches the office data, which live in the data folder elsewhere.
//
// The whole folder is replaced and the old one removed, so an install goes on
// only in a folder that is the program's own: one that holds the marker file
// ".hesto-program", which every package carries beside the executable (a
// program started from a shared folder such as ~/.local/bin or a download
// folder has none, and the user's other files there are never taken), and
// that neither is, nor lies inside, nor holds the data folder.
//
// Design notes. Everything is done beside the program folder, in its parent,
// which the user must be able to write, inside one scratch folder
// ".<name>.update" that the attempt makes afresh (see UpdateScratch): the
// package is downloaded into it, unpacked into its "program" folder, and
// that folder and the program folder are then exchanged in one step
// (FileSystem::exchange), so the program path always holds a complete
// program, the old or the new, and the old one ends in the scratch. A file
// system without exchange gets two renames instead (old aside into the
// scratch's "previous", new in place, old back when the second fails). Until
// the exchange the installed program is untouched; the scratch is removed
// when the attempt ends, and what an attempt cut short (a crash, a power
// cut) left is removed by a later one (remove_earlier_update_scratch).
// The old program and the scratch are removed without leaving their own file
// system and without following a link (remove_tree_one_file_system):
// anything mounted inside the old program folder, a data folder among them,
// stays whole, with the folders that lead to it.
// Unpacked files are written through the FileSystem seam and made durable
// (file and folder flushes) before the exchange. Only the running program's
// path (/proc/self/exe) and this user's rights on the folders (access) are
// asked of the system directly.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "files/file_system.h"
#include "updater/update_error.h"

namespace hesto {

struct InstallLayout {
  std::filesystem::path program_folder;  // the folder that is replaced
  std::filesystem::path executable;      // inside program_folder; started after the swap
};

// The marker file that makes a folder the program's own, at the top of every
// package.
inline constexpr std::string_view kProgramMarkerName = ".hesto-program";

// The running program's layout: the executable from /proc/self/exe and its
// folder.
UpdateResult<InstallLayout> running_program_layout();

// The program this process runs as it was when it started: the layout and
// the identity of the executable then.
struct StartedProgram {
  InstallLayout layout;
  FileIdentity executable;
};

// The running program as the first call found it (/proc/self/exe and what
// lay at that path); the program calls it first thing at its start, and the
// answer stays for the life of the process.
UpdateResult<StartedProgram> running_program_at_start();

// The same of a program folder this process stands for (a host that
// replaces a program it does not run): its executable as it is now.
UpdateResult<StartedProgram> program_as_it_is(const InstallLayout& layout, FileSystem& fs);

// True when the program folder holds another program than the one this
// process started as: at its executable's path lies another file (another
// window, or another user, installed a new version meanwhile). Nothing
// there (the folder moved or removed) is no replacement. The failure text
// says why it cannot be told, for the log.
UpdateResult<bool> program_replaced_since_start(const StartedProgram& started, FileSystem& fs);

// The scratch folder of an install attempt, beside the program folder: at
// the usual name <parent>/.<name>.update where nothing lies there, else at
// that name followed by "-<8 hex>"; an attempt never takes over what lies at
// a name. Inside it, first of all, the mark kUpdateScratchMarkName, a regular
// file that the attempt holds locked (WritableFile::lock) until it ends; then
// the download kUpdatePackageName, the unpacked kUpdateProgramName (after
// the exchange, the old program) and, on a file system without exchange,
// kUpdatePreviousName (the old program set aside).
std::filesystem::path staging_folder_path(const InstallLayout& layout);  // <parent>/.<name>.update
inline constexpr std::string_view kUpdateScratchMarkName = ".hesto-update-scratch";
inline constexpr std::string_view kUpdatePackageName = "package.zip";
inline constexpr std::string_view kUpdateProgramName = "program";
inline constexpr std::string_view kUpdatePreviousName = "previous";

// Removes the scratch that earlier install attempts left beside the program
// folder when they were cut short: a folder (not a link) at the usual scratch
// name or at that name with "-<8 hex>", that holds the mark as a regular file
// which no running attempt holds locked (the mark is taken away under its
// lock, FileSystem::remove_unlocked_file, before the rest goes); and an
// empty folder at those names (an attempt cut short before its mark was
// made durable). What releases before the mark left goes too: a regular
// file (not a link) at the usual name or the name with "-<8 hex>", each
// followed by ".zip", and a folder without the mark at the name with
// "-<8 hex>". Anything else at those names, and anything but those names,
// is never touched; the
// removal never leaves the scratch's file system (a mount at the name itself
// included) nor follows a link. Nothing
// is done unless the program folder holds kProgramMarkerName as a regular
// file: an attempt whose old program could not be moved back left it in its
// scratch, the only copy. Logs each removal at INFO "update: earlier scratch
// removed ({})", and at WARN "update: scratch not removed ({})" what could
// not be removed.
void remove_earlier_update_scratch(const InstallLayout& layout, FileSystem& fs);

// True when this user may create, rename and remove entries in the program
// folder's parent and in the program folder itself.
bool can_replace_program(const InstallLayout& layout);

// Succeeds only when the program folder is the program's own: it holds
// kProgramMarkerName as a regular file (not a link), and it is not the data
// folder, does not lie inside it and does not hold it, judged by identity
// (folder_lies_within), so links and other paths of the same folders count
// as what they lead to. An empty `data_folder` (not known) fails. The failure
// text says why, for the log. Touches nothing.
UpdateStatus check_program_folder_is_own(const InstallLayout& layout, const std::filesystem::path& data_folder,
                                         FileSystem& fs);

// Succeeds only when the program folder holds no file or folder of the
// office's data (gather_office_folders, as every save gathers them): no
// folder of the data reached from the data folder by a link into it or
// mounted a second time in it, and no link of a chain that starts in the
// data folder. The old folder's removal would take them with it. Judged as
// the removal walks (links not followed); the failure text names what was
// found, for the log. Touches nothing. When the office's folders cannot be
// gathered (a walk that cannot finish) or the program folder cannot be
// walked, it fails too, and sets `cannot_tell` (when given): then nothing
// was found, the check could not be made.
UpdateStatus check_program_folder_holds_no_office_data(const InstallLayout& layout,
                                                       const std::filesystem::path& data_folder, FileSystem& fs, bool* cannot_tell = nullptr);

// Unpacks the zip archive at `archive` into the new folder `destination`.
// Refuses (and leaves `destination` partly written for the caller to remove)
// an unreadable archive, an entry whose name is absolute, holds "..", "." or
// a backslash, a symbolic link, and an archive without the executable's
// relative path or without kProgramMarkerName as a regular file. Reads the
// archive and writes every file through `fs`. File modes come from the
// archive, limited to 0755 (0644 files and 0755 folders when the archive has
// none).
UpdateStatus unpack_program_archive(const std::filesystem::path& archive, const std::filesystem::path& destination,
                                    const InstallLayout& layout, FileSystem& fs);

// Puts `staging` (the scratch's kUpdateProgramName) in the place of the
// program folder as the notes above say and removes the old program (never
// what is mounted in it); with `keep_old`, the old program is left at
// `staging` instead, to be put back should the new one not come up (where
// it cannot be moved there, it is removed). On failure the program folder is the old one,
// unless the old one could not be moved back: then `old_program_aside` is
// set, the failure names where it stays (the scratch's kUpdatePreviousName),
// and the scratch must be kept.
UpdateStatus swap_program_folder(const InstallLayout& layout, const std::filesystem::path& staging, FileSystem& fs,
                                 bool& old_program_aside, bool keep_old = false);

// The program's start check: given as its only argument, the program has
// loaded every library it needs (the system's loader does that before the
// program's own code runs) and ends at once with status 0, before it reads
// the environment's display or touches any folder.
inline constexpr std::string_view kStartCheckFlag = "--check-start";
// How long a start check may take before it counts as failed.
inline constexpr std::chrono::milliseconds kStartCheckTimeout{20000};
// The most of a start check's standard error that is kept (the loader's
// message is one line).
inline constexpr std::size_t kStartCheckErrorLimit = 4096;

// How a start check of a program ended.
struct StartCheck {
  enum class Outcome { Passed, Failed, TimedOut, NotStarted };
  Outcome outcome = Outcome::NotStarted;
  int exit_status = 0;  // Failed: the exit status, or 128 + the signal that ended it
  std::string errors;   // what it wrote to its standard error, cut at kStartCheckErrorLimit
  bool passed() const { return outcome == Outcome::Passed; }
};

// Runs `executable` with kStartCheckFlag as a child: without the display's
// environment (DISPLAY, WAYLAND_DISPLAY), with every symbol bound at load
// (LD_BIND_NOW), nothing on its standard input and output, its standard
// error read; ended (SIGKILL) past `timeout`.
StartCheck check_program_start(const std::filesystem::path& executable,
                               std::chrono::milliseconds timeout = kStartCheckTimeout);

// The log's words for a start check that did not pass: what ended it and
// its standard error on one line.
std::string describe_start_check(const StartCheck& check);

// The old program after the swap: it stays in the attempt's scratch, as
// the scratch's kUpdateProgramName, until the new one has come up; the mark
// stays locked meanwhile, so that no clean-up takes it.
struct OldProgramKept {
  std::filesystem::path scratch;
  std::unique_ptr<WritableFile> mark;
};

// How the new program's start ended, as its guard saw it.
enum class NewProgramStart { CameUp, Ended, TimedOut };

// The guard's wait: on `signal` (the reading end of the pipe whose other
// end the new program holds) a byte says that it came up; the end of the
// pipe without one, that it ended (the system's loader failed, it crashed);
// nothing within `limit`, that it hangs.
NewProgramStart wait_for_new_program(int signal, std::chrono::milliseconds limit);

// What the guard does once the start is known. Came up: the old program
// and the scratch are removed. Otherwise the old program (the scratch's
// kUpdateProgramName) is put back in the place of the new one as the swap
// put the new one there, the new one is removed with the scratch, and the
// log says so at ERROR "update: the new program did not come up ({});
// the old program was put back". A failure names where the old program
// stays (the scratch is then kept).
UpdateStatus settle_new_program_start(NewProgramStart start, const InstallLayout& layout,
                                      const std::filesystem::path& scratch, FileSystem& fs);

// The arguments of the guard: the program started as
// "<old program> --guard-start <pid> <limit ms> <scratch> <program folder>
// <executable> <logs folder or -> -- <the arguments to start again with>",
// with the mark on descriptor 3 and the wait's pipe on 4.
inline constexpr std::string_view kStartGuardFlag = "--guard-start";
// How long the guard waits for the new program to come up.
inline constexpr std::chrono::milliseconds kNewProgramStartLimit{60000};
// The environment variable that hands the new program the descriptor on
// which it says that it came up.
inline constexpr std::string_view kStartSignalVariable = "HESTO_UPDATE_STARTED_FD";

// The guard's whole run (the program's main calls it first thing when its
// first argument is kStartGuardFlag): it leaves its parent at once, waits,
// settles, and when the old program was put back it becomes that program,
// started again with the given arguments. Returns the exit status otherwise.
int run_start_guard(int argc, char** argv);

// For the program's start, first thing: takes the descriptor a guard
// waits on from the environment (and removes the variable), kept from
// the program's own children.
void take_start_signal();
// Tells a guard waiting on this program that it came up; nothing when none
// waits. Once.
void signal_program_came_up();

// Replaces the process by the executable, with the arguments this process was
// started with (/proc/self/cmdline, read through `fs`). Every descriptor
// above 2 is closed on the exec, so the new process takes its locks afresh.
// With the old program kept, a guard (the old program, run with
// kStartGuardFlag) is started first, which takes over the mark's lock and
// waits for the new program to come up. Returns only on failure.
UpdateStatus restart_program(const InstallLayout& layout, OldProgramKept& kept, FileSystem& fs);

}  // namespace hesto
