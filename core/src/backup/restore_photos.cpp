#include "backup/restore_photos.h"

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "backup/backup_files.h"
#include "backup/restore_journal.h"
#include "backup/sha256_stream.h"
#include "files/atomic_write.h"
#include "logging/log.h"
#include "media/photos_folder.h"
#include "store/sqlite_connection.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;

SqlResult<std::map<std::string, PhotoRecord, std::less<>>> query_photo_records(const fs::path& restored_db) {
  HESTO_SQL_TRY_ASSIGN(Connection connection, Connection::open(sqlite_file_uri(restored_db, "ro")));
  HESTO_SQL_TRY_ASSIGN(Statement statement, connection.prepare("SELECT id, bytes, sha256 FROM media"));
  std::map<std::string, PhotoRecord, std::less<>> records;
  for (;;) {
    HESTO_SQL_TRY_ASSIGN(bool row, statement.step());
    if (!row) break;
    HESTO_SQL_TRY_ASSIGN(std::string id, statement.column_text(0));
    HESTO_SQL_TRY_ASSIGN(std::int64_t bytes, statement.column_int64(1));
    HESTO_SQL_TRY_ASSIGN(std::string sha256, statement.column_text(2));
    if (bytes < 0) continue;
    records[std::move(id)] = PhotoRecord{static_cast<std::uint64_t>(bytes), std::move(sha256)};
  }
  return records;
}

enum class LiveCheck { Matches, Differs, Unreadable };

// The live file against its record: its length first, then its SHA-256.
LiveCheck check_live_photo(FileSystem& files, const fs::path& path, std::uint64_t size, const PhotoRecord& record,
                           std::string& buffer) {
  if (size != record.bytes) return LiveCheck::Differs;
  IoResult<std::unique_ptr<ReadableFile>> source = files.open_read(path);
  if (!source.ok()) return LiveCheck::Unreadable;
  Sha256Stream sum;
  std::uint64_t offset = 0;
  for (;;) {
    IoResult<std::size_t> got = (*source)->read_into(offset, buffer.data(), buffer.size());
    if (!got.ok()) return LiveCheck::Unreadable;
    if (*got == 0) break;
    offset += *got;
    if (offset > record.bytes) return LiveCheck::Differs;  // grew since it was looked at
    sum.update(std::string_view(buffer.data(), *got));
  }
  return offset == record.bytes && sum.hex_digest() == record.sha256 ? LiveCheck::Matches : LiveCheck::Differs;
}

std::optional<IoError> failure_of(const IoStatus& status) {
  return status.ok() ? std::nullopt : std::optional<IoError>(status.error());
}

std::string io_reason(const IoError& error) { return error.describe(); }

// The live photos folder as the step found it: its mark (as uploads check
// it) and its identity, which a lazy unmount changes under the same path.
struct LiveFolder {
  std::optional<std::string> mark;
  FileIdentity identity;
};

// Why the live folder is no longer the one the step began with, or none.
std::optional<std::string> folder_left(const PhotoFolders& folders, const LiveFolder& was, FileSystem& files) {
  const PhotosFolderLook look = look_at_photos_folder(folders.data, files);
  if (look.state == PhotosFolderLook::State::Absent) return std::string("the photos folder is gone");
  if (look.state != PhotosFolderLook::State::Folder) return look.reason;
  if (look.mark != was.mark) return std::string("the photos folder holds another mark");
  IoResult<FileStatus> now = files.status(folders.live);
  if (!now.ok()) return io_reason(now.error());
  if (now->identity != was.identity) return std::string("another folder now lies at the photos folder's path");
  return std::nullopt;
}

// Swaps the entries at `first` and `second` (both present): in one step
// where the file system can; otherwise (a FUSE or NTFS disk) by three
// renames through `spare`, so that a stop between them leaves both entries
// on the photos disk, one of them under `spare`'s name.
IoStatus swap_entries(FileSystem& files, const fs::path& first, const fs::path& second, const fs::path& spare) {
  IoStatus swapped = files.exchange(first, second);
  if (swapped.ok()) return swapped;
  if (!rename_flags_unknown(swapped.error().code) && swapped.error().code != EXDEV) return swapped;
  if (IoStatus moved = files.rename(second, spare); !moved.ok()) return moved;
  if (IoStatus moved = files.rename(first, second); !moved.ok()) {
    (void)files.rename(spare, second);
    return moved;
  }
  return files.rename(spare, first);
}

}  // namespace

