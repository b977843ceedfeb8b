// The media store's part of opening the data at start-up, before any
// request is served: its folders, the removal list of the last run, and the
// uploads that were never finished or never attached.
#pragma once

#include <cstdint>

#include "base/result.h"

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

// Creates the media and staging folders, runs process_pending_deletes and
// drop_abandoned_media (a failure of the latter is logged WARN and skipped),
// then removes staging files last changed more than one day ago. Never fails
// the start-up; a folder that cannot be made is logged.
void open_media_store(Backend& backend);

}  // namespace hesto
