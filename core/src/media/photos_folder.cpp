#include "media/photos_folder.h"

#include <fmt/format.h>

#include <cerrno>
#include <optional>

#include "logging/log.h"
#include "media/media_files.h"
#include "media/media_item.h"
#include "service/backend.h"
#include "store/meta.h"
#include "store/record_id.h"
#include "store/storage_error.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

constexpr std::string_view kStartUpNotDone = "لم يفتح البرنامج بيانات المكتب حتى يجيب القرص.";
constexpr std::string_view kFileNotSaved = "لم يُحفظ الملف.";

// The refusal for "media" that could not be reached or did not answer: a
// silent disk is told as such, with what was not done.
CoreError unreachable_refusal(const fs::path& data_dir, const PhotosFolderLook& look, std::string_view outcome) {
  if (look.silent) return photos_disk_silent_error(data_dir, outcome, look.reason);
  return photos_folder_not_connected(data_dir, look.reason);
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
    HESTO_TRY_ASSIGN(const KnownFolder what, known_folder(store, data_dir, look, files));
    if (what != KnownFolder::No) return known_folder_error(store, data_dir, what, files);
    return photos_folder_not_connected(data_dir, mismatch_reason(look));
  }
  const fs::path folder = media_folder(data_dir);
  HESTO_TRY_ASSIGN(const bool attached, office_holds_attached_photos(store));
  if (attached) {
    if (look.state != PhotosFolderLook::State::Folder)
      return photos_folder_not_connected(data_dir, mismatch_reason(look));
    HESTO_TRY_ASSIGN(const bool found, holds_a_stored_photo(store, folder, files));
    if (!found) return photos_folder_not_connected(data_dir, "it holds none of the office's stored photos");
  } else if (look.state != PhotosFolderLook::State::Folder) {
    return {};
  }
  if (!mark) return {};
  if (look.mark) {
    HESTO_TRY(write_meta(store, kPhotosFolderMetaKey, *look.mark));
  } else {
    const std::string id = new_record_id();
    if (IoStatus written = write_photos_folder_mark(folder, id, files); !written.ok()) {
      // A folder that takes no writes (a read-only disk, or one this user
      // may not write) is the office's all the same, judged by its photos as
      // before the mark: taken unmarked now, marked at a start it takes it.
      const int error = written.error().code;
      if (error != EROFS && error != EACCES && error != EPERM) return map_io_error(written.error());
      write_log_line(LogLevel::WARN, fmt::format("photos folder: {} could not be marked ({}); it holds the office's "
                                                 "photos and is taken unmarked",
                                                 shown_path_text(folder), written.error().kind_name()));
      return {};
    }
    HESTO_TRY(write_meta(store, kPhotosFolderMetaKey, id));
  }
  write_log_line(LogLevel::INFO,
                 fmt::format("photos folder: {} marked as the office's photos folder", shown_path_text(folder)));
  return {};
}

}  // namespace

std::string mismatch_reason(const PhotosFolderLook& look) {
  if (look.state == PhotosFolderLook::State::Absent) return "there is no folder at media";
  if (look.state == PhotosFolderLook::State::NotAFolder) return look.reason;
  return look.mark ? "it holds the mark of another photos folder" : "it holds no mark of the office's photos folder";
}

Result<KnownFolder> known_folder(Connection& store, const fs::path& data_dir, const PhotosFolderLook& look,
                                 FileSystem& files) {
  if (look.state != PhotosFolderLook::State::Folder) return KnownFolder::No;
  if (look.mark) {
    HESTO_TRY_ASSIGN(const std::vector<std::string> earlier, earlier_photos_folder_ids(store));
    for (const std::string& id : earlier) {
      if (id == *look.mark) return KnownFolder::Earlier;
    }
    return KnownFolder::No;
  }
  HESTO_TRY_ASSIGN(const bool found, holds_a_stored_photo(store, media_folder(data_dir), files));
  return found ? KnownFolder::MarkLost : KnownFolder::No;
}

CoreError known_folder_error(Connection& store, const fs::path& data_dir, KnownFolder what, FileSystem& files) {
  const bool earlier = what == KnownFolder::Earlier;
  write_log_line(LogLevel::WARN, fmt::format("photos folder: {} is {}, not the office's photos folder now",
                                             shown_path_text(media_folder(data_dir)),
                                             earlier ? "an earlier photos folder of the office"
                                                     : "a folder of the office's photos without its mark"));
  Result<PhotosCount> count = count_stored_photos_in(store, media_folder(data_dir), files);
  if (!count.ok()) return std::move(count).error();
  return photos_folder_known_error(data_dir, earlier, count->present, count->stored);
}

