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
// The operations run under the backend mutex, outside the idempotent frame:
// no operationId, no audit row; each statement commits by itself. A finish
// that copies onto the disk of its own that holds "media" lets the mutex go
// for the copy (run_media_finish).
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
class BackendAccess;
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
  // The uploads whose finish copies their file onto the disk that holds
  // "media" (without the backend mutex), each with the ticket of that
  // finish: a cancel takes the mark away, and the finish then keeps nothing.
  std::map<std::string, std::uint64_t, std::less<>> finishing;
  // The bytes each of those finishes copies: the room a further finish
  // needs on that disk comes on top of them.
  std::map<std::string, std::uint64_t, std::less<>> finishing_bytes;
  std::uint64_t last_ticket = 0;
};

// Creates the staging file empty (an existing one is emptied).
Status create_staging_file(FileSystem& fs, const std::filesystem::path& data_folder, std::string_view id);

// Appends `bytes` at `offset` of the staging file and feeds them to the
// progress' digest: offset = size appends; a chunk that ends exactly at the
// current size was already written and changes nothing; anything else is
// UPLOAD_OFFSET. A free space below the reserve after the chunk refuses it
// with DISK_SPACE_LOW before anything is written: on the staging disk, and
// where "media" lies on a disk of its own, there for the whole file so far. A failed write is cut back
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

// Checks the staging file against the progress (its size must be what the
// progress counted), the content by its first bytes, and settles the type;
// answers the digest and size the progress holds. Moves nothing.
Result<FinishedUpload> check_staged_file(FileSystem& fs, const std::filesystem::path& data_folder, std::string_view id,
                                         std::string_view declared, bool document, const UploadProgress& progress);

// The operations, as the routing table calls them (payload read first).
// Requires: the backend mutex is held.
Result<ReplyValue> handle_media_begin(Backend& backend, const JsonValue& payload);
Result<ReplyValue> handle_media_chunk(Backend& backend, const JsonValue& payload);
Result<ReplyValue> handle_media_cancel(Backend& backend, const JsonValue& payload);

// The bodies. media_begin and media_finish first ask require_photos_folder
// (photos_folder.h), and media_chunk check_photos_folder_for_chunk: while
// "media" is not the office's photos folder they refuse with
// PHOTOS_FOLDER_AWAY (or PHOTOS_FOLDER_KNOWN) before any byte is taken, and
// the upload stays open.
// Requires: the backend mutex is held.
Result<ReplyValue> media_begin(Backend& backend, std::string_view name, std::string_view mime,
                               std::string_view role);
Result<ReplyValue> media_chunk(Backend& backend, std::string_view id, std::uint64_t offset,
                               std::string_view data);
Result<ReplyValue> media_cancel(Backend& backend, std::string_view id);

// media_finish, a long operation (service/long_operation.h): the checks, the
// type and, where "media" shares the staging folder's disk, the one rename
// and the row's change run under the backend mutex. Where "media" lies on a
// disk of its own, the room there is checked first (DISK_SPACE_LOW naming the
// photos disk below the reserve, the bytes of the finishes copying onto it
// meanwhile counted as taken), and the copy into a part file beside media/<id> runs without the
// mutex; under it again the copy moves in, the staging file goes and the row
// becomes "staged". Meanwhile the upload takes no chunk and a second finish
// answers UPLOAD_OFFSET and changes nothing; a cancel ends it, and the finish
// then takes its copy away and answers UPLOAD_OFFSET. A copy that fails on
// the photos disk, or a photos disk that left meanwhile, is answered of that
// disk (photos_disk_error). A session locked
// meanwhile does not stop it: it was allowed when it began. A stop at any step
// leaves the staging file or the whole file at media/<id> (and at most a
// part file beside it) with the row "staging", which the start-up clears.
Result<ReplyValue> run_media_finish(BackendAccess& access, const JsonValue& payload);

// The `offset` member: a JSON number written as a non-negative whole number
// that fits 64 bits (5.0 and 5e0 are refused).
Result<std::uint64_t> parse_chunk_offset(const JsonValue& payload);

}  // namespace hesto