std::optional<std::map<std::string, PhotoRecord, std::less<>>> try_read_photo_records(const fs::path& restored_db) {
  SqlResult<std::map<std::string, PhotoRecord, std::less<>>> records = query_photo_records(restored_db);
  if (!records.ok()) return std::nullopt;
  return std::move(records).value();
}

std::map<std::string, PhotoRecord, std::less<>> read_photo_records(const fs::path& restored_db) {
  SqlResult<std::map<std::string, PhotoRecord, std::less<>>> records = query_photo_records(restored_db);
  if (records.ok()) return std::move(records).value();
  write_log_line(LogLevel::WARN, fmt::format("start-up restore: the photos' records could not be read ({})",
                                             records.failure().description));
  return {};
}

IoStatus copy_file_flushed(FileSystem& files, const fs::path& from, const fs::path& to) {
  IoResult<std::unique_ptr<ReadableFile>> source = files.open_read(from);
  if (!source.ok()) return source.error();
  IoResult<std::unique_ptr<WritableFile>> target = files.create_new(to);
  if (!target.ok()) return target.error();
  std::string buffer(kPiece, '\0');
  for (std::uint64_t offset = 0;;) {
    IoResult<std::size_t> got = (*source)->read_into(offset, buffer.data(), buffer.size());
    if (!got.ok()) return got.error();
    if (*got == 0) break;
    if (IoStatus written = (*target)->append(std::string_view(buffer.data(), *got)); !written.ok()) return written;
    offset += *got;
  }
  if (IoStatus synced = (*target)->sync(); !synced.ok()) return synced;
  return (*target)->close();
}

