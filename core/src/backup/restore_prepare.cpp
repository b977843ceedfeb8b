/*
 * Turns a backup archive into a work folder holding checked copies of its files, or into an error.
 * prepare_restore creates the folder and calls prepare_in, which reads the manifest, compares it
 * with the archive's entries, copies the files and then queries the copied database. Files marked
 * external come from two photo folders outside the archive; the others are unpacked from it. One
 * buffer serves all copies, so files are handled strictly one after another. The database is
 * opened only once the copying has ended without a refusal.
 */
#include "backup/restore_prepare.h"

#include <fmt/format.h>

#include <array>

#include <set>

#include "backup/backup_files.h"
#include "backup/backup_io_error.h"
#include "backup/backup_read.h"
#include "backup/restore_rules.h"
#include "backup/sha256_stream.h"
#include "zip/zip_reader.h"
#include "files/atomic_write.h"
#include "files/folders.h"
#include "logging/log.h"
#include "media/media_item.h"
#include "media/photos_disk_calls.h"
#include "media/photos_folder_messages.h"
#include "store/record_id.h"
#include "store/schema.h"
#include "store/storage_error.h"

namespace hesto {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1048576;

// The kind and system code go to the log only; the caller gets a fixed message without them.
CoreError photo_read_error(const IoError& error) {
  write_log_line(LogLevel::WARN, fmt::format("restore: a stored photo could not be read: {} (os Some({}))",
                                             error.kind_name(), error.code));
  return core_error("STORAGE_ERROR", kStoredPhotoReadMessage);
}

// A photo of the live photos folder, read through calls on the photos disk.
class PhotoOnDisk final : public RandomAccessSource {
 public:
  explicit PhotoOnDisk(std::unique_ptr<ReadableFile> file) : file_(std::move(file)) {}
  IoResult<std::uint64_t> size() override { return file_->size(); }
  IoResult<std::size_t> read_at(std::uint64_t offset, char* buffer, std::size_t length) override {
    return file_->read_into(offset, buffer, length);
  }

