/*
 * Turns one media request into a response: the path yields an id, the caller's lookup checks
 * access and says where the file lies, and the body comes from a thumbnail when one is asked for
 * and can be had, else from the stored file. Range and headers are settled before the first body
 * byte is read; the caller then pulls the body with read() until it returns 0. A failure before
 * that point becomes a bare status, one during the body an IoError.
 */
#include "media/media_view.h"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "media/byte_range.h"
#include "media/media_files.h"
#include "media/media_item.h"
#include "media/media_type.h"
#include "media/photos_disk_calls.h"
#include "service/backend.h"
#include "store/storage_error.h"

namespace hesto {

namespace {

constexpr std::string_view kDocumentForbiddenMessage = "أكّد الدخول لعرض المستندات.";

MediaResponse status_only(int status) {
  MediaResponse response;
  response.status = status;
  return response;
}

// Fits the range to `file` and streams it; none when the range names no byte.
void answer_file(MediaResponse& response, std::unique_ptr<ReadableFile> file, std::uint64_t size,
                 const RequestedRange& range, std::uint64_t most, std::string_view content_type, bool cacheable) {
  const ByteSpan span = fit_byte_range(range, size, most);
  // The early return drops the file unread and leaves length at 0, so a 416 carries its
  // Content-Range header and no body.
  if (!span.satisfiable) {
    response.status = 416;
    response.headers = {{"Content-Range", content_range_value(span)}};
    return;
  }
  response.status = span.partial ? 206 : 200;
  response.headers = {
      {"Content-Type", media_kind_of(content_type) ? std::string(content_type) : "application/octet-stream"},
      {"Accept-Ranges", "bytes"},
      {"Cache-Control", cacheable ? "private, max-age=31536000, immutable" : "no-store"},
      {"X-Content-Type-Options", "nosniff"},
  };
  if (span.partial) response.headers.emplace_back("Content-Range", content_range_value(span));
  response.stream_file(std::move(file), span.offset, span.length);
}

}  // namespace

Result<MediaView> open_media_for_view(Backend& backend, std::string_view id) {
  // Checked before the row is read, so a locked session gets the same error whether or not the id
  // exists.
  HESTO_TRY(require_session_access(backend, std::nullopt, true));
  MediaView view;
  std::optional<std::string> property_id;
  std::string role, status;
  {
    HESTO_STORE_TRY_ASSIGN(Statement st, backend.store.prepare_cached(
                                             "SELECT property_id, role, status, mime, sha256 FROM media WHERE id = ?1"));
    HESTO_STORE_TRY(st.bind_text(1, id));
    HESTO_STORE_TRY_ASSIGN(const bool found, st.step());
    if (!found) return core_error("FILE_MISSING", "الملف غير موجود.");
    HESTO_STORE_TRY_ASSIGN(property_id, st.column_optional_text(0));
    HESTO_STORE_TRY_ASSIGN(role, st.column_text(1));
    HESTO_STORE_TRY_ASSIGN(status, st.column_text(2));
    HESTO_STORE_TRY_ASSIGN(view.mime, st.column_text(3));
    HESTO_STORE_TRY_ASSIGN(view.sha256, st.column_text(4));
  }
  if (role == "document") {
    // The null test comes first because the scope below dereferences property_id; an unattached
    // document is refused whatever grants are open.
    if (!property_id || status != "attached") return core_error("FORBIDDEN", kDocumentForbiddenMessage);
    const std::string scope = fmt::format("owner:{}", *property_id);
    HESTO_TRY(require_session_access(backend, std::string_view(scope), true));
  }
  HESTO_TRY_ASSIGN(view.path, media_file_path(backend.media_root, id));
  view.cacheable = role != "document";
  // Comes after path, mime and sha256 are set, because the job copies all three. A document keeps
  // its job empty, which makes a size query on it fall back to the stored file.
  if (role == "public") {
    view.job = ThumbnailJob{thumbnail_root(backend.media_root), std::string(id), view.sha256, view.mime, view.path};
    view.thumbnails = thumbnail_service(backend);
  }
  return view;
}

IoResult<std::size_t> MediaResponse::read(char* buffer, std::size_t size) {
  // sent_ must not exceed length, or this unsigned subtraction wraps. With 1000 bytes left and a
  // 4096-byte buffer, want is 1000.
  const std::uint64_t left = length - sent_;
  const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(left, size));
  if (want == 0) return std::size_t{0};
  if (!file_) {
    std::memcpy(buffer, bytes_.data() + sent_, want);
    sent_ += want;
    return want;
  }
  // The read may give less than want; sent_ advances by what came, so the next call goes on from
  // there. A failed read leaves sent_ unchanged.
  auto got = file_->read_at(offset_ + sent_, want);
  if (!got) return got.error();
  if (got->empty()) return IoError{EIO};  // the file ended before its answer did
  std::memcpy(buffer, got->data(), got->size());
  sent_ += got->size();
  return got->size();
}

