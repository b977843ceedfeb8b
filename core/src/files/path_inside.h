// Whether a place the user chose lies in a folder of the program's own.
//
// Save dialogs hand back any path, and a path can reach the data folder
// through a symbolic link, through "..", or through a second mount of the
// same folder; its text cannot tell which. Whatever writes a file the user
// asked for (a backup, a support file, a copy of a photo) asks here once the
// destination's folder exists and before anything is written there, and the
// answer comes from the folders themselves: their device and inode, read
// through the FileSystem seam. So no destination can replace the live
// database, a stored photo or a log.
//
// Only the folder is judged, not the last name in the path: every writer
// here puts its file in place by a rename, which replaces a link at that
// name and never writes through it.
#pragma once

#include <filesystem>

#include "files/file_system.h"

namespace hesto {

// True when the existing folder `folder` (links followed) is `guarded` or
// lies anywhere beneath it: the identity of `guarded` is that of `folder` or
// of one of the folders above it. Fails when either cannot be read (a
// missing folder, a step up that cannot be opened).
IoResult<bool> folder_lies_within(FileSystem& fs, const std::filesystem::path& folder,
                                  const std::filesystem::path& guarded);

// True when both paths reach the same file or folder (links followed);
// false when either cannot be read.
bool same_place(FileSystem& fs, const std::filesystem::path& a, const std::filesystem::path& b);

}  // namespace hesto
