// Chunked uploads: media_begin, media_chunk, media_finish, media_cancel.
//
// An upload is a row in status "staging" and the staging file
// staging/<id>.part, which grows chunk by chunk strictly in order; its size
// is the only record of how much has arrived. The SHA-256 is computed as the
// chunks arrive and kept in memory with the upload, so finishing reads only
// the first 64 bytes (the content check) and then moves the file into the
// media folder with one rename. An upload whose memory state is gone (the
// program was restarted) cannot go on: the page adds the file again.
//
// The four operations run under the backend mutex, outside the idempotent
// frame: no operationId, no audit row; each statement commits by itself.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "media/upload_digest.h"
#include "base/result.h"

namespace hesto {

struct Backend;
class FileSystem;

// An upload must leave at least this much free space on the disk (256 MiB).
inline constexpr std::uint64_t kFreeSpaceReserve = 256ull << 20;

// The digest and size of what has arrived of one upload.
struct UploadProgress {
  UploadDigest digest;
  std::uint64_t size = 0;
};

// The open uploads, kept in the Backend.
struct MediaUploads {
  std::map<std::string, UploadProgress, std::less<>> open;
};

// Creates the staging file empty (an existing one is emptied).
Status create_staging_file(FileSystem& fs, const std::filesystem::path& data_folder, std::string_view id);

// Appends `bytes` at `offset` of the staging file and feeds them to the
// progress' digest: offset = size appends; a chunk that ends exactly at the
// current size was already written and changes nothing; anything else is
// UPLOAD_OFFSET. A free space below the reserve after the chunk refuses it
// with DISK_SPACE_LOW before anything is written. A failed write is cut back
// to `offset` and answered through map_io_error (the upload can resume);
// a cut that fails answers UPLOAD_OFFSET and leaves `progress` unusable
// (progress.size then differs from the file).
Result<std::uint64_t> append_upload_chunk(FileSystem& fs, const std::filesystem::path& data_folder,
                                          std::string_view id, std::uint64_t offset, std::string_view bytes,
                                          UploadProgress& progress);

struct FinishedUpload {
  std::string sha256;
  std::uint64_t bytes = 0;
  std::string mime;
};

// Checks the content by its first bytes, settles the type and moves the
// staging file to media/<id> (move_file_durably: flushed and renamed, or
// copied where "media" lies on a disk of its own), flushed in the media
// folder. The size on disk must be what the progress counted.
Result<FinishedUpload> finalize_staged_file(FileSystem& fs, const std::filesystem::path& data_folder,
                                            std::string_view id, std::string_view declared, bool document,
                                            const UploadProgress& progress);

// The operations, as the routing table calls them (payload read first).
// Requires: the backend mutex is held.
Result<ReplyValue> handle_media_begin(Backend& backend, const JsonValue& payload);
Result<ReplyValue> handle_media_chunk(Backend& backend, const JsonValue& payload);
Result<ReplyValue> handle_media_finish(Backend& backend, const JsonValue& payload);
Result<ReplyValue> handle_media_cancel(Backend& backend, const JsonValue& payload);

// The bodies. media_begin and media_finish first ask require_photos_folder
// (photos_folder.h): while "media" is not the office's photos folder they
// refuse with PHOTOS_FOLDER_AWAY, and the upload of media_finish stays open.
// Requires: the backend mutex is held.
Result<ReplyValue> media_begin(Backend& backend, std::string_view name, std::string_view mime,
                               std::string_view role);
Result<ReplyValue> media_chunk(Backend& backend, std::string_view id, std::uint64_t offset,
                               std::string_view data);
Result<ReplyValue> media_finish(Backend& backend, std::string_view id);
Result<ReplyValue> media_cancel(Backend& backend, std::string_view id);

// The `offset` member: a JSON number written as a non-negative whole number
// that fits 64 bits (5.0 and 5e0 are refused).
Result<std::uint64_t> parse_chunk_offset(const JsonValue& payload);

}  // namespace hesto
