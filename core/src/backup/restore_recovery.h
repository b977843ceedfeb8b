// Recovery of an interrupted restore, run at the very beginning of every
// start before the database is looked at.
//
// A restore swaps the database's companion files, the database and the
// "media" folder one rename at a time under its journal; a crash or power cut
// can stop it (or its rollback) anywhere. recover_interrupted_restore brings
// the data folder back to one whole state: it finishes the restore when the
// restored data were already in place, undoes it when they were not (and
// always when the journal says a rollback had begun), and touches nothing
// when an earlier rollback had failed (held). It also clears the leftovers of
// interrupted restores and backups ("restore-work-", unclaimed
// "restore-old-", old "backup-work-" folders, old ".hestobak.part" files).
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "backup/restore_journal.h"
#include "clock/clock.h"
#include "files/file_system.h"
#include "files/io_error.h"

namespace hesto {

// Runs the recovery on `data_dir` and answers what it did: none when there
// was nothing to recover, else Completed, RolledBack or Held. Never fails;
// every problem is logged. All file work goes through `fs`; `now` dates the
// stale "backup-work-" folders and ".hestobak.part" files (an hour or older
// go). The live "media" is looked at once, as a call on the photos disk
// (photos_disk_calls.h): a disk that does not answer holds the recovery up
// for kPhotosDiskAnswerTime at most, counts as there, and is neither looked
// into nor moved (a rollback that would have to move it is held).
// Requires: no other thread uses the data folder yet (before the store opens).
std::optional<RestoreOutcome> recover_interrupted_restore(const std::filesystem::path& data_dir,
                                                          FileSystem& fs = real_file_system(),
                                                          Clock::WallTime now = real_clock().wall_now());

// Removes the folders inside "media" that hold the photos a settings restore
// with the photos on a disk of their own replaced or dropped, once their
// restore-old folder is gone (those of a start-up restore, named after its
// broken folder, stay as that folder does), and whose swaps are all settled
// (settle_photo_swaps: one that could not be finished keeps its folder). It
// lists "media", so a start runs it only once the photos folder is known to
// be the office's and to answer. Never fails.
void remove_restore_photos_aside(const std::filesystem::path& data_dir, FileSystem& fs);

// For "-wal" then "-shm": when "hesto.sqlite" + suffix exists in `source`
// and not in `target`, renames it into `target` (and flushes both folders).
// The first failed rename is answered at once.
IoStatus move_side_files(const std::filesystem::path& target, const std::filesystem::path& source, FileSystem& fs);

// The sub-folders of `folder` whose name (as text) begins with `prefix`,
// sorted by path. A folder that cannot be listed gives none.
std::vector<std::filesystem::path> list_prefixed_entries(const std::filesystem::path& folder, std::string_view prefix,
                                                         FileSystem& fs);

}  // namespace hesto
