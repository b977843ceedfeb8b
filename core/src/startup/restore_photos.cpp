/*
 * Puts a backup's unpacked photos into the live folder and can take them out again.
 * read_photo_records loads what the restored database says of each photo, and
 * place_restored_photos uses those records to judge live photos already there. Completed moves are
 * noted in RestoredPhotos, and take_back_restored_photos needs that same object to reverse them. A
 * failed write ends the placing without an undo; that call is left to the caller.
 */
#include "startup/restore_photos.h"

#include <optional>

#include <fmt/format.h>

#include "backup/backup_files.h"
#include "backup/sha256_stream.h"
#include "files/atomic_write.h"
#include "logging/log.h"
#include "startup/startup_restore.h"
#include "store/sqlite_connection.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

// Photos are hashed and copied in pieces of at most 1 MiB, so memory use does not grow with the
// photo.
constexpr std::size_t kPiece = std::size_t{1} << 20;

// A failure at a later row drops the rows already read, so the answer is the full set of usable
// records or an error.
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
    // Cast to unsigned, a negative length would become a huge one. Without the row the photo
    // counts as unrecorded, and a live one is left alone.
    if (bytes < 0) continue;
    records[std::move(id)] = PhotoRecord{static_cast<std::uint64_t>(bytes), std::move(sha256)};
  }
  return records;
}

enum class LiveCheck { Matches, Differs, Unreadable };

// The live file against its record: its length first, then its SHA-256.
LiveCheck check_live_photo(FileSystem& files, const fs::path& path, std::uint64_t size, const PhotoRecord& record,
                           std::string& buffer) {
  // Settles a cut-short photo without opening it: 10 bytes against a recorded 300001 differ at
  // once.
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
  // The offset is tested again because the file may have become shorter since its status was
  // taken. The digests are compared as text, so the record must be written just as hex_digest
  // writes it.
  return offset == record.bytes && sum.hex_digest() == record.sha256 ? LiveCheck::Matches : LiveCheck::Differs;
}

std::optional<IoError> failure_of(const IoStatus& status) {
  return status.ok() ? std::nullopt : std::optional<IoError>(status.error());
}

}  // namespace

std::map<std::string, PhotoRecord, std::less<>> read_photo_records(const fs::path& restored_db) {
  SqlResult<std::map<std::string, PhotoRecord, std::less<>>> records = query_photo_records(restored_db);
  if (records.ok()) return std::move(records).value();
  write_log_line(LogLevel::WARN, fmt::format("start-up restore: the photos' records could not be read ({})",
                                             records.failure().description));
  return {};
}

// Success is answered only after both sync and close went well, as callers go on to overwrite the
// source. A target left part-written by a failure is not removed here.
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

IoStatus place_restored_photos(const PhotoFolders& folders,
                               const std::map<std::string, PhotoRecord, std::less<>>& records,
                               const Manifest& manifest, FileSystem& files, const PhotoProgress& progress,
                               RestoredPhotos& placed, fs::path& writing_into) {
  IoResult<std::vector<FolderEntry>> photos = files.list_folder(folders.work);
  if (!photos.ok()) return {};
  // What the backup's copy of each photo is: the manifest's entry, which
  // the unpacking checked it against.
  std::map<std::string, const ManifestFile*, std::less<>> copies;
  // The keys lose the prefix so that they match the bare names in the work folder. The values
  // point into manifest.files, which must not change while the map is in use.
  for (const ManifestFile& file : manifest.files) {
    if (file.path.starts_with(kMediaEntryPrefix)) copies[file.path.substr(kMediaEntryPrefix.size())] = &file;
  }
  const std::uint64_t total = photos->size();
  if (progress && total > 0) progress(0, total);
  std::string buffer(kPiece, '\0');
  bool broken_made = false;
  std::uint64_t done = 0;
  for (const FolderEntry& photo : *photos) {
    const fs::path live = folders.live / photo.name;
    const fs::path copy = folders.work / photo.name;
    IoResult<FileStatus> present = files.status(live);
    if (!present.ok()) {
      // Copied where "media" is a disk of its own.
      writing_into = folders.live;
      if (IoStatus moved = move_file_durably(files, copy, live); !moved.ok()) return moved;
      placed.added.push_back(photo.name);
    } else if (present->kind == FileKind::Regular) {
      const auto record = records.find(photo.name);
      const auto backup_copy = copies.find(photo.name);
      // The record and the manifest must agree on length and digest before the live photo is even
      // read. Otherwise a live photo that differs from its record could be overwritten by a copy
      // that differs from it too.
      const bool copy_is_recorded = record != records.end() && backup_copy != copies.end() &&
                                    backup_copy->second->bytes == record->second.bytes &&
                                    backup_copy->second->sha256 == record->second.sha256;
      if (copy_is_recorded) {
        ++placed.checked;
        switch (check_live_photo(files, live, present->size, record->second, buffer)) {
          case LiveCheck::Matches: break;
          case LiveCheck::Unreadable:
            write_log_line(LogLevel::WARN,
                           fmt::format("start-up restore: photo {} could not be read; it stays as it is", photo.name));
            break;
          case LiveCheck::Differs: {
            // The broken folder lies in the data folder, so a full disk during the next two writes
            // is told by that name.
            writing_into = folders.data;
            if (!broken_made) {
              if (IoStatus made = files.create_folders(folders.broken); !made.ok()) return made;
              broken_made = true;
            }
            if (IoStatus kept = copy_file_flushed(files, live, folders.broken / photo.name); !kept.ok()) {
              (void)files.remove_file(folders.broken / photo.name);
              return kept;
            }
            // Flushes the copy's name before the live file is replaced below; without it a power
            // cut could lose the damaged bytes under both names.
            sync_folder(folders.broken, files);
            // One step over the damaged file, copied where "media" is a
            // disk of its own.
            writing_into = folders.live;
            if (IoStatus moved = move_file_durably(files, copy, live); !moved.ok()) {
              (void)files.remove_file(folders.broken / photo.name);
              return moved;
            }
            // Noted only once the move went through: after a failed move the broken copy is gone,
            // and the undo would have nothing to put back.
            placed.replaced.push_back(photo.name);
            break;
          }
        }
      }
    }
    // Photos left as they are count too, so done reaches total whenever no failure ends the loop.
    ++done;
    if (progress) progress(done, total);
  }
  return {};
}

void take_back_restored_photos(const PhotoFolders& folders, const RestoredPhotos& placed, FileSystem& files,
                               bool& sound) {
  for (const std::string& name : placed.replaced) {
    // The whole copy goes back to the work folder first, since the move then overwrites it in
    // media. If copying fails, the move is skipped and the whole photo stays live.
    IoStatus back = copy_file_flushed(files, folders.live / name, folders.work / name);
    if (back.ok()) back = move_file_durably(files, folders.broken / name, folders.live / name);
    log_undo_step(sound, "photo", failure_of(back));
  }
  for (const std::string& name : placed.added) {
    // Media had nothing under this name before, so one move restores both folders.
    log_undo_step(sound, "photo", failure_of(move_file_durably(files, folders.live / name, folders.work / name)));
  }
}

}  // namespace hesto
