// The files of the media store: where an item's files lie, how file-system
// failures reach the user, and the removal of files (at once, or queued in
// the removal list "pending-deletes" for the next start).
//
// Every call here goes through the FileSystem it is given, so that the
// fault tests can fail or stop any step.
#pragma once

#include <filesystem>
#include <string_view>

#include "files/file_system.h"
#include "files/io_error.h"
#include "files/path_inside.h"
#include "base/result.h"

namespace hesto {

// <data folder>/staging: one "<media id>.part" file per upload in progress.
std::filesystem::path staging_folder(const std::filesystem::path& data_folder);
// <data folder>/cache/thumbs: the thumbnail cache, one folder per item.
std::filesystem::path thumbnail_root(const std::filesystem::path& data_folder);
// <data folder>/pending-deletes: the files to remove at the next start.
std::filesystem::path removal_list_path(const std::filesystem::path& data_folder);

// <data folder>/media/<id>, or the error of check_media_id.
Result<std::filesystem::path> media_file_path(const std::filesystem::path& data_folder, std::string_view id);
// <data folder>/staging/<id>.part, or the error of check_media_id.
Result<std::filesystem::path> staging_file_path(const std::filesystem::path& data_folder, std::string_view id);

// The one translation of a file-system failure for the user:
//   no space left           STORAGE_ERROR with the disk-full text
//   file too large          FILE_TOO_LARGE (a FAT32 destination)
//   not found               FILE_MISSING
//   anything else           STORAGE_ERROR, logged ERROR "io error: {kind} (os Some(n))"
CoreError map_io_error(const IoError& error);

// Removes one file. A missing file is done, also when the removal failed
// otherwise and the name is then found to hold nothing. Any other failure logs WARN
// "file still in use, removed at the next start: {kind}" and appends the
// path, relative to the data folder, as one synced line of the removal list;
// when even that fails, WARN "could not queue a file for removal: {kind}".
// A path outside the data folder is never queued. Never fails.
void remove_or_queue_file(FileSystem& fs, const std::filesystem::path& data_folder,
                          const std::filesystem::path& path);

// Removes <thumbnail root>/<id> with its content; failures are ignored.
void remove_thumbnails(FileSystem& fs, const std::filesystem::path& data_folder, std::string_view id);

// The stored file (removed or queued), then the thumbnails. An invalid id
// removes nothing. The removal of the stored file is a call on the photos
// disk (photos_disk_calls.h): one the disk does not answer within
// kPhotosDiskAnswerTime is queued for the next start as "TimedOut". `fs`
// must outlive a removal still waiting on the disk (the real file system,
// or a test's that lets its disk answer before it ends).
void remove_stored_media(FileSystem& fs, const std::filesystem::path& data_folder, std::string_view id);

// The staging file and the stored file (each removed or queued), then the
// thumbnails. An invalid id removes nothing.
void discard_upload_files(FileSystem& fs, const std::filesystem::path& data_folder, std::string_view id);

}  // namespace hesto