void place_restored_photos(const PhotoFolders& folders, const std::map<std::string, PhotoRecord, std::less<>>& records,
                           const Manifest& manifest, FileSystem& files, const PhotoProgress& progress,
                           RestoredPhotos& placed) {
  const auto wait = [&](const std::string& name, std::string reason, int error = 0) {
    write_log_line(LogLevel::WARN, fmt::format("{}: photo {} waits: {}", folders.log_name, name, reason));
    placed.waiting.push_back(WaitingPhoto{name, std::move(reason), error});
  };
  // What the backup's copy of each photo is: the manifest's entry, which
  // the unpacking checked it against.
  std::map<std::string, const ManifestFile*, std::less<>> copies;
  for (const ManifestFile& file : manifest.files) {
    if (file.path.starts_with(kMediaEntryPrefix)) copies[file.path.substr(kMediaEntryPrefix.size())] = &file;
  }
  IoResult<std::vector<FolderEntry>> photos = files.list_folder(folders.work);
  if (!photos.ok()) {
    if (photos.error().kind() == IoErrorKind::NotFound) return;  // a backup without photos
    const std::string reason = "the backup's photos could not be listed: " + io_reason(photos.error());
    for (const auto& [name, file] : copies) wait(name, reason);
    return;
  }
  LiveFolder was;
  {
    const PhotosFolderLook look = look_at_photos_folder(folders.data, files);
    IoResult<FileStatus> live = files.status(folders.live);
    was.mark = look.mark;
    if (live.ok()) was.identity = live->identity;
  }
  // Only the backup's photos: the work folder may also hold the mark a
  // carry-over wrote.
  std::erase_if(*photos, [&copies](const FolderEntry& photo) { return !copies.contains(photo.name); });
  const std::uint64_t total = photos->size();
  if (progress && total > 0) progress(0, total);
  std::string buffer(kPiece, '\0');
  bool aside_made = false;
  std::uint64_t done = 0;
  for (const FolderEntry& photo : *photos) {
    const fs::path live = folders.live / photo.name;
    const fs::path copy = folders.work / photo.name;
    const auto next = [&] {
      ++done;
      if (progress) progress(done, total);
    };
    if (placed.disk_left) {
      wait(photo.name, "the photos disk left");
      next();
      continue;
    }
    if (std::optional<std::string> left = folder_left(folders, was, files)) {
      write_log_line(LogLevel::WARN, fmt::format("{}: the photos disk left ({}); nothing more is written into {}",
                                                 folders.log_name, *left, lossy_text(folders.live)));
      placed.disk_left = true;
      wait(photo.name, "the photos disk left");
      next();
      continue;
    }
    IoResult<FileStatus> present = files.entry_status(live);
    if (!present.ok() && present.error().kind() != IoErrorKind::NotFound) {
      wait(photo.name, "it could not be looked at: " + io_reason(present.error()), present.error().code);
    } else if (!present.ok()) {
      // Copied where "media" is a disk of its own.
      if (IoStatus moved = move_file_durably(files, copy, live); !moved.ok()) {
        wait(photo.name, "it could not be written: " + io_reason(moved.error()), moved.error().code);
      } else if (std::optional<std::string> left = folder_left(folders, was, files)) {
        // The disk left during the move: what lies at the name now is in
        // the folder under the mount point, and goes back to the work folder.
        write_log_line(LogLevel::WARN, fmt::format("{}: the photos disk left ({}); nothing more is written into {}",
                                                   folders.log_name, *left, lossy_text(folders.live)));
        placed.disk_left = true;
        if (files.entry_status(live).ok()) (void)move_file_durably(files, live, copy);
        wait(photo.name, "the photos disk left");
      } else {
        placed.added.push_back(photo.name);
      }
    } else {
      const auto record = records.find(photo.name);
      const auto backup_copy = copies.find(photo.name);
      const bool copy_is_recorded = record != records.end() && backup_copy != copies.end() &&
                                    backup_copy->second->bytes == record->second.bytes &&
                                    backup_copy->second->sha256 == record->second.sha256;
      std::optional<std::string> damage;
      if (copy_is_recorded) {
        if (present->link) {
          damage = "a link lies at its name";
        } else if (present->kind == FileKind::Folder) {
          damage = "a folder lies at its name";
        } else if (present->kind != FileKind::Regular) {
          damage = "something that is no file lies at its name";
        } else {
          ++placed.checked;
          switch (check_live_photo(files, live, present->size, record->second, buffer)) {
            case LiveCheck::Matches: break;
            case LiveCheck::Differs: damage = "it differs from its record"; break;
            case LiveCheck::Unreadable: damage = "it could not be read"; break;
          }
        }
      }
      if (damage) {
        write_log_line(LogLevel::WARN,
                       fmt::format("{}: photo {} is damaged ({}); it is replaced from the backup and kept in {}",
                                   folders.log_name, photo.name, *damage, lossy_text(folders.aside)));
        // The whole copy goes next to the damaged entry on the photos disk,
        // then the two change places: the live name always holds one of
        // them, and the damaged one is never read.
        IoStatus mended = aside_made ? IoStatus{} : files.create_folders(folders.aside);
        if (mended.ok()) aside_made = true;
        if (mended.ok()) mended = move_file_durably(files, copy, folders.aside / photo.name);
        if (mended.ok()) {
          mended = swap_entries(files, folders.aside / photo.name, live, folders.aside / (photo.name + ".swap"));
          if (!mended.ok()) {
            (void)move_file_durably(files, folders.aside / photo.name, copy);
          } else {
            sync_folder(folders.aside, files);
            sync_folder(folders.live, files);
          }
        }
        if (!mended.ok() && aside_made && folder_left(folders, was, files)) {
          // The disk left part way: the aside folder made meanwhile lies
          // under the mount point (the copy went back to the work folder).
          (void)files.remove_folder(folders.aside);
          aside_made = false;
          placed.disk_left = true;
          write_log_line(LogLevel::WARN, fmt::format("{}: the photos disk left; nothing more is written into {}",
                                                     folders.log_name, lossy_text(folders.live)));
          wait(photo.name, "the photos disk left");
        } else if (mended.ok()) {
          placed.replaced.push_back(photo.name);
        } else {
          wait(photo.name, *damage + " and it could not be replaced: " + io_reason(mended.error()), mended.error().code);
        }
      }
    }
    next();
  }
  // A move out of the work folder lasts only once both its folders are on
  // disk: the photos must not go back there after a power cut once the
  // database that records them is in place.
  if (!placed.added.empty() || !placed.replaced.empty()) sync_folder(folders.work, files);
}

