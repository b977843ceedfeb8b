// The computer's own files on their descriptors: what the file system
// (file_system.cpp) and the folders it holds open (open_folder.cpp) share.
// For those two alone.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <filesystem>
#include <memory>
#include <vector>

#include "files/file_system.h"
#include "files/io_error.h"
#include "files/open_folder.h"

namespace hesto::posix {

// Files are created private to the user: the data folder holds owners'
// identity documents.
inline constexpr mode_t kFileMode = 0600;

// fsync of the descriptor, again after an interruption.
IoStatus fsync_retrying(int fd);

FileKind kind_of(mode_t mode);

// Kind, size, mode, modification time and identity from a stat answer.
FileStatus status_of(const struct stat& st);

// The lineage of the folder open at `fd` (closed here), as
// FileSystem::folder_lineage answers it.
IoResult<std::vector<FileIdentity>> lineage_from(int fd);

// The entries of the folder open for reading at `fd` (closed here), as far
// as they read, sorted by name (FileSystem::read_folder).
IoResult<FolderListing> read_folder_at(int fd);

// Removes the regular file `name` of the folder open at `folder` (AT_FDCWD:
// a path) when no handle holds its lock (FileSystem::remove_unlocked_file).
IoStatus remove_unlocked_at(int folder, const char* name);

// The writable file on the open descriptor `fd`, which it owns.
std::unique_ptr<WritableFile> writable_file(int fd);

// The folder open at `fd` (read-only, which it owns), opened by `path`.
std::unique_ptr<OpenFolder> open_folder_on(int fd, std::filesystem::path path);

}  // namespace hesto::posix
