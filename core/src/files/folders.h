// Folder moves and free space.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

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

}  // namespace hesto
