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
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "files/file_system.h"
#include "files/io_error.h"
#include "files/open_folder.h"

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
// only logged (sync_folder): the new content is in place by then. With
// `mode`, the file is given that mode before it is moved into place.
IoStatus write_file_atomically(const std::filesystem::path& path, std::string_view bytes,
                               FileSystem& fs = real_file_system(),
                               std::optional<std::uint32_t> mode = std::nullopt);

// The most bytes of one name in a folder (NAME_MAX).
inline constexpr std::size_t kLongestFileName = 255;

// `stem` followed by `ending` when both fit in one name; otherwise the first
// bytes of `stem` (never half a UTF-8 character), "~", 8 hex digits of a
// hash of the whole stem, then `ending`: a part file's name fits wherever
// its destination's name fits, and two long names alike at the start keep
// apart.
std::string fitting_part_name(std::string_view stem, std::string_view ending);

// Whether `entry` is a name create_part_file(…, stem, ending) makes, its
// first or a fresh one: a save tells the part files of its destination so.
bool is_part_file_name(std::string_view entry, std::string_view stem, std::string_view ending);

// A part file made in a folder held open, its name there and its identity:
// the writer removes it only while that file lies at the name
// (remove_own_file), never what a failed move left there instead.
struct PartFile {
  std::string name;
  std::unique_ptr<WritableFile> file;
  FileIdentity identity;
};

// Creates the part file of a destination in the open `folder`: first at
// fitting_part_name(stem, ending); where anything lies at that name (a file
// an earlier attempt left, a link, a folder), at a fresh name made of the
// stem, "~" and 8 random hex digits before `ending`, judged the same way.
// What lies at a name is never removed nor followed (OpenFolder::create_new):
// a part file is always a file this call made. Fails with the creation's
// error, or AlreadyExists when no fresh name could be had (or the error of
// taking the fresh file's identity, leaving the file).
IoResult<PartFile> create_part_file(OpenFolder& folder, std::string_view stem, std::string_view ending);

// The ending of the part file a move across file systems copies into,
// after the destination's name (move_file_durably): "<name>.part", or the
// fresh "<name>~<8 hex>.part" where something lies at that name.
inline constexpr std::string_view kMovePartEnding = ".part";

// Puts the closed file `from` at `to` (a name in another folder, holding
// nothing or a regular file it replaces) so that `to` never holds part of
// it and the move survives a power cut once this returned:
// - where both folders lie on one file system: `from` flushed (it may have
//   been written without), one rename over `to`, then `to`'s folder flushed
//   (a failure of that flush only logs, as sync_folder: the file is in
//   place by then);
// - across file systems (the two folders on different devices, or the
//   rename answering EXDEV, as for a folder on a disk of its own, mounted
//   or reached through a link): a copy, through `to`'s folder held open,
//   into a part file made there (create_part_file of `to`'s name and
//   kMovePartEnding), synced and closed, moved over `to` (never over a link
//   or a folder: OpenFolder::replace_file), the folder flushed, and only
//   then `from` removed (a removal that fails logs WARN "moved across file
//   systems, but the source stays: {kind}" and the move still succeeds).
// A stop at any step leaves `from` whole, or the whole file at `to`. A
// failure leaves `from` where it was and takes away its own part file
// (remove_own_file), also the copy it moved into place when the folder then
// cannot be flushed; a part file a stop left lies in `to`'s folder under a
// name is_part_file_name(…, `to`'s name, kMovePartEnding) tells.
IoStatus move_file_durably(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to);

// The steps of move_file_durably, for a caller that lets a lock go while a
// copy across file systems runs (an upload's finish): the same steps in the
// same order, each answering as there.

// Whether the folders of `from` and `to` lie on different devices (false
// when either cannot be looked at: the rename then tells).
bool on_other_devices(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to);

// `from` flushed, one rename over `to`, `to`'s folder flushed (sync_folder).
// EXDEV (another file system) is answered unchanged: the caller copies.
IoStatus rename_durably(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to);

// A copy of a file made beside its destination, not yet in place: `to`'s
// folder held open, `to`'s name in it, and the part file holding the whole
// copy, synced and closed.
struct CopyBeside {
  std::unique_ptr<OpenFolder> folder;
  std::string name;
  PartFile part;
};

// Copies `from` into a part file made in `to`'s folder (create_part_file of
// `to`'s name and kMovePartEnding), synced and closed. `from` is left as it
// is. A failure takes away its own part file.
IoResult<CopyBeside> copy_beside(FileSystem& fs, const std::filesystem::path& from, const std::filesystem::path& to);

// Moves the copy over its destination (never over a link or a folder:
// OpenFolder::replace_file) and flushes the folder. A failure takes away the
// part file, or the copy moved into place when the folder cannot be flushed.
IoStatus place_copy(CopyBeside& copy);

// Takes away the part file of a copy that is not placed (remove_own_file).
void drop_copy(CopyBeside& copy);

// Removes the source of a placed copy; a removal that fails logs WARN "moved
// across file systems, but the source stays: {kind}" and is no failure.
void remove_moved_source(FileSystem& fs, const std::filesystem::path& from);

// Full flush of a folder so that a creation or rename inside it survives a
// power cut. Never fails: a failure only logs WARN "folder not flushed: <kind>"
// (e.g. NotFound), and the caller goes on.
void sync_folder(const std::filesystem::path& path, FileSystem& fs = real_file_system());

// The same through a folder held open (OpenFolder::flush).
void sync_folder(OpenFolder& folder);

}  // namespace hesto
