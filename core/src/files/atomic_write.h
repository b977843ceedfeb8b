// Writing a file so that no one ever sees it half-written.
//
// The process can stop at any moment (there is no orderly shutdown), so a
// file that must never be seen half-written is written to its ".part" twin
// in the same folder, flushed fully, moved over the final name with one
// rename, and its folder flushed. Until the rename the final name holds the
// previous content (or nothing); after it, the new content. A ".part" file
// is scratch space and is never read as the real file.
#pragma once

#include <filesystem>
#include <memory>
#include <string_view>

#include "files/file_system.h"
#include "files/io_error.h"

namespace hesto {

// Removes whatever file is at `path` (a missing file is fine; any other
// failure of the removal is returned unchanged), then creates the file
// exclusively for writing, mode 0600. The caller owns the returned file.
IoResult<std::unique_ptr<WritableFile>> create_fresh_file(const std::filesystem::path& path,
                                                          FileSystem& fs = real_file_system());

// "<folder>/<file name>.part" (".part" alone when the path has no file name).
std::filesystem::path part_file_path(const std::filesystem::path& path);

// Replaces the file at `path` by `bytes` through its ".part" twin: fresh
// part file, write, full flush, close, one rename over `path`, flush of the
// folder. A part file left by an earlier crash is replaced. On any failure
// it returns the failure and removes the part file; `path` then still holds
// its previous content. A folder that cannot be flushed after the rename is
// only logged (sync_folder): the new content is in place by then.
IoStatus write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                               FileSystem& fs = real_file_system());

// Full flush of a folder so that a creation or rename inside it survives a
// power cut. Never fails: a failure only logs WARN "folder not flushed: <kind>"
// (e.g. NotFound), and the caller goes on.
void sync_folder(const std::filesystem::path& path, FileSystem& fs = real_file_system());

}  // namespace hesto