 private:
  std::unique_ptr<ReadableFile> file_;
};

// The candidate at `index` opened: the photo store's copy as any file, the
// live photos folder's (the second) on the photos disk.
IoResult<std::unique_ptr<RandomAccessSource>> open_candidate(FileSystem& fs, const fs::path& path, std::size_t index) {
  if (index == 0) return open_for_reading(fs, path);
  IoResult<std::unique_ptr<ReadableFile>> file = open_on_photos_disk(fs, path);
  // The error is passed on unchanged, because restore_photo_from_store treats NotFound differently
  // from other kinds.
  if (!file.ok()) return file.error();
  return std::unique_ptr<RandomAccessSource>(new PhotoOnDisk(std::move(file).value()));
}

// A photo that could not be read; one on a photos disk that does not answer
// is said of that disk.
CoreError candidate_read_error(const IoError& error, const fs::path& data_dir) {
  if (is_photos_disk_silence(error)) {
    return photos_disk_silent_error(data_dir, kRestoreNotDone, "a restore");
  }
  return photo_read_error(error);
}

// Writes an entry's bytes to `destination`: true when length and sum match.
Result<bool> extract_archive_entry(ZipArchiveReader& archive, const ZipEntryInfo& entry,
                                   const fs::path& destination, const ManifestFile& file, FileSystem& fs,
                                   std::string& buffer) {
  // An early return below leaves a partial file behind; prepare_restore removes it together with
  // the whole work folder.
  auto out = create_fresh_file(destination, fs);
  if (!out.ok()) return map_backup_io_error(out.error());
  auto stream = archive.open_entry(entry);
  if (!stream.ok()) return backup_corrupt_error();
  Sha256Stream sha;
  std::uint64_t total = 0;
  for (;;) {
    auto got = stream.value()->read(buffer.data(), buffer.size());
    if (!got.ok()) return backup_corrupt_error();
    if (got.value() == 0) break;
    total += got.value();
    // Tested before the append, so no more than file.bytes reaches the disk. With file.bytes at
    // 1500000 and two reads of 1048576, the second makes total 2097152 and ends the copy with only
    // the first chunk written.
    if (total > file.bytes) return false;
    const std::string_view chunk(buffer.data(), got.value());
    sha.update(chunk);
    IoStatus written = out.value()->append(chunk);
    if (!written.ok()) return map_backup_io_error(written.error());
  }
  // Closed before success is reported, since a write failure may show only here. It is a file
  // error, whereas false means that the contents differ from the manifest.
  IoStatus closed = out.value()->close();
  if (!closed.ok()) return map_backup_io_error(closed.error());
  return total == file.bytes && sha.hex_digest() == file.sha256;
}

// Nowhere means that no candidate matched and none met an error either: each was absent, too long
// or different. Such a photo does not stop the restore.
enum class PhotoOutcome { Found, Nowhere };

// Tries the candidates in order and stops at the first whose length and hash match. An error is
// only remembered while others remain to be tried, so a good second copy outweighs an unreadable
// first. If none matches, the last error recorded is returned, and the destination is removed so
// that no partial photo stays in the work folder.
Result<PhotoOutcome> restore_photo_from_store(const std::array<fs::path, 2>& candidates, const fs::path& destination,
                                              const ManifestFile& file, FileSystem& fs, std::string& buffer,
                                              const fs::path& data_dir) {
  std::optional<CoreError> recorded;
  for (std::size_t index = 0; index < candidates.size(); ++index) {
    auto source = open_candidate(fs, candidates[index], index);
    if (!source.ok()) {
      if (source.error().kind() != IoErrorKind::NotFound) recorded = candidate_read_error(source.error(), data_dir);
      continue;
    }
    // Both candidates write to the same destination, so each attempt has to start the file anew;
    // otherwise the second copy would follow the remains of the first.
    auto out = create_fresh_file(destination, fs);
    if (!out.ok()) {
      recorded = map_backup_io_error(out.error());
      continue;
    }
    Sha256Stream sha;
    std::uint64_t total = 0;
    bool failed = false;
    bool too_long = false;
    for (;;) {
      // total is also the read offset, so it must grow by exactly the number of bytes returned.
      auto got = source.value()->read_at(total, buffer.data(), buffer.size());
      if (!got.ok()) {
        recorded = candidate_read_error(got.error(), data_dir);
        failed = true;
        break;
      }
      if (got.value() == 0) break;
      total += got.value();
      // Too many bytes means a different photo, not a failure: nothing is recorded and the next
      // candidate gets its turn.
      if (total > file.bytes) {
        too_long = true;
        break;
      }
      const std::string_view chunk(buffer.data(), got.value());
      sha.update(chunk);
      IoStatus written = out.value()->append(chunk);
      if (!written.ok()) {
        recorded = map_backup_io_error(written.error());
        failed = true;
        break;
      }
    }
    IoStatus closed = out.value()->close();
    if (!failed && !too_long && closed.ok() && total == file.bytes && sha.hex_digest() == file.sha256) {
      return PhotoOutcome::Found;
    }
    // After a failed read or write the earlier error is kept, as it names the cause better than a
    // close error would.
    if (!failed && !closed.ok()) recorded = map_backup_io_error(closed.error());
  }
  (void)fs.remove_file(destination);
  if (recorded) {
    write_log_line(LogLevel::WARN, fmt::format("restore refused: media {} could not be copied: {}",
                                               file.path.substr(kMediaEntryPrefix.size()), recorded->code));
    return *recorded;
  }
  return PhotoOutcome::Nowhere;
}

Result<PreparedRestore> prepare_in(const fs::path& data_dir, const fs::path& backup_path, const fs::path& work,
                                   FileSystem& fs) {
  // 2, 3, 4. What is not a regular file (a folder, a named pipe, a device)
  // is no backup and is never read: reading a pipe would wait for a writer.
  if (auto facts = fs.status(backup_path); facts && facts->kind != FileKind::Regular) return backup_corrupt_error();
  auto source = open_for_reading(fs, backup_path);
  if (!source.ok()) return map_backup_io_error(source.error());
  auto opened = ZipArchiveReader::open(std::move(source).value());
  if (!opened.ok()) return backup_corrupt_error();
  ZipArchiveReader& archive = *opened.value();
  auto read = read_backup_manifest(archive);
  if (!read.ok()) return backup_corrupt_error();
  Manifest manifest = std::move(read).value();
  // 5, 6, 7
  HESTO_TRY_ASSIGN(std::uint64_t total, check_manifest_for_restore(manifest));
  // The archive holds nothing but what the manifest lists.
  std::set<std::string_view> expected{kManifestEntryName};
  // The set holds views into manifest.files, so those paths must stay unchanged while it is in
  // use. External files are left out, which means an archive that does carry an entry for one is
  // refused.
  for (const ManifestFile& file : manifest.files) {
    if (!file.external) expected.insert(file.path);
  }
  std::set<std::string_view> present;
  for (const ZipEntryInfo& entry : archive.entries()) {
    // insert reports false for a name already seen, so a second entry of the same name is refused.
    // A listed file that the archive lacks passes here and is caught by find in the copy loop.
    if (!expected.contains(entry.name) || !present.insert(entry.name).second || !entry.regular_file ||
        entry.encrypted) {
      return backup_corrupt_error();
    }
  }
  // 8
  if (!restore_space_enough(free_disk_space(work, fs), total)) {
    write_log_line(LogLevel::WARN, fmt::format("restore refused: not enough free space for {} bytes", total));
    return disk_space_low_error();
  }
  // 9, 10
  const fs::path photo_store = (backup_path.has_parent_path() ? backup_path.parent_path() : fs::path(".")) / "media";
  // Its size is the length asked for in each read, so it must not be zero: a read of zero bytes
  // ends a copy loop.
  std::string buffer(kChunk, '\0');
  std::vector<std::string> nowhere;
  for (const ManifestFile& file : manifest.files) {
    const fs::path destination = work / file.path;
    if (file.external) {
      // The cut goes by length and compares nothing, so the path must already be known to start
      // with the prefix. What remains is the file name in both photo folders.
      const std::string id = file.path.substr(kMediaEntryPrefix.size());
      HESTO_TRY_ASSIGN(PhotoOutcome outcome,
                       restore_photo_from_store({photo_store / id, data_dir / "media" / id}, destination, file, fs,
                                                buffer, data_dir));
      if (outcome == PhotoOutcome::Nowhere) nowhere.push_back(id);
      continue;
    }
    const ZipEntryInfo* entry = archive.find(file.path);
    // This compares only the size the archive declares; extract_archive_entry counts the bytes
    // that really come out.
    if (entry == nullptr || entry->size != file.bytes) return backup_corrupt_error();
    if (!compression_ratio_acceptable(entry->size, entry->compressed_size)) return backup_corrupt_error();
    HESTO_TRY_ASSIGN(bool matched, extract_archive_entry(archive, *entry, destination, file, fs, buffer));
    if (!matched) return backup_corrupt_error();
  }
  // 11
  {
    // sync_all_file_systems gives no status to check here, so the database is first synced by
    // itself, where a failure can still refuse the restore.
    IoStatus synced = fs.sync_file(work / kDatabaseEntryName);
    if (!synced.ok()) return map_backup_io_error(synced.error());
    sync_all_file_systems();
  }
  // 12
  if (!nowhere.empty()) {
    write_log_line(LogLevel::WARN, fmt::format("restore: {} media not found in the store", nowhere.size()));
    for (std::string& id : nowhere) manifest.missing_media.push_back(std::move(id));
  }
  // 13 to 16
  {
    // The enclosing block closes the statement and the connection before the work folder is handed
    // to the caller.
    auto opened_db = Connection::open(sqlite_file_uri(work / kDatabaseEntryName, "ro"));
    if (!opened_db.ok()) return backup_corrupt_error();
    Connection restored = std::move(opened_db).value();
    // Has to come before the other queries: with it off, SQLite keeps views, triggers and other
    // SQL stored in the schema from calling functions not marked innocuous.
    if (!restored.execute_batch("PRAGMA trusted_schema = OFF").ok()) return backup_corrupt_error();
    auto check = restored.prepare("PRAGMA integrity_check");
    if (!check.ok() || !check.value().step_row().ok()) return backup_corrupt_error();
    // SQLite answers a sound database with the single row "ok" and otherwise with descriptions of
    // problems, so the first row decides.
    auto first = check.value().column_text(0);
    if (!first.ok() || first.value() != "ok") return backup_corrupt_error();
    HESTO_TRY_ASSIGN(std::int64_t version, schema_version(restored));
    // Tested before the comparison, which would otherwise ask the migrations for a version above
    // the supported maximum.
    if (version > kMaxRestoredUserVersion) return version_unsupported_error();
    HESTO_TRY(compare_restored_schema(restored, version));
    // Follows the schema comparison because its query relies on the media table and its id column
    // being as expected.
    HESTO_TRY(check_restored_media_ids(restored));
  }
  return PreparedRestore{std::move(manifest), backup_path, work};
}

}  // namespace

