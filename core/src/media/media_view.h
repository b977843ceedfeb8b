// The media scheme: the answer to one request for "/media/<id>[?size=...]"
// from the window's hesto:// scheme or the test host's GET /media/<id>.
//
// The lookup (session, the owner grant of documents) runs under the backend
// mutex; the file is read after it is let go. The stored file lies on the
// photos disk, which may not answer: its open and each read of the body are
// calls on that disk (photos_disk_calls.h), so a silent disk ends the request
// within seconds (404, or a body cut off) and holds no worker. The body is streamed from the
// file in pieces, never read whole: a request without a Range header gets the
// whole file with its Content-Length, a ranged one at most the caller's cap
// (kMaxRangeBytes for the window's scheme, none for its video endpoint).
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "files/file_system.h"
#include "media/byte_range.h"
#include "media/thumbnail_hook.h"
#include "base/result.h"

namespace hesto {

struct Backend;

// What the lookup of one item gives the request.
struct MediaView {
  std::filesystem::path path;  // the stored file
  std::string mime;
  std::string sha256;
  bool cacheable = true;  // false for documents
  std::optional<ThumbnailJob> job;  // public items only
  std::shared_ptr<ThumbnailService> thumbnails;  // null: none installed
};

// Session first (SESSION_LOCKED); no row FILE_MISSING "الملف غير موجود.";
// a document must be attached to a property (else FORBIDDEN "أكّد الدخول لعرض
// المستندات.") and its owner grant open; a malformed id VALIDATION_ERROR.
// Requires: the backend mutex is held.
Result<MediaView> open_media_for_view(Backend& backend, std::string_view id);

// One answer: status, headers in order (Content-Length is the transport's,
// from `length`), and the body, read piece by piece with read().
class MediaResponse {
 public:
  int status = 404;
  std::vector<std::pair<std::string, std::string>> headers;
  std::uint64_t length = 0;

  // Up to `size` bytes of the body, in order; 0 at its end. A file that
  // ends early (it cannot: stored files never change) is an error.
  IoResult<std::size_t> read(char* buffer, std::size_t size);

  // The body from `file` at `offset`, `length` bytes.
  void stream_file(std::unique_ptr<ReadableFile> file, std::uint64_t offset, std::uint64_t length);
  // The body from memory.
  void hold_bytes(std::string bytes);

 private:
  std::unique_ptr<ReadableFile> file_;
  std::uint64_t offset_ = 0;
  std::string bytes_;
  std::uint64_t sent_ = 0;
};

// The lookup the request makes, with whatever lock it needs.
using MediaLookup = std::function<Result<MediaView>(std::string_view id)>;

// The answer to a request for `path` (e.g. "/media/<id>") with `query` (the
// text after "?", may be empty) and its Range header. Never fails: 200 or
// 206 with the body (a range of at most `most_range_bytes`; byte_range.h);
// 416 for a range of no byte; 403 for a locked session or a document without
// access; 404 for anything else (empty body, no headers).
MediaResponse serve_media_request(const MediaLookup& lookup, FileSystem& fs, std::string_view path,
                                  std::string_view query, std::optional<std::string_view> range_header,
                                  std::uint64_t most_range_bytes = kMaxRangeBytes);

// The thumbnail a query asks for: the first "&"-separated part beginning with
// "size=" decides ("card" or "preview"; anything else asks for none).
std::optional<ThumbnailKind> requested_thumbnail(std::string_view query);

}  // namespace hesto
