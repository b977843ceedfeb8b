// Whether a path the user chose lands inside a folder of the program's own.
//
// Save dialogs hand back any path, and a path can reach the data folder
// through a symbolic link or "..". Whatever writes a file the user asked for
// (a backup, a support file, a copy of a photo) asks here first, so that no
// destination can replace the live database, a stored photo or a log.
#pragma once

#include <filesystem>

namespace hesto {

// The path made absolute with links followed and "." and ".." removed as
// far as it exists; the part that does not exist yet is only normalised.
std::filesystem::path resolved_path(const std::filesystem::path& path);

// True when `path` resolves to `folder` itself or to anything beneath it,
// taken both with its last component followed (when it is a link) and as
// the name within its resolved parent folder (what a rename replaces).
bool resolves_inside(const std::filesystem::path& path, const std::filesystem::path& folder);

}  // namespace hesto
