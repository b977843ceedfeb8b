#include "media/photos_folder.h"

#include <fmt/format.h>

#include "files/atomic_write.h"
#include "logging/log.h"
#include "media/media_files.h"
#include "media/media_item.h"
#include "service/backend.h"
#include "store/meta.h"
#include "store/record_id.h"
#include "store/storage_error.h"
#include "text/code_points.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

constexpr std::string_view kLeftToRightIsolate = "\u2066";
constexpr std::string_view kPopIsolate = "\u2069";
// A mark holds one id; anything longer is no mark of this program's.
constexpr std::size_t kLongestMark = 64;

// The path as text, each byte that is no UTF-8 shown as U+FFFD.
std::string path_text(const fs::path& path) {
  const std::string& raw = path.native();
  std::string shown;
  for (std::size_t at = 0; at < raw.size();) text::append_utf8(shown, text::next_code_point(raw, at));
  return shown;
}

std::string io_reason(const IoError& error) { return fmt::format("{}: {}", error.kind_name(), error.describe()); }

fs::path mark_path(const fs::path& folder) { return folder / kPhotosFolderMarkName; }

CoreError away(const fs::path& data_dir, std::string_view reason) {
  write_log_line(LogLevel::ERROR,
                 fmt::format("photos folder: {} is not the office's photos folder ({}); the photos disk is not connected",
                             path_text(media_folder(data_dir)), reason));
  return photos_folder_away_error(data_dir);
}

// Why a folder that could be looked into is not the one `recorded` names.
std::string mismatch_reason(const PhotosFolderLook& look) {
  if (look.state == PhotosFolderLook::State::Absent) return "there is no folder at media";
  if (look.state == PhotosFolderLook::State::NotAFolder) return look.reason;
  return look.mark ? "it holds the mark of another photos folder" : "it holds no mark of the office's photos folder";
}

IoStatus write_mark(const fs::path& folder, std::string_view id, FileSystem& files) {
  return write_file_atomically(mark_path(folder), std::string(id) + "\n", files);
}

// Writes a fresh mark into `folder` and records its id with `store`.
Status make_mark(Connection& store, const fs::path& folder, FileSystem& files) {
  const std::string id = new_record_id();
  if (IoStatus written = write_mark(folder, id, files); !written.ok()) return map_io_error(written.error());
  return write_meta(store, kPhotosFolderMetaKey, id);
}

// Whether the folder holds the file of one of the office's stored photos.
Result<bool> holds_a_stored_photo(Connection& store, const fs::path& folder, FileSystem& files) {
  HESTO_STORE_TRY_ASSIGN(Statement st, store.prepare("SELECT id FROM media WHERE status IN ('staged', 'attached')"));
  for (;;) {
    HESTO_STORE_TRY_ASSIGN(const bool row, st.step());
    if (!row) return false;
    HESTO_STORE_TRY_ASSIGN(const std::string id, st.column_text(0));
    if (!check_media_id(id).ok()) continue;
    IoResult<FileStatus> stored = files.status(folder / id);
    if (stored.ok() && stored->kind == FileKind::Regular) return true;
  }
}

// Whether the folder holds a file under a media id's name (any office's).
bool holds_any_photo_file(const fs::path& folder, FileSystem& files) {
  IoResult<std::vector<FolderEntry>> entries = files.list_folder(folder);
  if (!entries.ok()) return false;
  for (const FolderEntry& entry : *entries) {
    if (entry.kind == FileKind::Regular && check_media_id(entry.name).ok()) return true;
  }
  return false;
}

// Whether the store holds photos attached to a property.
Result<bool> office_holds_attached_photos(Connection& store) {
  HESTO_STORE_TRY_ASSIGN(Statement st,
                         store.prepare_cached("SELECT EXISTS (SELECT 1 FROM media WHERE status = 'attached')"));
  HESTO_STORE_TRY(st.step_row());
  HESTO_STORE_TRY_ASSIGN(const std::int64_t held, st.column_int64(0));
  return held != 0;
}