// Collecting into a set makes two schemas comparable whatever order their objects were created in.
Result<std::set<SchemaObject>> read_schema_objects(Connection& connection) {
  HESTO_STORE_TRY_ASSIGN(Statement statement, connection.prepare("SELECT type, name, tbl_name, sql FROM sqlite_master"));
  std::set<SchemaObject> objects;
  for (;;) {
    HESTO_STORE_TRY_ASSIGN(bool has_row, statement.step());
    if (!has_row) break;
    SchemaObject object;
    HESTO_STORE_TRY_ASSIGN(object.type, statement.column_text(0));
    HESTO_STORE_TRY_ASSIGN(object.name, statement.column_text(1));
    HESTO_STORE_TRY_ASSIGN(object.tbl_name, statement.column_text(2));
    // SQLite stores NULL here for the indexes it makes itself for UNIQUE and PRIMARY KEY
    // constraints, so NULL is a normal value.
    HESTO_STORE_TRY_ASSIGN(object.sql, statement.column_optional_text(3));
    objects.insert(std::move(object));
  }
  return objects;
}

// Builds a reference by migrating an empty in-memory database to the same version, then compares
// both sets. The stored SQL is compared as text, so even a difference in spacing inside a CREATE
// statement refuses the backup.
Status compare_restored_schema(Connection& restored, std::int64_t version) {
  if (version <= 0) return backup_schema_error();
  HESTO_STORE_TRY_ASSIGN(Connection memory, Connection::open(":memory:"));
  HESTO_TRY(migrate_schema(memory, version));
  HESTO_TRY_ASSIGN(std::set<SchemaObject> expected, read_schema_objects(memory));
  auto actual = read_schema_objects(restored);
  if (!actual.ok()) return backup_corrupt_error();
  if (actual.value() == expected) return {};
  std::size_t extra = 0, missing = 0;
  // An object whose SQL alone differs counts on both sides: one changed table is logged as 1 extra
  // and 1 missing.
  for (const SchemaObject& o : actual.value()) extra += expected.contains(o) ? 0 : 1;
  for (const SchemaObject& o : expected) missing += actual.value().contains(o) ? 0 : 1;
  write_log_line(LogLevel::WARN, fmt::format("restore refused: schema differs from version {} ({} extra, {} missing objects)",
                                             version, extra, missing));
  return backup_schema_error();
}

