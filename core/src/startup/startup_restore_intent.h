// The record a start-up restore writes before it moves any file of the data
// folder, so that a stop half-way is settled at the next start.
//
// "startup-restore.intent" in the data folder holds two lines: the name of the
// broken folder and the name of the restore work folder. While it exists the
// database's companion files ("-wal", "-shm") may lie in the broken folder.
// The restored database reaches the data folder by one rename out of the work
// folder, so whether the work folder still holds "hesto.sqlite" tells which
// side of that rename the stop fell on. The copies of the photos that wait
// are kept in the broken folder before that rename.
#pragma once

#include <filesystem>
#include <string_view>

#include "files/file_system.h"
#include "files/io_error.h"

namespace hesto {

inline constexpr std::string_view kStartupRestoreIntentName = "startup-restore.intent";

// Writes the record atomically (the folder is flushed).
IoStatus write_startup_restore_intent(const std::filesystem::path& data_dir, const std::filesystem::path& broken,
                                      const std::filesystem::path& work, FileSystem& fs);

// Removes the record (a missing one is fine) and flushes the folder.
void clear_startup_restore_intent(const std::filesystem::path& data_dir, FileSystem& fs);

// Settles a record left by a stop:
//  - the work folder still holds "hesto.sqlite" (the previous database never
//    left its place): every companion file in the broken folder that has no
//    namesake in the data folder goes back, the copies of photos kept for
//    the restore ("photos-waiting" in the broken folder) are removed with
//    the rest of its work, and WARN "start-up restore was
//    stopped before the backup was in place; the previous data files are
//    back" is logged;
//  - otherwise the restored database is in place and the companions in the
//    broken folder belong to the previous one, set aside with its copy: WARN
//    "start-up restore was stopped after the backup was in place; the
//    previous data are kept aside".
// Then the record is removed. A record that cannot be read or names other
// folders is logged at ERROR and kept, and nothing moves; a companion that
// cannot be moved back keeps the record and answers the failure, so that the
// database is not opened without its log.
IoStatus settle_startup_restore_intent(const std::filesystem::path& data_dir, FileSystem& fs);

}  // namespace hesto
