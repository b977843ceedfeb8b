// The media store's part of opening the data at start-up, before any
// request is served: its folders, stale staging files, the removal list of the
// last run, and the uploads that were never finished or never attached.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>

#include "base/result.h"
#include "clock/clock.h"
#include "files/file_system.h"

namespace hesto {

struct Backend;

// Removes the files the removal list names (each usable entry once): an
// entry under "media/" whose id has a row again keeps its file; a file that
// still cannot be removed keeps its entry, and the list is rewritten
// atomically with the remaining entries (or removed when none remain). Logs
// INFO "removed {} file(s) left locked by the last run" when it removed any.
// A list that is absent, unreadable or not UTF-8 is left alone, silently.
// Requires: the backend mutex is held (or start-up, before any request).
void process_pending_deletes(Backend& backend);

// Deletes the rows of uploads begun more than one day ago that are still
// "staging" or "staged", in one transaction, then removes their stored files
// and thumbnails. Answers the number of rows dropped. A transaction already
// open logs WARN "drop_abandoned_media: a transaction is already open" and
// fails with STORAGE_ERROR; a database failure rolls back and touches no file.
// Requires: the backend mutex is held (or start-up, before any request).
Result<std::int64_t> drop_abandoned_media(Backend& backend);

// A staging entry whose own last change (links not followed) lies this far
// in the past belongs to no upload that may still go on.
inline constexpr std::chrono::seconds kStaleStagingAge{86'401};

// Deletes, as files, the entries of "staging" last changed at least
// kStaleStagingAge before `now`. An entry whose time cannot be read or lies
// ahead of `now` stays; a folder that cannot be listed and a failed deletion
// (of a folder, say) are passed over.
void remove_stale_staging_files(const std::filesystem::path& data_folder, Clock::WallTime now, FileSystem& fs);

// Deletes, as files, the part files a move into "media" from another disk
// left when it was cut off: regular files named as move_file_durably names
// the part file of a media id (kMovePartEnding). They are never a stored
// photo, and no move runs at start-up. Nothing else in "media" is touched; a
// folder that cannot be listed and a failed deletion are passed over.
void remove_leftover_media_parts(const std::filesystem::path& data_folder, FileSystem& fs);

// Makes the media and staging folders (a failure is answered through
// map_io_error), removes the stale staging files and the leftover part
// files in "media", then runs
// process_pending_deletes and drop_abandoned_media (a failure of the latter
// logs WARN "could not remove abandoned media: {code}" and is passed over).
Status open_media_store(Backend& backend);

}  // namespace hesto