bool media_row_id_names_a_file(Statement& statement, int column) {
  auto id = statement.column_text(column);
  return id.ok() && check_media_id(id.value()).ok();
}

Status check_restored_media_ids(Connection& restored) {
  auto statement = restored.prepare("SELECT id FROM media");
  if (!statement.ok()) return backup_corrupt_error();
  for (;;) {
    auto has_row = statement.value().step();
    if (!has_row.ok()) return backup_corrupt_error();
    // Running out of rows is the only success, so an empty table passes.
    if (!has_row.value()) return {};
    if (!media_row_id_names_a_file(statement.value(), 0)) {
      write_log_line(LogLevel::WARN, "restore refused: a media row has an invalid id");
      return backup_corrupt_error();
    }
  }
}

Result<PreparedRestore> prepare_restore(const fs::path& data_dir, const fs::path& backup_path, FileSystem& fs) {
  const fs::path work = data_dir / ("restore-work-" + new_record_id());
  IoStatus made = fs.create_folders(work / "media");
  if (!made.ok()) return map_backup_io_error(made.error());
  // The lambda lets a normal return and a caught exception end in the same result, so both go
  // through the cleanup below. Running out of memory while handling the backup is reported as a
  // corrupt backup.
  Result<PreparedRestore> prepared = [&]() -> Result<PreparedRestore> {
    try {
      return prepare_in(data_dir, backup_path, work, fs);
    } catch (const std::bad_alloc&) {
      return backup_corrupt_error();
    }
  }();
  // By now prepare_in has returned and its files and database connection are closed, so nothing of
  // its own still holds the folder open.
  if (!prepared.ok()) {
    remove_folder_tree(fs, work);
    write_log_line(LogLevel::WARN, fmt::format("restore refused: {}", prepared.error().code));
  }
  return prepared;
}

void discard_prepared_restore(PreparedRestore& prepared, FileSystem& fs) {
  if (prepared.work) remove_folder_tree(fs, *prepared.work);
  // Emptying the optional makes a second call do nothing.
  prepared.work.reset();
}

}  // namespace hesto