void keep_waiting_photos(const fs::path& work, const fs::path& keep, const std::vector<WaitingPhoto>& waiting,
                         FileSystem& files) {
  if (IoStatus made = files.create_folders(keep); !made.ok()) {
    write_log_line(LogLevel::WARN, fmt::format("start-up restore: the copies of the photos that wait could not be "
                                               "kept: {}",
                                               made.error().describe()));
    return;
  }
  for (const WaitingPhoto& photo : waiting) {
    IoStatus moved = move_file_durably(files, work / photo.name, keep / photo.name);
    if (!moved.ok() && moved.error().kind() != IoErrorKind::NotFound) {
      write_log_line(LogLevel::WARN, fmt::format("start-up restore: the copy of photo {} could not be kept: {}",
                                                 photo.name, moved.error().describe()));
    }
  }
  sync_folder(keep, files);
}

std::string waiting_photos_text(const std::vector<WaitingPhoto>& waiting, bool disk_left, std::string_view live_text,
                                std::string_view copies_text) {
  bool read_only = false, full = false;
  for (const WaitingPhoto& photo : waiting) {
    read_only = read_only || photo.error == EROFS || photo.error == EACCES || photo.error == EPERM;
    full = full || photo.error == ENOSPC || photo.error == EDQUOT;
  }
  const char* why = disk_left ? "انقطع قرص الصور أثناء الاسترجاع، فلم يُكتب فيه شيء بعد ذلك"
                    : read_only ? "قرص الصور لا يقبل الكتابة الآن (للقراءة فقط أو ممنوع)"
                    : full      ? "امتلأ قرص الصور"
                                : "تعذر وضعها في مجلد الصور";
  return fmt::format("لم توضع {} من صور النسخة الاحتياطية في مجلد الصور:\n{}\nالسبب: {}. نُسخها محفوظة في:\n{}\n"
                     "ويضعها البرنامج في مكانها عند التشغيل التالي إذا قبل قرص الصور الكتابة.",
                     waiting.size(), live_text, why, copies_text);
}

void mend_waiting_photos(const fs::path& data_dir, FileSystem& files) {
  IoResult<std::vector<FolderEntry>> entries = files.list_folder(data_dir);
  if (!entries.ok()) return;
  std::vector<fs::path> keeps;
  for (const FolderEntry& entry : *entries) {
    if (!entry.name.starts_with("broken-")) continue;
    const fs::path keep = data_dir / entry.name / kWaitingPhotosFolderName;
    if (files.status(keep).ok()) keeps.push_back(keep);
  }
  if (keeps.empty()) return;
  // Without the records nothing can be judged, and the copies stay.
  const auto read = try_read_photo_records(data_dir / kDatabaseEntryName);
  if (!read) return;
  const std::map<std::string, PhotoRecord, std::less<>>& records = *read;
  // The copies were checked against the backup's manifest when it was
  // unpacked, and that manifest against these records when they waited.
  Manifest recorded;
  for (const auto& [name, record] : records) {
    recorded.files.push_back(ManifestFile{std::string(kMediaEntryPrefix) + name, record.sha256, record.bytes, false});
  }
  std::size_t placed_count = 0;
  for (const fs::path& keep : keeps) {
    const PhotoFolders folders{data_dir, data_dir / "media", keep,
                               data_dir / "media" /
                                   (std::string(kPhotosAsidePrefix) + path_file_name_text(keep.parent_path()))};
    RestoredPhotos placed;
    place_restored_photos(folders, records, recorded, files, {}, placed);
    placed_count += placed.added.size() + placed.replaced.size();
    // Copies that were not needed (the live photo matched) are dropped once
    // nothing waits.
    if (placed.waiting.empty()) {
      (void)files.remove_tree(keep);
      sync_folder(keep.parent_path(), files);
    }
  }
  if (placed_count > 0) {
    write_log_line(LogLevel::INFO, fmt::format("start-up: {} waiting photo(s) put in place", placed_count));
  }
}

void take_back_restored_photos(const PhotoFolders& folders, const RestoredPhotos& placed, FileSystem& files,
                               const UndoReport& report) {
  for (const std::string& name : placed.replaced) {
    IoStatus back =
        swap_entries(files, folders.aside / name, folders.live / name, folders.aside / (name + ".swap"));
    if (back.ok()) {
      sync_folder(folders.aside, files);
      sync_folder(folders.live, files);
      back = move_file_durably(files, folders.aside / name, folders.work / name);
    }
    report(failure_of(back));
  }
  for (const std::string& name : placed.added) {
    report(failure_of(move_file_durably(files, folders.live / name, folders.work / name)));
  }
  if (!placed.replaced.empty()) (void)files.remove_folder(folders.aside);
}

}  // namespace hesto