// For an office that holds stored photos and a folder that is not
// Unreachable: the folder its meta names, or, for an office from before the
// mark, the folder that holds one of its photos (marked when `mark`). An
// office from before the mark whose only photos are uploads never attached
// (dropped a day on) passes, its folder marked when there is one.
Status judge_folder_of_stored_photos(Connection& store, const fs::path& data_dir, const PhotosFolderLook& look,
                                     FileSystem& files, bool mark) {
  HESTO_TRY_ASSIGN(const std::optional<std::string> recorded, read_meta(store, kPhotosFolderMetaKey));
  if (recorded) {
    if (look.state == PhotosFolderLook::State::Folder && look.mark == recorded) return {};
    return away(data_dir, mismatch_reason(look));
  }
  const fs::path folder = media_folder(data_dir);
  HESTO_TRY_ASSIGN(const bool attached, office_holds_attached_photos(store));
  if (attached) {
    if (look.state != PhotosFolderLook::State::Folder) return away(data_dir, mismatch_reason(look));
    HESTO_TRY_ASSIGN(const bool found, holds_a_stored_photo(store, folder, files));
    if (!found) return away(data_dir, "it holds none of the office's stored photos");
  } else if (look.state != PhotosFolderLook::State::Folder) {
    return {};
  }
  if (!mark) return {};
  if (look.mark) {
    HESTO_TRY(write_meta(store, kPhotosFolderMetaKey, *look.mark));
  } else {
    HESTO_TRY(make_mark(store, folder, files));
  }
  write_log_line(LogLevel::INFO,
                 fmt::format("photos folder: {} marked as the office's photos folder", path_text(folder)));
  return {};
}

Result<Connection> open_database(const fs::path& db) {
  SqlResult<Connection> opened = Connection::open(sqlite_file_uri(db, "rw"));
  if (!opened.ok()) return storage_error(std::move(opened).failure());
  return std::move(opened).value();
}

}  // namespace

PhotosFolderLook look_at_photos_folder(const fs::path& data_dir, FileSystem& files) {
  using State = PhotosFolderLook::State;
  const fs::path folder = media_folder(data_dir);
  PhotosFolderLook look;
  const auto unreachable = [&look](std::string reason) {
    look.state = State::Unreachable;
    look.reason = std::move(reason);
    return look;
  };
  IoResult<FileStatus> entry = files.entry_status(folder);
  if (!entry.ok()) {
    if (entry.error().kind() == IoErrorKind::NotFound) return look;
    return unreachable(io_reason(entry.error()));
  }
  FileStatus facts = *entry;
  if (entry->link) {
    IoResult<FileStatus> target = files.status(folder);
    if (!target.ok()) {
      IoResult<fs::path> leads = files.link_target(folder);
      const std::string where = leads.ok() ? path_text(*leads) : std::string("an unreadable place");
      if (target.error().kind() == IoErrorKind::NotFound) return unreachable("a link to " + where + " that leads nowhere");
      return unreachable("a link to " + where + ": " + io_reason(target.error()));
    }
    facts = *target;
  }
  if (facts.kind != FileKind::Folder) {
    look.state = State::NotAFolder;
    look.reason = "it is no folder";
    return look;
  }
  IoResult<std::string> mark = files.read_file(mark_path(folder));
  look.state = State::Folder;
  if (mark.ok()) {
    std::string_view id = *mark;
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.remove_suffix(1);
    if (!id.empty() && id.size() <= kLongestMark) look.mark = std::string(id);
  } else if (mark.error().kind() != IoErrorKind::NotFound) {
    return unreachable("its mark cannot be read: " + io_reason(mark.error()));
  }
  return look;
}

CoreError photos_folder_away_error(const fs::path& data_dir) {
  return core_error_owned(
      kPhotosFolderAwayCode,
      fmt::format("قرص الصور غير موصول: لا يجد البرنامج صور المكتب في مجلد الصور {}{}{} ، فلم يحفظ فيه شيئاً حتى لا "
                  "تختفي صورك. صِل قرص الصور ثم أعد المحاولة.",
                  kLeftToRightIsolate, path_text(media_folder(data_dir)), kPopIsolate));
}

Result<bool> office_holds_photos(Connection& store) {
  HESTO_STORE_TRY_ASSIGN(Statement st, store.prepare_cached(
                                           "SELECT EXISTS (SELECT 1 FROM media WHERE status IN ('staged', 'attached'))"));
  HESTO_STORE_TRY(st.step_row());
  HESTO_STORE_TRY_ASSIGN(const std::int64_t held, st.column_int64(0));
  return held != 0;
}

Status check_photos_folder_at_start_up(Connection& store, const fs::path& data_dir, FileSystem& files) {
  using State = PhotosFolderLook::State;
  const PhotosFolderLook look = look_at_photos_folder(data_dir, files);
  if (look.state == State::Unreachable) return away(data_dir, look.reason);
  HESTO_TRY_ASSIGN(const bool holds, office_holds_photos(store));
  // With no photo stored, whatever lies at "media" is left to the making of
  // the media folders (a file there fails the open as before).
  if (!holds) return {};
  return judge_folder_of_stored_photos(store, data_dir, look, files, true);
}