Status check_photos_folder_at_start_up(Connection& store, const fs::path& data_dir, FileSystem& files) {
  using State = PhotosFolderLook::State;
  const PhotosFolderLook look = bounded_photos_folder_look(data_dir, files);
  if (look.state == State::Unreachable) return unreachable_refusal(data_dir, look, kStartUpNotDone);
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
  const PhotosFolderLook look = look_at_photos_folder_within(data_dir, backend.file_system);
  if (look.state == State::Unreachable || look.state == State::NotAFolder)
    return unreachable_refusal(data_dir, look, kFileNotSaved);
  HESTO_TRY_ASSIGN(const std::optional<std::string> recorded, read_meta(backend.store, kPhotosFolderMetaKey));
  if (look.state == State::Folder && look.mark && look.mark == recorded) return {};
  HESTO_TRY_ASSIGN(const bool holds, office_holds_photos(backend.store));
  if (holds) return judge_folder_of_stored_photos(backend.store, data_dir, look, files, true);
  // No photo stored yet: this folder becomes the office's photos folder.
  const fs::path folder = media_folder(data_dir);
  if (look.state == State::Absent) {
    if (IoStatus made = files.create_folders(folder); !made.ok()) return map_io_error(made.error());
  }
  HESTO_TRY(make_photos_folder_mark(backend.store, folder, files));
  write_log_line(LogLevel::INFO, fmt::format("photos folder: {} is the office's photos folder", shown_path_text(folder)));
  return {};
}

Status check_photos_folder_for_chunk(Backend& backend) {
  using State = PhotosFolderLook::State;
  HESTO_TRY_ASSIGN(const std::optional<std::string> recorded, read_meta(backend.store, kPhotosFolderMetaKey));
  // With no folder named yet, media_begin made the mark or the office is
  // from before it: the finish judges.
  if (!recorded) return {};
  const fs::path& data_dir = backend.media_root;
  const PhotosFolderLook look = look_at_photos_folder_within(data_dir, backend.file_system);
  if (look.state == State::Folder && look.mark == recorded) return {};
  if (look.state == State::Unreachable || look.state == State::NotAFolder)
    return unreachable_refusal(data_dir, look, kFileNotSaved);
  return judge_folder_of_stored_photos(backend.store, data_dir, look, backend.fs(), false);
}

Status check_photos_folder_for_restore(Backend& backend) {
  using State = PhotosFolderLook::State;
  FileSystem& files = backend.fs();
  const fs::path& data_dir = backend.media_root;
  const PhotosFolderLook look = look_at_photos_folder_within(data_dir, backend.file_system);
  if (look.state == State::Unreachable || look.state == State::NotAFolder)
    return unreachable_refusal(data_dir, look, kRestoreNotDone);
  HESTO_TRY_ASSIGN(const bool holds, office_holds_photos(backend.store));
  if (!holds) return {};
  return judge_folder_of_stored_photos(backend.store, data_dir, look, files, false);
}

Status carry_photos_folder_mark(Connection& current, const fs::path& folder, const fs::path& restored_db,
                                FileSystem& files) {
  HESTO_TRY_ASSIGN(const std::optional<std::string> recorded, read_meta(current, kPhotosFolderMetaKey));
  HESTO_TRY_ASSIGN(Connection restored, open_office_database(restored_db));
  // The earlier photos folders stay known after the restore.
  HESTO_TRY_ASSIGN(const std::optional<std::string> earlier, read_meta(current, kEarlierPhotosFoldersMetaKey));
  if (earlier) {
    HESTO_TRY(write_meta(restored, kEarlierPhotosFoldersMetaKey, *earlier));
  } else {
    HESTO_TRY(delete_meta(restored, kEarlierPhotosFoldersMetaKey));
  }
  if (!recorded) return delete_meta(restored, kPhotosFolderMetaKey);
  if (IoStatus written = write_photos_folder_mark(folder, *recorded, files); !written.ok())
    return map_io_error(written.error());
  return write_meta(restored, kPhotosFolderMetaKey, *recorded);
}

Status carry_photos_folder_to_restored(const fs::path& data_dir, const fs::path& restored_db, FileSystem& files) {
  using State = PhotosFolderLook::State;
  const PhotosFolderLook look = bounded_photos_folder_look(data_dir, files);
  if (look.state == State::Unreachable) return unreachable_refusal(data_dir, look, kRestoreNotDone);
  HESTO_TRY_ASSIGN(Connection restored, open_office_database(restored_db));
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
    return photos_folder_not_connected(data_dir, mismatch_reason(look));
  }
  // An unmarked folder that holds the restored photos: the next start marks it.
  return delete_meta(restored, kPhotosFolderMetaKey);
}

}  // namespace hesto
