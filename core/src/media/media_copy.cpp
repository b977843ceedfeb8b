#include "media/media_copy.h"

#include <fmt/format.h>

#include <cerrno>

#include "files/atomic_write.h"
#include "files/open_folder.h"
#include "files/path_inside.h"
#include "media/media_files.h"
#include "media/media_item.h"
#include "media/media_names.h"
#include "media/media_view.h"
#include "media/photos_disk_calls.h"
#include "media/photos_folder_look.h"
#include "media/photos_folder_messages.h"
#include "service/audit_log.h"
#include "service/backend.h"
#include "store/storage_error.h"

namespace hesto {

namespace {

constexpr std::string_view kCannotSaveMessage = "تعذر الحفظ في المكان المختار؛ اختر مكاناً آخر.";
constexpr std::string_view kCopyNotSaved = "لم تُحفظ النسخة.";

CoreError cannot_save() { return core_error("VALIDATION_ERROR", kCannotSaveMessage); }

std::string lenient_text(const JsonValue& payload, std::string_view key) {
  const JsonValue* member = find_member(payload, key);
  return member != nullptr && member->is_string() ? member->get<std::string>() : std::string();
}

bool something_at(FileSystem& fs, const std::filesystem::path& path) {
  return fs.entry_status(path).ok();
}

bool is_folder(FileSystem& fs, const std::filesystem::path& path) {
  auto facts = fs.status(path);
  return facts && facts->kind == FileKind::Folder;
}

// A copy's part file lies beside its destination, named after it
// (create_part_file), ending in ".hesto-part".
constexpr std::string_view kPartEnd = ".hesto-part";

bool is_part_of(std::string_view entry, std::string_view stem) { return is_part_file_name(entry, stem, kPartEnd); }

// Removes the part files that copies to the same destination left when they
// were cut off. A copy still being written holds its file's lock, and a
// file whose lock cannot be taken, for whatever reason, is left alone.
// Listed and removed through the destination's folder held open, never by
// its path, which may lead elsewhere by then.
void clear_leftover_parts(OpenFolder& folder, std::string_view stem) {
  IoResult<FolderListing> listing = folder.read();
  if (!listing) return;
  for (const FolderEntry& entry : listing->entries) {
    if (entry.kind == FileKind::Regular && is_part_of(entry.name, stem)) (void)folder.remove_unlocked_file(entry.name);
  }
}

// Creates this copy's own part file (create_part_file: a fresh name where
// another copy's lies) and holds its lock until the copy is in place. A
// clearing save that took the fresh file first (before the lock) removes
// it, and the copy starts again. On a file system that keeps no locks the
// copy goes on unlocked: no save there can take a lock to clear it either.
IoResult<PartFile> create_own_part(OpenFolder& folder, std::string_view stem) {
  IoError last{EEXIST};
  for (int attempt = 0; attempt < 4; ++attempt) {
    IoResult<PartFile> part = create_part_file(folder, stem, kPartEnd);
    if (!part) return part.error();
    IoStatus locked = part->file->lock();
    if (locked || (locked.error().code != EWOULDBLOCK && locked.error().kind() != IoErrorKind::NotFound)) return part;
    last = locked.error();
  }
  return last;
}

// A failure to read a stored file, `source` (media/<id> of a data folder): a
// photos disk that does not answer is said of that disk.
CoreError source_failure(const IoError& error, const std::filesystem::path& source) {
  if (is_photos_disk_silence(error))
    return photos_disk_silent_error(source.parent_path().parent_path(), kCopyNotSaved, "a copy of a photo");
  return map_io_error(error);
}

// Before the office's folders are gathered (a walk that lists "media"): a
// photos disk that does not answer is told at once, not met by the walk.
Status photos_disk_answers(const std::filesystem::path& data_folder, std::shared_ptr<FileSystem> fs) {
  if (look_at_photos_folder_within(data_folder, std::move(fs)).silent)
    return photos_disk_silent_error(data_folder, kCopyNotSaved, "a copy of a photo");
  return {};
}

}  // namespace

Result<std::pair<std::filesystem::path, std::string>> export_file_name(Backend& backend, std::string_view id) {
  HESTO_TRY_ASSIGN(MediaView view, open_media_for_view(backend, id));
  HESTO_STORE_TRY_ASSIGN(Statement st, backend.store.prepare_cached("SELECT name FROM media WHERE id = ?1"));
  HESTO_STORE_TRY(st.bind_text(1, id));
  HESTO_STORE_TRY(st.step_row());
  HESTO_STORE_TRY_ASSIGN(const std::string name, st.column_text(0));
  return std::make_pair(view.path, default_copy_name(name));
}

std::filesystem::path free_file_name(FileSystem& fs, const std::filesystem::path& folder, std::string_view name) {
  const std::filesystem::path plain = folder / std::string(name);
  if (!something_at(fs, plain)) return plain;
  const std::size_t dot = name.rfind('.');
  const std::string_view stem = dot == std::string_view::npos ? name : name.substr(0, dot);
  const std::string_view extension = dot == std::string_view::npos ? std::string_view() : name.substr(dot);
  for (int n = 2; n <= 9999; ++n) {
    std::filesystem::path candidate = folder / fmt::format("{} ({}){}", stem, n, extension);
    if (!something_at(fs, candidate)) return candidate;
  }
  return plain;
}

Result<std::uint64_t> save_copy_to_path(FileSystem& fs, const std::filesystem::path& source,
                                        const std::filesystem::path& destination, const GuardedFolders& guarded) {
  const std::string& text = destination.native();
  if (text.empty() || text.front() != '/') return core_error("VALIDATION_ERROR", "اختر مكان الحفظ من نافذة الحفظ.");
  const std::filesystem::path folder = destination.parent_path();
  const std::string name = destination.filename().native();
  // The destination's folder is opened once and everything after is judged
  // and done through it: a folder swapped for a link to the office's data
  // meanwhile changes nothing.
  IoResult<std::unique_ptr<OpenFolder>> opened = fs.open_folder(folder);
  if (!opened || name.empty() || name == "." || name == "..") {
    return core_error("VALIDATION_ERROR", "المجلد المختار غير موجود.");
  }
  OpenFolder& held = **opened;
  // The office's own files (the database, stored media, backups, logs) are
  // never replaced, whatever path reaches their folder, nor is a link on the
  // way to them (a shortcut the database is reached through), nor a name
  // that leads to them through links.
  IoResult<bool> inside = guarded.holds_entry(fs, held, name);
  if (!inside || *inside) return cannot_save();
  const CoreError on_link = core_error("VALIDATION_ERROR", "لا يمكن الحفظ فوق اختصار؛ اختر اسماً آخر.");
  if (auto facts = held.entry_status(name)) {
    if (facts->link) return on_link;
    if (facts->kind == FileKind::Folder) return core_error("VALIDATION_ERROR", "المكان المختار مجلد؛ اختر اسماً للملف.");
  }

  const std::string& stem = name;  // of its part files' names
  clear_leftover_parts(held, stem);
  // The stored file lies on the photos disk: its open and each read are
  // calls on that disk, so a disk that falls silent ends the copy within
  // seconds instead of holding this worker.
  auto input = open_on_photos_disk(fs, source);
  if (!input) return source_failure(input.error(), source);
  IoResult<PartFile> part = create_own_part(held, stem);
  if (!part) return cannot_save();
  WritableFile& output = *part->file;
  Result<std::uint64_t> copied = [&]() -> Result<std::uint64_t> {
    std::uint64_t total = 0;
    for (;;) {
      auto got = (*input)->read_at(total, kPhotosDiskPieceBytes);
      if (!got) return source_failure(got.error(), source);
      if (got->empty()) break;
      if (!output.append(*got)) return cannot_save();
      total += got->size();
    }
    // The lock is held through the move: until then the part file is this
    // copy's, never a leftover. A link put at the name meanwhile is never
    // replaced.
    if (!output.sync()) return cannot_save();
    if (IoStatus moved = held.replace_file(part->name, name); !moved) {
      return moved.error().code == ELOOP ? on_link : cannot_save();
    }
    if (!output.close()) return cannot_save();
    return total;
  }();
  if (!copied.ok()) {
    part->file.reset();
    (void)remove_own_file(held, part->name, part->identity);
    return copied;
  }
  sync_folder(held);
  return copied;
}

Result<ReplyValue> export_media_copy(BackendAccess& access, const JsonValue& payload) {
  const std::string id = lenient_text(payload, "id");
  const std::string path = lenient_text(payload, "path");
  std::filesystem::path source, data_folder, media_root;
  std::string name;
  std::shared_ptr<FileSystem> fs;
  HESTO_TRY(access.with_backend([&](Backend& backend) -> Status {
    HESTO_TRY_ASSIGN(auto found, export_file_name(backend, id));
    source = std::move(found.first);
    name = std::move(found.second);
    data_folder = backend.data_dir;
    media_root = backend.media_root;
    fs = backend.file_system;
    return {};
  }));
  HESTO_TRY(access.with_backend([&](Backend& backend) -> Status {
    ReplyValue detail = ReplyValue::object();
    detail["name"] = name;
    return write_audit(backend, "media.export", "media", id, std::move(detail));
  }));
  HESTO_TRY(photos_disk_answers(media_root, fs));
  IoResult<GuardedFolders> guarded = gather_office_folders(*fs, data_folder);
  if (!guarded) return map_io_error(guarded.error());
  HESTO_TRY_ASSIGN(const std::uint64_t bytes, save_copy_to_path(*fs, source, path, *guarded));
  ReplyValue answer = ReplyValue::object();
  answer["bytes"] = bytes;
  answer["name"] = name;
  answer["saved"] = true;
  return answer;
}

Result<ReplyValue> export_property_photos(BackendAccess& access, const JsonValue& payload,
                                          PropertyCodeLookup property_code) {
  const std::string id = lenient_text(payload, "id");
  const std::string folder = lenient_text(payload, "path");
  struct Photo {
    std::filesystem::path source;
    std::string name;
  };
  std::vector<Photo> photos;
  std::filesystem::path data_folder, media_root;
  std::shared_ptr<FileSystem> fs;
  HESTO_TRY(access.with_backend([&](Backend& backend) -> Status {
    HESTO_TRY(require_session_access(backend, std::nullopt, true));
    HESTO_TRY_ASSIGN(const std::string code, property_code(backend, id));
    // A silent disk would show every photo missing below: it is said as such.
    HESTO_TRY(photos_disk_answers(backend.media_root, backend.file_system));
    HESTO_TRY_ASSIGN(const std::vector<MediaItem> items,
                     list_attached_media(backend.store, backend.file_system, backend.media_root, id, "public"));
    for (const MediaItem& item : items) {
      if (item.kind != "image" || !item.ready) continue;
      const std::optional<std::string_view> extension = photo_extension(item.mime);
      if (!extension) return core_error("VALIDATION_ERROR", "نوع إحدى الصور غير مدعوم للحفظ.");
      HESTO_TRY_ASSIGN(std::filesystem::path source, media_file_path(backend.media_root, item.id));
      photos.push_back({std::move(source), photo_copy_name(code, photos.size() + 1, *extension)});
    }
    if (photos.empty()) return core_error("VALIDATION_ERROR", "لا توجد صور محفوظة لهذا العقار.");
    data_folder = backend.data_dir;
    media_root = backend.media_root;
    fs = backend.file_system;
    return {};
  }));
  if (folder.empty() || folder.front() != '/' || !is_folder(*fs, folder)) {
    return core_error("VALIDATION_ERROR", "اختر المجلد الذي تُحفظ فيه الصور.");
  }
  HESTO_TRY(access.with_backend([&](Backend& backend) -> Status {
    ReplyValue detail = ReplyValue::object();
    detail["files"] = photos.size();
    return write_audit(backend, "media.export_photos", "property", id, std::move(detail));
  }));
  HESTO_TRY(photos_disk_answers(media_root, fs));
  IoResult<GuardedFolders> guarded = gather_office_folders(*fs, data_folder);
  if (!guarded) return map_io_error(guarded.error());
  ReplyValue names = ReplyValue::array();
  for (const Photo& photo : photos) {
    const std::filesystem::path destination = free_file_name(*fs, folder, photo.name);
    HESTO_TRY(save_copy_to_path(*fs, photo.source, destination, *guarded));
    names.push_back(destination.filename().string());
  }
  ReplyValue answer = ReplyValue::object();
  answer["names"] = std::move(names);
  answer["saved"] = photos.size();
  return answer;
}

}  // namespace hesto