Status require_photos_folder(Backend& backend) {
  using State = PhotosFolderLook::State;
  FileSystem& files = backend.fs();
  const fs::path& data_dir = backend.media_root;
  const PhotosFolderLook look = look_at_photos_folder(data_dir, files);
  if (look.state == State::Unreachable || look.state == State::NotAFolder) return away(data_dir, look.reason);
  HESTO_TRY_ASSIGN(const std::optional<std::string> recorded, read_meta(backend.store, kPhotosFolderMetaKey));
  if (look.state == State::Folder && look.mark && look.mark == recorded) return {};
  HESTO_TRY_ASSIGN(const bool holds, office_holds_photos(backend.store));
  if (holds) return judge_folder_of_stored_photos(backend.store, data_dir, look, files, true);
  // No photo stored yet: this folder becomes the office's photos folder.
  const fs::path folder = media_folder(data_dir);
  if (look.state == State::Absent) {
    if (IoStatus made = files.create_folders(folder); !made.ok()) return map_io_error(made.error());
  }
  HESTO_TRY(make_mark(backend.store, folder, files));
  write_log_line(LogLevel::INFO, fmt::format("photos folder: {} is the office's photos folder", path_text(folder)));
  return {};
}

Status check_photos_folder_for_restore(Backend& backend) {
  using State = PhotosFolderLook::State;
  FileSystem& files = backend.fs();
  const fs::path& data_dir = backend.media_root;
  const PhotosFolderLook look = look_at_photos_folder(data_dir, files);
  if (look.state == State::Unreachable || look.state == State::NotAFolder) return away(data_dir, look.reason);
  HESTO_TRY_ASSIGN(const bool holds, office_holds_photos(backend.store));
  if (!holds) return {};
  return judge_folder_of_stored_photos(backend.store, data_dir, look, files, false);
}

Status start_new_photos_folder(const fs::path& data_dir, FileSystem& files) {
  const fs::path folder = media_folder(data_dir);
  IoResult<FileStatus> entry = files.entry_status(folder);
  if (entry.ok() && entry->link && !files.status(folder).ok()) {
    // A link into a disk that is gone: the new folder takes its place.
    if (IoStatus removed = files.remove_file(folder); !removed.ok()) return map_io_error(removed.error());
  } else if (!entry.ok() && entry.error().kind() != IoErrorKind::NotFound) {
    return map_io_error(entry.error());
  }
  if (IoStatus made = files.create_folders(folder); !made.ok()) return map_io_error(made.error());
  HESTO_TRY_ASSIGN(Connection store, open_database(data_dir / "hesto.sqlite"));
  HESTO_TRY(make_mark(store, folder, files));
  write_log_line(LogLevel::WARN,
                 fmt::format("photos folder: a new photos folder was started at {}; the photos of the earlier one will "
                             "not be found",
                             path_text(folder)));
  return {};
}

Status carry_photos_folder_mark(Connection& current, const fs::path& folder, const fs::path& restored_db,
                                FileSystem& files) {
  HESTO_TRY_ASSIGN(const std::optional<std::string> recorded, read_meta(current, kPhotosFolderMetaKey));
  HESTO_TRY_ASSIGN(Connection restored, open_database(restored_db));
  if (!recorded) return delete_meta(restored, kPhotosFolderMetaKey);
  if (IoStatus written = write_mark(folder, *recorded, files); !written.ok()) return map_io_error(written.error());
  return write_meta(restored, kPhotosFolderMetaKey, *recorded);
}

Status carry_photos_folder_to_restored(const fs::path& data_dir, const fs::path& restored_db, FileSystem& files) {
  using State = PhotosFolderLook::State;
  const PhotosFolderLook look = look_at_photos_folder(data_dir, files);
  if (look.state == State::Unreachable) return away(data_dir, look.reason);
  HESTO_TRY_ASSIGN(Connection restored, open_database(restored_db));
  if (look.mark) return write_meta(restored, kPhotosFolderMetaKey, *look.mark);
  HESTO_TRY_ASSIGN(const std::optional<std::string> recorded, read_meta_plain(restored, kPhotosFolderMetaKey));
  HESTO_TRY_ASSIGN(const bool holds, office_holds_photos(restored));
  bool found = false;
  if (holds && look.state == State::Folder) {
    HESTO_TRY_ASSIGN(found, holds_a_stored_photo(restored, media_folder(data_dir), files));
  }
  // A backup from before the mark names no photos folder: an unmarked
  // "media" that holds no photo at all is then the empty folder under the
  // photos disk's mount point, not the office's photos folder.
  if (holds && !found && (recorded || !holds_any_photo_file(media_folder(data_dir), files))) {
    return away(data_dir, mismatch_reason(look));
  }
  // An unmarked folder that holds the restored photos: the next start marks it.
  return delete_meta(restored, kPhotosFolderMetaKey);
}

}  // namespace hesto
