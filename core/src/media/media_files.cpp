#include "media/media_files.h"

#include <fmt/format.h>

#include <optional>

#include "files/atomic_write.h"
#include "logging/log.h"
#include "media/media_item.h"
#include "media/photos_disk_calls.h"

namespace hesto {

namespace {

constexpr std::string_view kDiskFullMessage = "لا توجد مساحة كافية على القرص. حرر مساحة ثم أعد المحاولة.";
constexpr std::string_view kFileTooLargeMessage =
    "الملف أكبر مما يقبله القرص المختار: نظام FAT32 لا يقبل ملفاً أكبر من 4 غيغابايت. استخدم ذاكرة USB أو قرصاً "
    "بنظام exFAT أو NTFS.";
constexpr std::string_view kStorageAccessMessage = "تعذر الوصول إلى ملفات البرنامج على الجهاز.";
constexpr std::string_view kFileMissingMessage = "الملف غير موجود على الجهاز. قد يكون حُذف أو نُقل.";

// The part of `path` below `data_folder` with "/" separators, or empty when
// it does not lie inside it.
std::string relative_entry(const std::filesystem::path& data_folder, const std::filesystem::path& path) {
  const std::filesystem::path relative = path.lexically_normal().lexically_relative(data_folder.lexically_normal());
  if (relative.empty() || relative.is_absolute()) return {};
  std::string entry = relative.generic_string();
  if (entry == "." || entry.starts_with("..")) return {};
  for (char& c : entry) {
    if (c == '\\') c = '/';
  }
  return entry;
}

}  // namespace

std::filesystem::path staging_folder(const std::filesystem::path& data_folder) { return data_folder / "staging"; }

std::filesystem::path thumbnail_root(const std::filesystem::path& data_folder) {
  return thumbnail_cache_folder(data_folder);
}

std::filesystem::path removal_list_path(const std::filesystem::path& data_folder) {
  return data_folder / "pending-deletes";
}

Result<std::filesystem::path> media_file_path(const std::filesystem::path& data_folder, std::string_view id) {
  HESTO_TRY(check_media_id(id));
  return media_folder(data_folder) / std::string(id);
}

Result<std::filesystem::path> staging_file_path(const std::filesystem::path& data_folder, std::string_view id) {
  HESTO_TRY(check_media_id(id));
  return staging_folder(data_folder) / fmt::format("{}.part", id);
}

CoreError map_io_error(const IoError& error) {
  const IoErrorKind kind = error.kind();
  if (error.code == ENOSPC || kind == IoErrorKind::StorageFull) return core_error("STORAGE_ERROR", kDiskFullMessage);
  if (error.code == EFBIG || kind == IoErrorKind::FileTooLarge) return core_error("FILE_TOO_LARGE", kFileTooLargeMessage);
  if (kind == IoErrorKind::NotFound) return core_error("FILE_MISSING", kFileMissingMessage);
  const std::string os = error.code != 0 ? fmt::format("Some({})", error.code) : std::string("None");
  write_log_line(LogLevel::ERROR, fmt::format("io error: {} (os {})", error.kind_name(), os));
  return core_error("STORAGE_ERROR", kStorageAccessMessage);
}

namespace {

// Writes `path` into the removal list of the next start, after its removal
// failed with `failure`.
void queue_removal(FileSystem& fs, const std::filesystem::path& data_folder, const std::filesystem::path& path,
                   const IoError& failure) {
  write_log_line(LogLevel::WARN,
                 fmt::format("file still in use, removed at the next start: {}", failure.kind_name()));
  const std::string entry = relative_entry(data_folder, path);
  if (entry.empty()) return;
  const std::filesystem::path list = removal_list_path(data_folder);
  const bool existed = fs.status(list).ok();
  IoStatus queued = [&]() -> IoStatus {
    auto file = fs.open_append(list);
    if (!file) return file.error();
    if (IoStatus written = (*file)->append(fmt::format("{}\n", entry)); !written) return written;
    if (IoStatus synced = (*file)->sync(); !synced) return synced;
    return (*file)->close();
  }();
  if (!queued) {
    write_log_line(LogLevel::WARN, fmt::format("could not queue a file for removal: {}", queued.error().kind_name()));
    return;
  }
  // The list's own creation must survive a power cut too.
  if (!existed) sync_folder(data_folder, fs);
}

// The removal itself: success when nothing lies at `path` any more.
IoStatus remove_if_there(FileSystem& fs, const std::filesystem::path& path) {
  IoStatus removed = fs.remove_file(path);
  if (removed || removed.error().kind() == IoErrorKind::NotFound) return {};
  // A read-only disk answers the removal of a name that holds nothing with
  // its own error: nothing lies there to queue.
  if (IoResult<FileStatus> entry = fs.entry_status(path); !entry && entry.error().kind() == IoErrorKind::NotFound)
    return {};
  return removed;
}

}  // namespace

void remove_or_queue_file(FileSystem& fs, const std::filesystem::path& data_folder,
                          const std::filesystem::path& path) {
  if (IoStatus removed = remove_if_there(fs, path); !removed) queue_removal(fs, data_folder, path, removed.error());
}

void remove_thumbnails(FileSystem& fs, const std::filesystem::path& data_folder, std::string_view id) {
  if (!check_media_id(id).ok()) return;
  (void)fs.remove_tree(thumbnail_root(data_folder) / std::string(id));
}

void remove_stored_media(FileSystem& fs, const std::filesystem::path& data_folder, std::string_view id) {
  auto stored = media_file_path(data_folder, id);
  if (!stored.ok()) return;
  // The stored file lies on the photos disk: its removal is a call on that
  // disk, and one the disk does not answer is queued for the next start
  // (the removal list lies in the data folder), so that the caller, who
  // holds the backend mutex, is not held.
  std::optional<IoStatus> removed =
      answer_on_photos_disk<IoStatus>([&fs, path = *stored] { return remove_if_there(fs, path); });
  if (!removed) {
    queue_removal(fs, data_folder, *stored, IoError{kPhotosDiskSilentCode});
  } else if (!*removed) {
    queue_removal(fs, data_folder, *stored, removed->error());
  }
  remove_thumbnails(fs, data_folder, id);
}

void discard_upload_files(FileSystem& fs, const std::filesystem::path& data_folder, std::string_view id) {
  auto staging = staging_file_path(data_folder, id);
  if (!staging.ok()) return;
  remove_or_queue_file(fs, data_folder, *staging);
  remove_stored_media(fs, data_folder, id);
}

}  // namespace hesto
