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

#include <filesystem>
#include <memory>
#include <optional>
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
  // The program folder's own identity then (none when it could not be
  // read): a window started from any file of that folder (a wrapper that
  // starts another) is of the release the folder holds.
  std::optional<FileIdentity> folder;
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

// The install lock of a program folder, <parent>/.<name>.update.lock: a
// regular file that an install holds locked (flock) from the check before
// its swap until its new program's guard ends, so that one install at a time
// replaces the folder.
std::filesystem::path install_lock_path(const InstallLayout& layout);
// Removes the install lock's file while `lock` still holds it (and the path
// still names it), then lets the lock go. Nothing when `lock` is empty.
void release_install_lock(const InstallLayout& layout, std::unique_ptr<WritableFile>& lock, FileSystem& fs);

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

}  // namespace hesto
