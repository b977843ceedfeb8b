// The record of an update that waits for its new program's word, beside the
// program folder (<parent>/.<name>.update.waiting): written by the new
// program's guard before the new program starts, removed by the guard when it
// ends. Found while no guard runs (the guard killed, a power cut between the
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
};

std::filesystem::path waiting_record_path(const InstallLayout& layout);

// Durable (write-temp, flush, rename, flush the folder).
UpdateStatus write_waiting_record(const InstallLayout& layout, const WaitingUpdate& update, FileSystem& fs);
// None when there is no record, or it cannot be read as one.
std::optional<WaitingUpdate> read_waiting_record(const InstallLayout& layout, FileSystem& fs);
void remove_waiting_record(const InstallLayout& layout, FileSystem& fs);

// Whether an install or a guard holds the program folder's install lock
// (install_lock_path). A file system that keeps no locks answers true: then
// nothing can be told.
bool install_under_way(const InstallLayout& layout, FileSystem& fs);

// At a program's start: when a record waits and no guard runs for it, logs
// at WARN "update: the update to {version} never said that it came up and its
// guard is gone; the old program lies at {path}: to go back to it, ...".
void report_update_that_never_came_up(const InstallLayout& layout, FileSystem& fs);

// Once the office data are open: a record left without a guard for this very
// program (`started`) goes, since the update came up after all; the next
// start's clean-up then removes its scratch.
void settle_waiting_record(const InstallLayout& layout, const FileIdentity& started, FileSystem& fs);

}  // namespace hesto