void MediaResponse::stream_file(std::unique_ptr<ReadableFile> file, std::uint64_t offset, std::uint64_t bytes) {
  file_ = std::move(file);
  offset_ = offset;
  length = bytes;
  sent_ = 0;
}

void MediaResponse::hold_bytes(std::string bytes) {
  // read() prefers a file over the held bytes, so an earlier file must go or the memory would not
  // be served.
  file_.reset();
  bytes_ = std::move(bytes);
  length = bytes_.size();
  sent_ = 0;
}

std::optional<ThumbnailKind> requested_thumbnail(std::string_view query) {
  while (true) {
    // For "x=1&size=preview" the first round cuts off "x=1" with its "&" and the second takes
    // "preview". With no "&" left, substr(0, npos) is the whole rest.
    const std::size_t amp = query.find('&');
    const std::string_view part = query.substr(0, amp);
    if (part.starts_with("size=")) {
      const std::string_view value = part.substr(5);
      if (value == "card") return ThumbnailKind::Card;
      if (value == "preview") return ThumbnailKind::Preview;
      return std::nullopt;
    }
    if (amp == std::string_view::npos) return std::nullopt;
    query.remove_prefix(amp + 1);
  }
}

MediaResponse serve_media_request(const MediaLookup& lookup, FileSystem& fs, std::string_view path,
                                  std::string_view query, std::optional<std::string_view> range_header,
                                  std::uint64_t most_range_bytes) {
  // "/media/" is seven characters and passes with an empty id, which is left to the lookup to
  // refuse.
  if (path.size() < 7 || !path.starts_with("/media/")) return status_only(404);
  const std::string_view id = path.substr(7);
  const RequestedRange range = parse_range_header(range_header);

  Result<MediaView> view = lookup(id);
  if (!view.ok()) {
    const std::string& code = view.error().code;
    return status_only(code == "FORBIDDEN" || code == "SESSION_LOCKED" ? 403 : 404);
  }

  MediaResponse response;
  const std::optional<ThumbnailKind> kind = requested_thumbnail(query);
  if (kind && view->job && view->thumbnails) {
    ThumbnailAnswer thumbnail = view->thumbnails->ensure(*view->job, *kind);
    if (thumbnail.form == ThumbnailAnswer::Form::Stored) {
      // A thumbnail file that cannot be opened or measured is no error: control falls out of this
      // block to the stored file below.
      if (auto file = fs.open_read(thumbnail.path)) {
        if (auto size = (*file)->size()) {
          answer_file(response, std::move(file).value(), *size, range, most_range_bytes, "image/jpeg", view->cacheable);
          return response;
        }
      }
    } else if (thumbnail.form == ThumbnailAnswer::Form::Fresh) {
      const std::uint64_t size = thumbnail.bytes.size();
      // A fresh thumbnail is sent whole even when a range was asked: "bytes=2-3" on five bytes
      // gives 206 with "bytes 0-4/5".
      response.status = range.present ? 206 : 200;
      response.headers = {
          {"Content-Type", "image/jpeg"},
          {"Accept-Ranges", "bytes"},
          {"Cache-Control", view->cacheable ? "private, max-age=31536000, immutable" : "no-store"},
          {"X-Content-Type-Options", "nosniff"},
      };
      if (range.present) {
        response.headers.emplace_back("Content-Range",
                                      fmt::format("bytes 0-{}/{}", size == 0 ? 0 : size - 1, size));
      }
      response.hold_bytes(std::move(thumbnail.bytes));
      return response;
    }
  }

  // The stored file lies on the photos disk, which may not answer: its open
  // and every read of its body are calls on that disk, so a silent disk
  // ends the request within seconds and holds no worker.
  auto file = open_on_photos_disk(fs, view->path);
  if (!file) return status_only(404);
  auto size = (*file)->size();
  if (!size) return status_only(404);
  answer_file(response, std::move(file).value(), *size, range, most_range_bytes, view->mime, view->cacheable);
  return response;
}

}  // namespace hesto
