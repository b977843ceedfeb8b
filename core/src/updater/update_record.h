// The record of an update that waits for its new program's word, beside the
// program folder (<parent>/.<name>.update.waiting): written, flushed, by the
// install before its swap (so that no moment leaves the old program in the
// scratch unrecorded) and again by the new program's guard, removed by the
// guard when it ends. Found while no guard runs (the guard killed, a power cut between the
// swap and the word), it tells a later start where the old program lies.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "files/file_system.h"
#include "updater/program_install.h"
#include "updater/update_error.h"

namespace hesto {

struct WaitingUpdate {
  std::string version;             // the new version
  std::filesystem::path scratch;   // the install's scratch; the old program is its kUpdateProgramName
  FileIdentity new_program;        // the new executable in the program folder
  // The new program folder (the unpacked folder the swap put in place), when
  // known: a window started from it is of the new release, whatever file of
  // it runs (a wrapper that starts another).
  std::optional<FileIdentity> new_folder;
};

std::filesystem::path waiting_record_path(const InstallLayout& layout);

// Durable (write-temp, flush, rename, flush the folder).
UpdateStatus write_waiting_record(const InstallLayout& layout, const WaitingUpdate& update, FileSystem& fs);
// None when there is no record, or it cannot be read as one.
std::optional<WaitingUpdate> read_waiting_record(const InstallLayout& layout, FileSystem& fs);
// Removes the record and the came-up record (came_up_record_path).
void remove_waiting_record(const InstallLayout& layout, FileSystem& fs);
// The record while it still names an old program: one whose scratch holds
// no program (gone, or emptied), or still holds the update's new program (the install was cut before
// its swap), is taken away (logged at INFO) while no install runs, and none
// is answered.
std::optional<WaitingUpdate> waiting_record_in_force(const InstallLayout& layout, FileSystem& fs);

// <parent>/.<name>.update.came-up: "<device>:<inode>" of the waiting
// record's new program, once a program of that release opened the office
// data, written by a window of the new release other
// than the one the guard started (a launch from the menu that took the
// office), for the guard, which waits for that window.
std::filesystem::path came_up_record_path(const InstallLayout& layout);
// Whether the came-up record names `program`.
bool came_up_recorded(const InstallLayout& layout, const FileIdentity& program, FileSystem& fs);

// Whether an install or a guard holds the program folder's install lock
// (install_lock_path). A file system that keeps no locks answers true: then
// nothing can be told.
bool install_under_way(const InstallLayout& layout, FileSystem& fs);

// At a program's start: when a record waits and no guard runs for it, logs
// at WARN "update: the update to {version} never said that it came up and its
// guard is gone; the old program lies at {path}: to go back to it, ...".
void report_update_that_never_came_up(const InstallLayout& layout, FileSystem& fs);

// Once the office data are open: a record left without a guard for this very
// program (`started`, the executable this process started as, in `layout`;
// or any program started from the record's new program folder and not
// replaced since) goes, since the update came up after all; the next
// start's clean-up then removes its scratch. While a guard waits for this
// program's release, the came-up record tells it that the data are open.
void settle_waiting_record(const InstallLayout& layout, const FileIdentity& started, FileSystem& fs);

}  // namespace hesto
