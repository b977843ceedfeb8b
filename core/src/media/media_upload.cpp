#include "media/media_upload.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "clock/time_text.h"
#include "files/atomic_write.h"
#include "files/file_system.h"
#include "logging/log.h"
#include "media/chunk_data.h"
#include "media/media_files.h"
#include "media/media_item.h"
#include "media/media_names.h"
#include "media/media_type.h"
#include "media/photos_folder.h"
#include "media/thumbnail_hook.h"
#include "service/backend.h"
#include "service/long_operation.h"
#include "store/record_id.h"
#include "store/request_field.h"
#include "store/storage_error.h"

namespace hesto {

namespace {

constexpr std::string_view kUploadOffsetMessage = "انقطع نقل الملف. أعد إضافة الملف.";
constexpr std::string_view kChunkDataMessage = "بيانات الملف غير صالحة.";
constexpr std::string_view kUnknownRoleMessage = "نوع المرفق غير معروف.";
constexpr std::string_view kDiskSpaceLowMessage =
    "لا توجد مساحة كافية على القرص لهذه العملية. حرر مساحة أو اختر قرصاً آخر ثم أعد المحاولة.";

CoreError upload_offset_error() { return core_error("UPLOAD_OFFSET", kUploadOffsetMessage); }

struct StagingRow {
  std::string status;
  std::string mime;
  std::string role;
};

// "SELECT status, mime, role FROM media WHERE id = ?1": no row, or a row not
// in "staging", is UPLOAD_OFFSET.
Result<StagingRow> load_staging_row(Backend& backend, std::string_view id) {
  HESTO_STORE_TRY_ASSIGN(Statement st, backend.store.prepare_cached("SELECT status, mime, role FROM media WHERE id = ?1"));
  HESTO_STORE_TRY(st.bind_text(1, id));
  HESTO_STORE_TRY_ASSIGN(const bool found, st.step());
  if (!found) return upload_offset_error();
  StagingRow row;
  HESTO_STORE_TRY_ASSIGN(row.status, st.column_text(0));
  HESTO_STORE_TRY_ASSIGN(row.mime, st.column_text(1));
  HESTO_STORE_TRY_ASSIGN(row.role, st.column_text(2));
  if (row.status != "staging") return upload_offset_error();
  return row;
}

Status run_with_id(Backend& backend, std::string_view sql, std::string_view id) {
  HESTO_STORE_TRY_ASSIGN(Statement st, backend.store.prepare_cached(sql));
  HESTO_STORE_TRY(st.bind_text(1, id));
  HESTO_STORE_TRY(st.execute());
  return {};
}

// The cut after a failed write: back to `offset`, so the same chunk can be
// sent again.
CoreError undo_failed_chunk(WritableFile& file, std::uint64_t offset, const IoError& write_error) {
  IoStatus cut = file.truncate(offset);
  if (cut) return map_io_error(write_error);
  write_log_line(LogLevel::WARN, fmt::format("upload chunk failed ({}) and could not be cut back ({})",
                                             write_error.kind_name(), cut.error().kind_name()));
  return upload_offset_error();
}

MediaUploads& open_uploads(Backend& backend) { return backend.rooms.get<MediaUploads>(); }

CoreError disk_space_low_error() { return core_error("DISK_SPACE_LOW", kDiskSpaceLowMessage); }

// Whether `folder`'s disk keeps the reserve once `bytes` more are written
// there. A free space that cannot be learnt is no reason to refuse.
bool keeps_reserve(FileSystem& fs, const std::filesystem::path& folder, std::uint64_t bytes) {
  auto free = fs.free_space(folder);
  return !free || (*free >= bytes && *free - bytes >= kFreeSpaceReserve);
}

// Room for a chunk of `bytes` of the upload at `staging`: on the staging
// disk for the chunk, and where its place in "media" (`stored`) lies on a
// disk of its own, there for the whole file so far (`total`), which
// finishing copies onto it.
Status check_room_for_chunk(FileSystem& fs, const std::filesystem::path& staging, const std::filesystem::path& stored,
                            std::uint64_t bytes, std::uint64_t total) {
  if (!keeps_reserve(fs, staging.parent_path(), bytes)) return disk_space_low_error();
  if (on_other_devices(fs, staging, stored) && !keeps_reserve(fs, stored.parent_path(), total)) {
    return disk_space_low_error();
  }
  return {};
}

}  // namespace

Status create_staging_file(FileSystem& fs, const std::filesystem::path& data_folder, std::string_view id) {
  HESTO_TRY_ASSIGN(const std::filesystem::path path, staging_file_path(data_folder, id));
  auto file = create_fresh_file(path, fs);
  if (!file) return map_io_error(file.error());
  if (IoStatus closed = (*file)->close(); !closed) return map_io_error(closed.error());
  return {};
}

Result<std::uint64_t> append_upload_chunk(FileSystem& fs, const std::filesystem::path& data_folder,
                                          std::string_view id, std::uint64_t offset, std::string_view bytes,
                                          UploadProgress& progress) {
  HESTO_TRY_ASSIGN(const std::filesystem::path path, staging_file_path(data_folder, id));
  // Opening for appending would create a file that was removed meanwhile.
  auto status = fs.status(path);
  if (!status) return map_io_error(status.error());
  const std::uint64_t size = status->size;
  if (bytes.size() > UINT64_MAX - offset) return upload_offset_error();
  const std::uint64_t end = offset + bytes.size();
  if (offset < size && end == size) return size;  // sent again after a lost answer
  if (offset != size || size != progress.size) return upload_offset_error();
  if (!bytes.empty()) {
    HESTO_TRY_ASSIGN(const std::filesystem::path stored, media_file_path(data_folder, id));
    HESTO_TRY(check_room_for_chunk(fs, path, stored, bytes.size(), end));
  }
  auto file = fs.open_append(path);
  if (!file) return map_io_error(file.error());
  if (IoStatus written = (*file)->append(bytes); !written) {
    CoreError error = undo_failed_chunk(**file, offset, written.error());
    (void)(*file)->close();
    // A file that could not be cut back no longer matches what was hashed.
    if (error.code == "UPLOAD_OFFSET") progress.size = UINT64_MAX;
    return error;
  }
  if (IoStatus closed = (*file)->close(); !closed) return map_io_error(closed.error());
  progress.digest.update(bytes);
  progress.size = end;
  return end;
}

Result<FinishedUpload> check_staged_file(FileSystem& fs, const std::filesystem::path& data_folder, std::string_view id,
                                         std::string_view declared, bool document, const UploadProgress& progress) {
  HESTO_TRY_ASSIGN(const std::filesystem::path staging, staging_file_path(data_folder, id));
  FinishedUpload finished;
  auto file = fs.open_read(staging);
  if (!file) return map_io_error(file.error());
  auto size = (*file)->size();
  if (!size) return map_io_error(size.error());
  if (*size != progress.size) return upload_offset_error();
  auto head = (*file)->read_at(0, kMediaSniffBytes);
  if (!head) return map_io_error(head.error());
  HESTO_TRY_ASSIGN(finished.mime, settle_media_type(declared, detect_media_type(*head), document));
  finished.sha256 = progress.digest.hex();
  finished.bytes = progress.size;
  return finished;
}

Result<std::uint64_t> parse_chunk_offset(const JsonValue& payload) {
  const JsonValue* member = find_member(payload, "offset");
  if (member != nullptr && member->is_number_unsigned()) return member->get<std::uint64_t>();
  if (member != nullptr && member->is_number_integer() && member->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(member->get<std::int64_t>());
  }
  JsonError failure;
  failure.description = member == nullptr ? "missing field `offset`"
                                          : "expected a non-negative whole number that fits 64 bits";
  return request_field_error("offset", failure);
}

Result<ReplyValue> media_begin(Backend& backend, std::string_view name, std::string_view mime,
                               std::string_view role) {
  HESTO_TRY(require_session_access(backend, std::nullopt, true));
  if (role != "public" && role != "document") return core_error("VALIDATION_ERROR", kUnknownRoleMessage);
  const std::optional<std::string_view> kind = media_kind_of(mime);
  if (!kind || (role == "document" && *kind != "image")) {
    return core_error("FILE_UNSUPPORTED", kMediaTypeRefusedAtBegin);
  }
  // Said before the file is sent; media_finish looks again.
  HESTO_TRY(require_photos_folder(backend));
  const std::string id = new_record_id();
  const std::string cleaned = clean_upload_name(name);
  HESTO_TRY(create_staging_file(backend.fs(), backend.media_root, id));
  const std::string created_at = rfc3339_millis(backend_now(backend));
  HESTO_STORE_TRY_ASSIGN(Statement st,
                         backend.store.prepare_cached(
                             "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, "
                             "status, created_at) VALUES (?1, NULL, ?2, ?3, ?4, ?5, 0, '', 0, 'staging', ?6)"));
  HESTO_STORE_TRY(st.bind_text(1, id));
  HESTO_STORE_TRY(st.bind_text(2, role));
  HESTO_STORE_TRY(st.bind_text(3, *kind));
  HESTO_STORE_TRY(st.bind_text(4, cleaned));
  HESTO_STORE_TRY(st.bind_text(5, mime));
  HESTO_STORE_TRY(st.bind_text(6, created_at));
  HESTO_STORE_TRY(st.execute());
  open_uploads(backend).open[id] = UploadProgress{};
  ReplyValue answer = ReplyValue::object();
  answer["id"] = id;
  return answer;
}

Result<ReplyValue> media_chunk(Backend& backend, std::string_view id, std::uint64_t offset, std::string_view data) {
  HESTO_TRY(require_session_access(backend, std::nullopt, true));
  if (auto row = load_staging_row(backend, id); !row.ok()) return std::move(row).error();
  const std::optional<std::string> bytes = decode_chunk_base64(data, kUploadChunkBytes);
  if (!bytes) return core_error("VALIDATION_ERROR", kChunkDataMessage);
  // The photos disk may have gone since the upload began: no byte is taken
  // that could not be finished.
  HESTO_TRY(check_photos_folder_for_chunk(backend));
  MediaUploads& uploads = open_uploads(backend);
  auto progress = uploads.open.find(id);
  if (progress == uploads.open.end()) return upload_offset_error();
  Result<std::uint64_t> written =
      append_upload_chunk(backend.fs(), backend.media_root, id, offset, *bytes, progress->second);
  if (!written.ok()) return std::move(written).error();
  ReplyValue answer = ReplyValue::object();
  answer["written"] = *written;
  return answer;
}

namespace {

// The end of a failed finish: the upload's files and row go, and the answer
// is `error` (or the storage error of the delete).
Result<ReplyValue> drop_upload(Backend& backend, std::string_view id, CoreError error) {
  discard_upload_files(backend.fs(), backend.media_root, id);
  HESTO_TRY(run_with_id(backend, "DELETE FROM media WHERE id = ?1", id));
  return error;
}

// Marks the upload whose file lies at media/<id> "staged", queues its
// thumbnail and answers its item.
Result<ReplyValue> record_finished_upload(Backend& backend, std::string_view id, const FinishedUpload& finished) {
  const std::string kind(media_kind_of(finished.mime).value_or("image"));
  {
    HESTO_STORE_TRY_ASSIGN(Statement st, backend.store.prepare_cached(
                                             "UPDATE media SET status = 'staged', bytes = ?2, sha256 = ?3, "
                                             "mime = ?4, kind = ?5 WHERE id = ?1"));
    HESTO_STORE_TRY(st.bind_text(1, id));
    HESTO_STORE_TRY(st.bind_int64(2, static_cast<std::int64_t>(finished.bytes)));
    HESTO_STORE_TRY(st.bind_text(3, finished.sha256));
    HESTO_STORE_TRY(st.bind_text(4, finished.mime));
    HESTO_STORE_TRY(st.bind_text(5, kind));
    HESTO_STORE_TRY(st.execute());
  }
  MediaItem item;
  item.id = std::string(id);
  item.kind = kind;
  item.mime = finished.mime;
  item.bytes = static_cast<std::int64_t>(finished.bytes);
  item.ready = true;
  std::string role;
  {
    HESTO_STORE_TRY_ASSIGN(Statement st, backend.store.prepare_cached("SELECT name, role FROM media WHERE id = ?1"));
    HESTO_STORE_TRY(st.bind_text(1, id));
    HESTO_STORE_TRY(st.step_row());
    HESTO_STORE_TRY_ASSIGN(item.name, st.column_text(0));
    HESTO_STORE_TRY_ASSIGN(role, st.column_text(1));
  }
  if (role == "public") {
    if (std::shared_ptr<ThumbnailService> thumbnails = thumbnail_service(backend)) {
      auto stored = media_file_path(backend.media_root, id);
      thumbnails->queue(ThumbnailJob{thumbnail_root(backend.media_root), item.id, finished.sha256, finished.mime,
                                     stored.ok() ? *stored : std::filesystem::path()});
    }
  }
  return media_item_value(item);
}

// A finish whose file must be copied onto the disk that holds "media": what
// was settled under the mutex, for the copy made without it.
struct PendingCopy {
  FinishedUpload finished;
  std::filesystem::path staging;
  std::filesystem::path stored;
  std::shared_ptr<FileSystem> fs;
  std::uint64_t ticket = 0;
};

// The first step's outcome: the finish's answer, or the copy still to make.
struct FinishStart {
  ReplyValue answer;
  std::optional<PendingCopy> copy;
};

Result<FinishStart> finished_now(Result<ReplyValue> answer) {
  if (!answer.ok()) return std::move(answer).error();
  return FinishStart{std::move(answer).value(), std::nullopt};
}

// The first step of a finish, under the mutex: the checks, the content and
// the type settled, and the file moved in where one rename does it; the
// answer then. Where "media" lies on another disk, the room there is checked
// and the upload is marked as finishing (MediaUploads::finishing) for the
// copy.
Result<FinishStart> start_finish(Backend& backend, std::string_view id) {
  HESTO_TRY(require_session_access(backend, std::nullopt, true));
  HESTO_TRY_ASSIGN(const StagingRow row, load_staging_row(backend, id));
  MediaUploads& uploads = open_uploads(backend);
  // Another finish of it copies now; that one ends the upload.
  if (uploads.finishing.contains(id)) return upload_offset_error();
  // The photos disk may have gone since the upload began: the upload stays
  // open, to be finished once it is back.
  HESTO_TRY(require_photos_folder(backend));
  auto progress = uploads.open.find(id);
  if (progress == uploads.open.end()) return finished_now(drop_upload(backend, id, upload_offset_error()));
  const UploadProgress arrived = std::move(progress->second);
  uploads.open.erase(progress);
  FileSystem& fs = backend.fs();
  Result<FinishedUpload> checked =
      check_staged_file(fs, backend.media_root, id, row.mime, row.role == "document", arrived);
  if (!checked.ok()) return finished_now(drop_upload(backend, id, std::move(checked).error()));
  PendingCopy pending{std::move(checked).value(), *staging_file_path(backend.media_root, id),
                      *media_file_path(backend.media_root, id), backend.file_system, 0};
  if (!on_other_devices(fs, pending.staging, pending.stored)) {
    IoStatus moved = rename_durably(fs, pending.staging, pending.stored);
    if (moved) return finished_now(record_finished_upload(backend, id, pending.finished));
    if (moved.error().code != EXDEV) return finished_now(drop_upload(backend, id, map_io_error(moved.error())));
  }
  std::uint64_t copying = 0;
  for (const auto& [other, bytes] : uploads.finishing_bytes) copying += bytes;
  const std::uint64_t needed =
      copying > UINT64_MAX - pending.finished.bytes ? UINT64_MAX : copying + pending.finished.bytes;
  if (!keeps_reserve(fs, media_folder(backend.media_root), needed)) {
    return finished_now(drop_upload(backend, id, photos_disk_full_error(backend.media_root)));
  }
  pending.ticket = ++uploads.last_ticket;
  uploads.finishing[std::string(id)] = pending.ticket;
  uploads.finishing_bytes[std::string(id)] = pending.finished.bytes;
  return FinishStart{ReplyValue(), std::move(pending)};
}

// Whether the folder the copy was made in is still "media" (a restore may
// have put another folder there meanwhile).
bool still_the_media_folder(Backend& backend, CopyBeside& copy) {
  IoResult<std::unique_ptr<OpenFolder>> media = backend.fs().open_folder(media_folder(backend.media_root));
  if (!media) return false;
  IoResult<std::vector<FileIdentity>> now = (*media)->lineage();
  IoResult<std::vector<FileIdentity>> held = copy.folder->lineage();
  return now && held && !now->empty() && !held->empty() && now->front() == held->front();
}

// A copy onto the photos disk that failed, said of that disk: no room or a
// read-only disk as such; otherwise, where "media" is no longer the office's
// photos folder (the disk left, its daemon ended), the photos-folder
// refusal; else the plain file error.
CoreError copy_failure(Backend& backend, const IoError& error) {
  if (error.code == ENOSPC || error.code == EDQUOT || error.code == EROFS || error.code == ENOTCONN) {
    return photos_disk_error(error, backend.media_root);
  }
  if (Status here = require_photos_folder(backend); !here.ok()) return std::move(here).error();
  return photos_disk_error(error, backend.media_root);
}

// The last step of a finish across disks, under the mutex again: unless the
// upload was cancelled (or the office's data replaced) while it copied, the
// copy moves over media/<id>, the staging file goes and the row is marked.
Result<ReplyValue> complete_finish(Backend& backend, std::string_view id, const PendingCopy& pending,
                                   IoResult<CopyBeside>& copy) {
  MediaUploads& uploads = open_uploads(backend);
  auto mark = uploads.finishing.find(id);
  const bool ours = mark != uploads.finishing.end() && mark->second == pending.ticket;
  if (ours) {
    uploads.finishing.erase(mark);
    uploads.finishing_bytes.erase(std::string(id));
  }
  Result<StagingRow> row = ours ? load_staging_row(backend, id) : Result<StagingRow>(upload_offset_error());
  if (!row.ok()) {
    if (copy) drop_copy(*copy);
    return std::move(row).error();
  }
  if (!copy) return drop_upload(backend, id, copy_failure(backend, copy.error()));
  if (!still_the_media_folder(backend, *copy)) {
    drop_copy(*copy);
    // A photos disk that left (or whose daemon ended) is said as such; a
    // restore that put another photos folder in place is not.
    Status here = require_photos_folder(backend);
    if (!here.ok()) return drop_upload(backend, id, std::move(here).error());
    write_log_line(LogLevel::WARN, "upload not finished: the media folder was replaced while it was copied");
    return drop_upload(backend, id, upload_offset_error());
  }
  if (IoStatus placed = place_copy(*copy); !placed) {
    return drop_upload(backend, id, copy_failure(backend, placed.error()));
  }
  remove_moved_source(backend.fs(), pending.staging);
  return record_finished_upload(backend, id, pending.finished);
}

}  // namespace

Result<ReplyValue> run_media_finish(BackendAccess& access, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(const std::string id, payload_string_field(payload, "id"));
  HESTO_TRY_ASSIGN(FinishStart started,
                   access.with_backend([&](Backend& backend) { return start_finish(backend, id); }));
  if (!started.copy) return std::move(started.answer);
  const PendingCopy& pending = *started.copy;
  // The copy runs without the mutex: every other command, and the media
  // requests, go on meanwhile.
  IoResult<CopyBeside> copy = copy_beside(*pending.fs, pending.staging, pending.stored);
  return access.with_backend([&](Backend& backend) { return complete_finish(backend, id, pending, copy); });
}

Result<ReplyValue> media_cancel(Backend& backend, std::string_view id) {
  HESTO_TRY(require_session_access(backend, std::nullopt, true));
  std::string status;
  {
    HESTO_STORE_TRY_ASSIGN(Statement st, backend.store.prepare_cached("SELECT status FROM media WHERE id = ?1"));
    HESTO_STORE_TRY(st.bind_text(1, id));
    HESTO_STORE_TRY_ASSIGN(const bool found, st.step());
    if (!found) return ReplyValue::object();
    HESTO_STORE_TRY_ASSIGN(status, st.column_text(0));
  }
  if (status == "staging" || status == "staged") {
    HESTO_TRY(run_with_id(backend, "DELETE FROM media WHERE id = ?1", id));
    MediaUploads& uploads = open_uploads(backend);
    uploads.open.erase(std::string(id));
    uploads.finishing.erase(std::string(id));
    uploads.finishing_bytes.erase(std::string(id));
    discard_upload_files(backend.fs(), backend.media_root, id);
  }
  return ReplyValue::object();
}

Result<ReplyValue> handle_media_begin(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(const std::string name, payload_string_field(payload, "name"));
  HESTO_TRY_ASSIGN(const std::string mime, payload_string_field(payload, "mime"));
  HESTO_TRY_ASSIGN(const std::string role, payload_string_field(payload, "role"));
  return media_begin(backend, name, mime, role);
}

Result<ReplyValue> handle_media_chunk(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(const std::string id, payload_string_field(payload, "id"));
  HESTO_TRY_ASSIGN(const std::uint64_t offset, parse_chunk_offset(payload));
  // The text is decoded from the payload in place: a chunk is not copied
  // before its size is checked.
  const JsonValue* data = find_member(payload, "data");
  if (data == nullptr || !data->is_string()) return payload_string_field(payload, "data").error();
  return media_chunk(backend, id, offset, data->get_ref<const std::string&>());
}

Result<ReplyValue> handle_media_cancel(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(const std::string id, payload_string_field(payload, "id"));
  return media_cancel(backend, id);
}

}  // namespace hesto
