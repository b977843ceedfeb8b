// Folder moves and free space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

#include "clock/clock.h"
#include "files/file_system.h"
#include "files/io_error.h"

namespace hesto {

// One rename of a file or folder, never retried; its result is returned
// unchanged. A rename that took one second or more (on the monotonic clock)
// logs WARN "folder rename took 1.5 s (done)" — "(gave up)" when it failed —
// with the seconds to one decimal. It logs nothing faster.
IoStatus rename_folder(const std::filesystem::path& from, const std::filesystem::path& to,
                       FileSystem& fs = real_file_system(), const Clock& clock = real_clock());

// Bytes available to an ordinary user on the volume that holds `path`. When
// the path does not exist yet the nearest existing ancestor answers (a
// relative path climbs to the working folder). None when no ancestor exists
// or the volume cannot be asked.
std::optional<std::uint64_t> free_disk_space(const std::filesystem::path& path,
                                             FileSystem& fs = real_file_system());

// `path` itself when it is a folder (links followed), else the nearest path
// above it, by the path's text, that is one (a relative path climbs to the
// working folder). NotADirectory when the nearest thing that exists is no
// folder; NotFound when nothing does.
IoResult<std::filesystem::path> nearest_existing_folder(FileSystem& fs, const std::filesystem::path& path);

// Whether the missing folder `step` may be made in `parent` (the step's path
// without its last name), which exists by then: asked just before the step
// is made, so the parent is judged as it then stands, wherever the path's
// "..", links and the folders made before lead. False refuses it; an error
// is a failure to tell.
using MayMakeFolder =
    std::function<IoResult<bool>(const std::filesystem::path& parent, const std::filesystem::path& step)>;

// Makes the folders of `path` that do not exist yet, one at a time from the
// nearest existing one down (each mode 0700), and appends each one it made
// to `made`, in the order made, so that the caller can take them away again
// (deepest first, FileSystem::remove_folder). A step of the path's text that
// exists by then (a "..", a link) is passed, not made. Each step to be made
// is first put to `may_make`, when given. Fails at the first folder that
// cannot be made (EPERM when `may_make` refused it, its error when it could
// not tell), with `made` holding those made before it.
IoStatus make_missing_folders(FileSystem& fs, const std::filesystem::path& path,
                              std::vector<std::filesystem::path>& made, const MayMakeFolder& may_make = {});

}  // namespace hesto
