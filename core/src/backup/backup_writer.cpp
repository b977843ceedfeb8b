#include "backup/backup_writer.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include <map>
#include <system_error>

#include "backup/backup_files.h"
#include "backup/backup_io_error.h"
#include "backup/backup_read.h"
#include "backup/backup_rules.h"
#include "backup/manifest.h"
#include "backup/restore_prepare.h"
#include "backup/restore_rules.h"
#include "backup/sha256_stream.h"
#include "backup/zip_writer.h"
#include "clock/time_text.h"
#include "files/atomic_write.h"
#include "files/folders.h"
#include "files/open_folder.h"
#include "files/path_inside.h"
#include "logging/log.h"
#include "media/media_files.h"
#include "media/media_item.h"
#include "media/photos_disk_calls.h"
#include "media/photos_folder_look.h"
#include "media/photos_folder_messages.h"
#include "service/backend.h"
#include "service/dispatcher.h"
#include "store/meta.h"
#include "store/record_id.h"
#include "store/storage_error.h"

namespace hesto {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunk = 1048576;

SqliteFailure failure_of(sqlite3* db) {
  return SqliteFailure{sqlite3_extended_errcode(db), sqlite3_errmsg(db)};
}

struct MediaRow {
  std::string id;
  std::uint64_t bytes = 0;
  std::string sha256;
  fs::path file;  // empty when the id names no file of the media folder
};

CoreError zip_failure_error(const ZipWriteFailure& failure) {
  if (failure.io) return map_backup_io_error(*failure.io);
  write_log_line(LogLevel::ERROR, fmt::format("backup write error: {}", failure.description));
  return backup_writer_error();
}

// Streams a file, read by `read_at(offset, buffer, length)` from its start
// to its end, into the open entry, hashing it on the way; a failed read is
// answered as `read_failure` tells it.
template <typename ReadAt, typename ReadFailure>
Result<ManifestFile> stream_into_archive(ReadAt read_at, ReadFailure read_failure, ZipWriter& writer,
                                         std::string path, std::string& buffer) {
  Sha256Stream sha;
  std::uint64_t offset = 0;
  for (;;) {
    IoResult<std::size_t> got = read_at(offset, buffer.data(), buffer.size());
    if (!got.ok()) return read_failure(got.error());
    if (got.value() == 0) break;
    const std::string_view chunk(buffer.data(), got.value());
    sha.update(chunk);
    auto written = writer.write(chunk);
    if (!written.ok()) return zip_failure_error(written.error());
    offset += got.value();
  }
  return ManifestFile{std::move(path), sha.hex_digest(), offset, false};
}

Result<ManifestFile> add_file_to_archive(RandomAccessSource& file, ZipWriter& writer, std::string path,
                                         std::string& buffer) {
  return stream_into_archive(
      [&](std::uint64_t offset, char* into, std::size_t length) { return file.read_at(offset, into, length); },
      [](const IoError& error) { return map_backup_io_error(error); }, writer, std::move(path), buffer);
}

constexpr std::string_view kBackupNotSaved = "لم تُحفظ النسخة الاحتياطية.";

// A failure met on the photos disk: one that does not answer is said of it.
CoreError photo_io_error(const IoError& error, const fs::path& data_dir) {
  if (is_photos_disk_silence(error)) return photos_disk_silent_error(data_dir, kBackupNotSaved, "a backup");
  return map_backup_io_error(error);
}

// add_file_to_archive for a photo on the photos disk, whose every read is
// a call on that disk.
Result<ManifestFile> add_photo_to_archive(ReadableFile& file, ZipWriter& writer, std::string path,
                                          std::string& buffer, const fs::path& data_dir) {
  return stream_into_archive(
      [&](std::uint64_t offset, char* into, std::size_t length) { return file.read_into(offset, into, length); },
      [&](const IoError& error) { return photo_io_error(error, data_dir); }, writer, std::move(path), buffer);
}

// The column's bytes as text whatever its stored type (NULL reads as ""),
// ill-formed UTF-8 replaced.
std::string any_column_text(Statement& statement, int index) {
  const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(statement.raw(), index));
  if (data == nullptr) return {};
  return lossy_text(fs::path(std::string(data, static_cast<std::size_t>(sqlite3_column_bytes(statement.raw(), index)))));
}

// The media table does not fix the types of its columns, so a damaged or
// foreign database can hold a NULL, a BLOB, a number or text that is not
// UTF-8 where an id, a length or a sum belongs. No such value stops a
// backup: an id that is not valid text, or could name a path outside the
// media folder, leaves its row without a file (it counts as a missing
// photo); a length that is not a whole number counts as 0 and a sum that is
// not valid text as none, so that photo is copied afresh and not compared.
Result<std::vector<MediaRow>> read_media_rows(Connection& source, const fs::path& data_dir) {
  HESTO_STORE_TRY_ASSIGN(Statement statement, source.prepare("SELECT id, bytes, sha256 FROM media WHERE status = 'attached'"));
  std::vector<MediaRow> rows;
  for (;;) {
    HESTO_STORE_TRY_ASSIGN(bool has_row, statement.step());
    if (!has_row) break;
    MediaRow row;
    SqlResult<std::string> id = statement.column_text(0);
    row.id = id.ok() ? std::move(id).value() : any_column_text(statement, 0);
    SqlResult<std::int64_t> bytes = statement.column_int64(1);
    row.bytes = !bytes.ok() || bytes.value() < 1 ? 0 : static_cast<std::uint64_t>(bytes.value());
    SqlResult<std::string> sha256 = statement.column_text(2);
    if (sha256.ok()) row.sha256 = std::move(sha256).value();
    if (media_row_id_names_a_file(statement, 0)) row.file = media_folder(data_dir) / row.id;
    rows.push_back(std::move(row));
  }
  return rows;
}

// The SHA-256 with which each copy in the photo store was written, as the
// readable manifests of the store's folder record it (newest file first).
std::map<std::string, ManifestFile, std::less<>> recorded_store_sums(FileSystem& fs, const fs::path& folder) {
  std::map<std::string, ManifestFile, std::less<>> sums;
  auto listed = list_folder_items(fs, folder);
  if (!listed.ok()) return sums;
  std::vector<FolderItem> backups;
  for (FolderItem& entry : listed.value()) {
    if (entry.kind == FileKind::Regular && entry.name.size() > 9 && entry.name.ends_with(".hestobak")) {
      backups.push_back(std::move(entry));
    }
  }
  std::stable_sort(backups.begin(), backups.end(),
                   [](const FolderItem& a, const FolderItem& b) { return a.modified > b.modified; });
  for (const FolderItem& entry : backups) {
    auto source = open_for_reading(fs, folder / entry.name);
    if (!source.ok()) continue;
    auto archive = ZipArchiveReader::open(std::move(source).value());
    if (!archive.ok()) continue;
    auto manifest = read_backup_manifest(*archive.value());
    if (!manifest.ok()) continue;
    for (const ManifestFile& file : manifest.value().files) {
      if (!file.external || !file.path.starts_with(kMediaEntryPrefix)) continue;
      sums.try_emplace(file.path.substr(kMediaEntryPrefix.size()), file);
    }
  }
  return sums;
}

bool store_has_media(FileSystem& fs, const fs::path& photo_store, const MediaRow& row) {
  auto status = fs.status(photo_store / row.id);
  return status.ok() && status.value().kind == FileKind::Regular && status.value().size == row.bytes;
}

struct SnapshotCopy {
  std::int64_t user_version = 0;
  std::int64_t properties = 0;
  std::int64_t deals = 0;
  std::int64_t clients = 0;
};

Result<std::int64_t> query_int(Connection& connection, std::string_view sql) {
  HESTO_STORE_TRY_ASSIGN(Statement statement, connection.prepare(sql));
  HESTO_STORE_TRY(statement.step_row());
  HESTO_STORE_TRY_ASSIGN(std::int64_t value, statement.column_int64(0));
  return value;
}

Result<SnapshotCopy> copy_database_snapshot(PreparedBackup& prepared, const fs::path& work_copy) {
  {
    HESTO_STORE_TRY_ASSIGN(Connection copy, Connection::open(work_copy.string()));
    sqlite3_backup* backup = sqlite3_backup_init(copy.raw(), "main", prepared.source->raw(), "main");
    if (backup == nullptr) return storage_error(failure_of(copy.raw()));
    const int step = sqlite3_backup_step(backup, -1);
    sqlite3_backup_finish(backup);
    if (step == SQLITE_OK || step == SQLITE_BUSY || step == SQLITE_LOCKED) return database_copy_error();
    if (step != SQLITE_DONE) return storage_error(SqliteFailure{step, sqlite3_errstr(step)});
  }
  SnapshotCopy counts;
  HESTO_TRY_ASSIGN(counts.user_version, query_int(*prepared.source, "PRAGMA user_version"));
  HESTO_TRY_ASSIGN(counts.properties, query_int(*prepared.source, "SELECT COUNT(*) FROM properties"));
  HESTO_TRY_ASSIGN(counts.deals, query_int(*prepared.source, "SELECT COUNT(*) FROM deals"));
  HESTO_TRY_ASSIGN(counts.clients, query_int(*prepared.source, "SELECT COUNT(*) FROM clients"));
  return counts;
}

// Leaves out of the copy every media row, whatever its state, whose id
// names no file of the media folder. The restore refuses such an id (a
// crafted one could name a path), so a copy that kept it would be a backup
// the program cannot restore; without it the backup keeps all the rest, and
// an attached row of the kind is already counted as a missing photo.
Status leave_out_media_rows_naming_no_file(Connection& copy) {
  std::vector<std::int64_t> rows;
  {
    HESTO_STORE_TRY_ASSIGN(Statement statement, copy.prepare("SELECT rowid, id FROM media"));
    for (;;) {
      HESTO_STORE_TRY_ASSIGN(bool has_row, statement.step());
      if (!has_row) break;
      if (media_row_id_names_a_file(statement, 1)) continue;
      HESTO_STORE_TRY_ASSIGN(std::int64_t rowid, statement.column_int64(0));
      rows.push_back(rowid);
    }
  }
  if (rows.empty()) return {};
  HESTO_STORE_TRY_ASSIGN(Statement remove, copy.prepare("DELETE FROM media WHERE rowid = ?1"));
  for (std::int64_t rowid : rows) {
    HESTO_STORE_TRY(remove.bind_int64(1, rowid));
    HESTO_STORE_TRY(remove.execute());
    remove.reset();
  }
  write_log_line(LogLevel::WARN,
                 fmt::format("backup: {} media rows whose id names no file were left out of the database", rows.size()));
  return {};
}

Status clean_database_copy(const fs::path& work_copy) {
  HESTO_STORE_TRY_ASSIGN(Connection copy, Connection::open(work_copy.string()));
  for (std::string_view key : {"backup.auto_ok", "backup.auto_error", "backup.auto_missing"}) {
    HESTO_TRY(delete_meta(copy, key));
  }
  HESTO_TRY(leave_out_media_rows_naming_no_file(copy));
  HESTO_STORE_TRY(copy.execute_batch("PRAGMA journal_mode = DELETE; VACUUM;"));
  return {};
}

// Everything a failed writing must undo.
struct Cleanup {
  FileSystem& fs;
  std::optional<fs::path> work;
  std::optional<PartFile> part;  // its name in `folder` and identity (no file held)
  std::optional<std::string> media_part;  // its name in `store`
  MadeFolders made_folders;                // the destination's
  std::shared_ptr<OpenFolder> folder;      // the destination's, held open
  std::unique_ptr<OpenFolder> store;       // the photo store, held open
  ~Cleanup() {
    if (media_part && store) (void)store->remove_file(*media_part);
    if (part && folder) (void)remove_own_file(*folder, part->name, part->identity);
    if (work) remove_folder_tree(fs, *work);
    made_folders.remove();
  }
};

// The one folder a manual backup may make in the office's data: "backups"
// itself, missing in the data folder `parent` (`parent_is_data`), as the
// backup's own folder.
bool backups_folder_to_make(bool parent_is_data, const fs::path& parent, const fs::path& step,
                            const fs::path& folder) {
  return parent_is_data && step == folder && step.filename() == "backups" && step.parent_path() == parent;
}

// Whether the folder held open is the folder at `path` (false when either
// cannot be looked at).
bool is_folder_at(FileSystem& fs, const fs::path& path, OpenFolder& folder) {
  IoResult<std::vector<FileIdentity>> lineage = folder.lineage();
  IoResult<FileStatus> there = fs.status(path);
  return lineage && there && !lineage->empty() && lineage->front() == there->identity;
}

// The photo store "media" in the destination's folder held open, made
// there where missing, and held in turn. It is that folder's own: one a
// link leads to elsewhere (put there meanwhile) takes no copy (ELOOP).
IoResult<std::unique_ptr<OpenFolder>> hold_photo_store(OpenFolder& folder) {
  constexpr const char* kStore = "media";
  if (IoResult<FileStatus> there = folder.entry_status(kStore); !there) {
    if (there.error().kind() != IoErrorKind::NotFound) return there.error();
    IoStatus made = folder.create_folder(kStore, 0700);
    if (!made && made.error().kind() != IoErrorKind::AlreadyExists) return made.error();
  }
  IoResult<std::unique_ptr<OpenFolder>> store = folder.open_folder(kStore);
  if (!store) return store.error();
  IoResult<std::vector<FileIdentity>> above = folder.lineage();
  if (!above) return above.error();
  IoResult<std::vector<FileIdentity>> lineage = (*store)->lineage();
  if (!lineage) return lineage.error();
  if (lineage->size() < 2 || above->empty() || (*lineage)[1] != above->front()) return IoError{ELOOP};
  return store;
}

// A manual backup never replaces a file of the program's own: in a folder
// of the office's data (however reached) only a new ".hestobak" directly in
// "backups" is taken. The nearest folder of the destination that exists is
// judged, as it is and not by its text: before anything is touched, and
// again once the missing folders are made (each of them judged in its
// parent just before it is made).
Status check_manual_destination(FileSystem& fs, const fs::path& data_dir, const GuardedFolders& guarded,
                                const fs::path& folder, const fs::path& destination) {
  IoResult<fs::path> existing = nearest_existing_folder(fs, folder);
  if (!existing) return map_backup_io_error(existing.error());
  IoResult<bool> inside = guarded.holds(fs, *existing);
  if (!inside) return map_backup_io_error(inside.error());
  if (!*inside) {
    // The name itself may be a link on the way to the data (a shortcut the
    // database is reached through), or lead to the data through links.
    if (*existing != folder) return {};
    IoResult<bool> held = guarded.holds_name(fs, destination);
    if (!held) return map_backup_io_error(held.error());
    if (*held) return backup_destination_error();
    return {};
  }
  // The backups folder itself may be all that is missing: it is made, and
  // then judged like every other.
  if (*existing != folder) {
    if (!backups_folder_to_make(same_place(fs, *existing, data_dir), *existing, folder, folder)) {
      return backup_destination_error();
    }
    return {};
  }
  const std::string name = destination.filename().string();
  IoResult<FileStatus> taken = fs.entry_status(destination);
  const bool new_backup_file = same_place(fs, folder, data_dir / "backups") &&
                               name.size() > kBackupExtension.size() + 1 && name.ends_with(".hestobak") &&
                               !taken && taken.error().kind() == IoErrorKind::NotFound;
  if (!new_backup_file) return backup_destination_error();
  return {};
}

// The same judgment, final, of the destination's folder as it is held
// open: whatever its path leads to afterwards, the part file is made and
// moved only in the folder judged here. A link at the chosen name is never
// replaced, office data or not.
Status check_open_destination(FileSystem& fs, const fs::path& data_dir, const GuardedFolders& guarded,
                              OpenFolder& folder, const std::string& name) {
  IoResult<bool> inside = guarded.holds(folder);
  if (!inside) return map_backup_io_error(inside.error());
  IoResult<FileStatus> taken = folder.entry_status(name);
  if (!taken && taken.error().kind() != IoErrorKind::NotFound) return map_backup_io_error(taken.error());
  if (taken && taken->link) return backup_destination_error();
  if (!*inside) {
    IoResult<bool> held = guarded.holds_entry(fs, folder, name);
    if (!held) return map_backup_io_error(held.error());
    if (*held) return backup_destination_error();
    return {};
  }
  IoResult<std::vector<FileIdentity>> lineage = folder.lineage();
  if (!lineage) return map_backup_io_error(lineage.error());
  IoResult<FileStatus> backups = fs.status(data_dir / "backups");
  const bool new_backup_file = backups && !lineage->empty() && lineage->front() == backups->identity &&
                               name.size() > kBackupExtension.size() + 1 && name.ends_with(".hestobak") && !taken;
  if (!new_backup_file) return backup_destination_error();
  return {};
}

Result<BackupSummary> write_archive(PreparedBackup& prepared, FileSystem& fs) {
  const fs::path destination = prepared.destination;
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  const bool manual = !prepared.use_photo_store;
  Cleanup cleanup{fs, std::nullopt, std::nullopt, std::nullopt, {}, nullptr, nullptr};
  // The name the backup is put at, in its folder; a path that names no file
  // names a folder, which no file replaces.
  const std::string name = destination.filename().native();
  if (name.empty() || name == "." || name == "..") return map_backup_io_error(IoError{EISDIR});

  // A photos disk that does not answer is told at once: the gathering of
  // the office's folders, the making of "media" and every photo read would
  // wait on it. Each photo is then read through calls on the photos disk,
  // so a disk that falls quiet part way holds the backup (and the backup
  // lock its caller holds) for kPhotosDiskAnswerTime at most.
  if (const PhotosFolderLook look = bounded_photos_folder_look(prepared.data_dir, fs); look.silent) {
    return photos_disk_silent_error(prepared.data_dir, kBackupNotSaved, "a backup");
  }

  // Every folder of the office's data, gathered once for both checks.
  std::optional<GuardedFolders> guarded;
  if (manual) {
    IoResult<GuardedFolders> gathered = gather_office_folders(fs, prepared.data_dir);
    if (!gathered) return map_backup_io_error(gathered.error());
    guarded = std::move(gathered).value();
    HESTO_TRY(check_manual_destination(fs, prepared.data_dir, *guarded, folder, destination));
  }

  // Part files that manual backups cut off long ago left here go, through
  // the folder held and judged as it then is (in the office's data, only
  // from the backups folder); the media and staging folders are made where
  // missing.
  if (manual) {
    if (IoResult<std::unique_ptr<OpenFolder>> there = fs.open_folder(folder)) {
      IoResult<bool> inside = guarded->holds(**there);
      const bool own_backups = is_folder_at(fs, prepared.data_dir / "backups", **there);
      if (inside && (!*inside || own_backups)) remove_stale_part_files(**there, prepared.started);
    }
  }
  for (const char* sub : {"media", "staging"}) {
    IoStatus made = fs.create_folders(prepared.data_dir / sub);
    if (!made.ok()) return map_backup_io_error(made.error());
  }
  // The attached photos, read in the snapshot the database is copied from.
  HESTO_TRY_ASSIGN(std::vector<MediaRow> rows, read_media_rows(*prepared.source, prepared.data_dir));

  // Which store copies can be referred to without copying.
  std::map<std::string, ManifestFile, std::less<>> store_sums;
  std::vector<bool> reuse(rows.size(), false);
  if (prepared.photo_store) {
    store_sums = recorded_store_sums(fs, folder);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const MediaRow& row = rows[i];
      if (row.file.empty() || row.sha256.empty() || !store_has_media(fs, *prepared.photo_store, row)) continue;
      auto known = store_sums.find(row.id);
      reuse[i] = known != store_sums.end() && known->second.sha256 == row.sha256 && known->second.bytes == row.bytes;
    }
  }

  // Enough room for the archive where it goes and for the database's work
  // copy in the data folder, before anything is written.
  auto length_of = [&](const fs::path& path) -> std::uint64_t {
    auto status = fs.status(path);
    return status.ok() ? status.value().size : 0;
  };
  const std::uint64_t database_bytes =
      add_saturating(length_of(prepared.data_dir / "hesto.sqlite"), length_of(prepared.data_dir / "hesto.sqlite-wal"));
  std::uint64_t w = database_bytes;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (!reuse[i] && !rows[i].file.empty()) w = add_saturating(w, rows[i].bytes);
  }
  const auto data_volume = volume_identity(fs, prepared.data_dir);
  const auto destination_volume = volume_identity(fs, folder);
  const bool other_volume = data_volume && destination_volume && *data_volume != *destination_volume;
  const std::uint64_t need_destination = destination_space_need(w, other_volume);
  const std::uint64_t need_work = add_saturating(database_bytes, kSameVolumeSpareBytes);
  const auto free_destination = free_disk_space(folder, fs);
  const auto free_work = free_disk_space(prepared.data_dir, fs);
  if ((free_destination && *free_destination < need_destination) || (free_work && *free_work < need_work)) {
    write_log_line(LogLevel::WARN, fmt::format("backup skipped: not enough free space (needs about {} bytes)", w));
    return disk_space_low_error();
  }
  // A manual backup too large for one file of a FAT file system (just under
  // 4 GiB, with room for what the estimate leaves out) is refused there.
  if (manual && w >= kFatLimitBytes && is_fat_file_system(filesystem_type_name(fs, folder))) {
    write_log_line(LogLevel::WARN, fmt::format("backup refused: about {} bytes for a FAT file system", w));
    return fat32_limit_error(w);
  }

  // The snapshot copied into a work folder of the data folder, then
  // cleaned of this computer's own backup state.
  const fs::path work = prepared.data_dir / ("backup-work-" + new_record_id());
  {
    IoStatus made = fs.create_folders(work);
    if (!made.ok()) return map_backup_io_error(made.error());
  }
  cleanup.work = work;
  const fs::path work_copy = work / "hesto.sqlite";
  auto copied = copy_database_snapshot(prepared, work_copy);
  prepared.source.reset();  // the snapshot ends here, whatever happened
  if (!copied.ok()) return std::move(copied).error();
  const SnapshotCopy counts = copied.value();
  HESTO_TRY(clean_database_copy(work_copy));

  // The destination's folder, made where missing, held open and judged
  // once more; the part file is made there.
  {
    // A manual backup judges each missing folder in its parent, held open,
    // just before making it there: the path's "..", links and the folders
    // made before may by then lead into the office's data, and a folder
    // made there would stay if the program stopped before the refusal (one
    // named as a backup would be listed as one).
    bool refused = false;
    MayMakeFolder may_make;
    if (manual) {
      may_make = [&](OpenFolder& parent, const fs::path& step) -> IoResult<bool> {
        IoResult<bool> inside = guarded->holds(parent);
        if (!inside) return inside.error();
        refused = *inside && !backups_folder_to_make(is_folder_at(fs, prepared.data_dir, parent), parent.path(),
                                                     step, folder);
        return !refused;
      };
    }
    IoResult<std::shared_ptr<OpenFolder>> opened = make_missing_folders(fs, folder, cleanup.made_folders, may_make);
    if (refused) return backup_destination_error();
    if (!opened.ok()) return map_backup_io_error(opened.error());
    cleanup.folder = std::move(opened).value();
  }
  OpenFolder& held = *cleanup.folder;
  if (manual) HESTO_TRY(check_open_destination(fs, prepared.data_dir, *guarded, held, name));
  auto created = create_part_file(held, destination.stem().native(), kBackupPartSuffix);
  if (!created.ok()) return map_backup_io_error(created.error());
  std::unique_ptr<WritableFile> file = std::move(created.value().file);
  cleanup.part = std::move(created).value();
  FileSink sink(*file);
  ZipWriter writer(sink);
  std::string buffer(kChunk, '\0');

  auto zip_try = [](ZipWriteResult<void>&& step) -> Status {
    if (!step.ok()) return zip_failure_error(step.error());
    return {};
  };

  // The database copy, first entry of the archive.
  std::vector<ManifestFile> files;
  std::vector<std::string> missing;
  HESTO_TRY(zip_try(writer.begin_entry(kDatabaseEntryName, ZipMethod::Deflated)));
  {
    auto source = open_for_reading(fs, work_copy);
    if (!source.ok()) return map_backup_io_error(source.error());
    HESTO_TRY_ASSIGN(ManifestFile database, add_file_to_archive(*source.value(), writer, std::string(kDatabaseEntryName), buffer));
    files.push_back(std::move(database));
  }
  HESTO_TRY(zip_try(writer.finish_entry()));

  // Each photo: in the archive, or in the photo store beside it (a copy
  // already there with the same sum is referred to, not copied again); a
  // photo whose file is gone is counted as missing.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const MediaRow& row = rows[i];
    const std::string entry_name = std::string(kMediaEntryPrefix) + row.id;
    if (row.file.empty()) {
      write_log_line(LogLevel::WARN, "backup: a media row with an invalid id was left out");
      missing.push_back(row.id);
      continue;
    }
    if (!prepared.photo_store) {
      auto source = open_on_photos_disk(fs, row.file);
      if (!source.ok()) {
        if (source.error().kind() == IoErrorKind::NotFound) {
          missing.push_back(row.id);
          continue;
        }
        return photo_io_error(source.error(), prepared.data_dir);
      }
      HESTO_TRY(zip_try(writer.begin_entry(entry_name, ZipMethod::Stored)));
      HESTO_TRY_ASSIGN(ManifestFile media,
                       add_photo_to_archive(*source.value(), writer, entry_name, buffer, prepared.data_dir));
      HESTO_TRY(zip_try(writer.finish_entry()));
      files.push_back(std::move(media));
      continue;
    }
    // Into the photo store, through a part file of its own.
    if (reuse[i]) {
      files.push_back(ManifestFile{entry_name, row.sha256, row.bytes, true});
      continue;
    }
    auto source = open_on_photos_disk(fs, row.file);
    if (!source.ok()) {
      if (source.error().kind() == IoErrorKind::NotFound) {
        missing.push_back(row.id);
        continue;
      }
      return photo_io_error(source.error(), prepared.data_dir);
    }
    if (!cleanup.store) {
      IoResult<std::unique_ptr<OpenFolder>> store = hold_photo_store(held);
      if (!store.ok()) return map_backup_io_error(store.error());
      cleanup.store = std::move(store).value();
    }
    auto store_part = create_part_file(*cleanup.store, row.id, ".part");
    if (!store_part.ok()) return map_backup_io_error(store_part.error());
    cleanup.media_part = store_part.value().name;
    std::unique_ptr<WritableFile> store_file = std::move(store_part.value().file);
    Sha256Stream sha;
    std::uint64_t offset = 0;
    for (;;) {
      IoResult<std::size_t> got = source.value()->read_into(offset, buffer.data(), buffer.size());
      if (!got.ok()) return photo_io_error(got.error(), prepared.data_dir);
      if (got.value() == 0) break;
      const std::string_view chunk(buffer.data(), got.value());
      sha.update(chunk);
      IoStatus written = store_file->append(chunk);
      if (!written.ok()) return map_backup_io_error(written.error());
      offset += got.value();
    }
    IoStatus closed = store_file->close();
    if (!closed.ok()) return map_backup_io_error(closed.error());
    std::string digest = sha.hex_digest();
    if (!row.sha256.empty() && row.sha256 != digest) {
      write_log_line(LogLevel::WARN, fmt::format("media {} on disk does not match its import hash", row.id));
    }
    IoStatus renamed = cleanup.store->replace_file(*cleanup.media_part, row.id);
    if (!renamed.ok()) return map_backup_io_error(renamed.error());
    cleanup.media_part.reset();
    files.push_back(ManifestFile{entry_name, std::move(digest), offset, true});
  }

  // The manifest, last entry, names every file and its sum.
  Manifest manifest;
  manifest.version = 1;
  for (const ManifestFile& f : files) {
    if (f.external) manifest.version = 2;
  }
  manifest.schema_version = manifest_schema_version(counts.user_version);
  manifest.created_at = prepared.created_at;
  manifest.properties = counts.properties;
  manifest.deals = counts.deals;
  manifest.clients = counts.clients;
  manifest.files = std::move(files);
  manifest.missing_media = std::move(missing);
  HESTO_TRY(zip_try(writer.begin_entry(kManifestEntryName, ZipMethod::Deflated)));
  HESTO_TRY(zip_try(writer.write(write_manifest_json(manifest))));
  HESTO_TRY(zip_try(writer.finish_entry()));
  // The archive's central directory, then the part file made durable.
  HESTO_TRY(zip_try(writer.finish()));
  {
    IoStatus synced = file->sync();
    if (!synced.ok()) return map_backup_io_error(synced.error());
    IoStatus closed = file->close();
    if (!closed.ok()) return map_backup_io_error(closed.error());
  }
  // The photo store's copies durable before a backup refers to them.
  if (prepared.photo_store) sync_all_file_systems();
  // The part file moved to the chosen name in one step, then the move made
  // durable.
  {
    IoStatus renamed = held.replace_file(cleanup.part->name, name);
    if (!renamed.ok()) {
      // A link put at the chosen name meanwhile is never replaced.
      if (renamed.error().code == ELOOP) return backup_destination_error();
      return map_backup_io_error(renamed.error());
    }
    cleanup.part.reset();
    cleanup.made_folders.keep();
  }
  sync_folder(held);
  // What the caller is told, the size as written.
  BackupSummary summary;
  summary.file_name = lossy_text(destination.filename());
  summary.path = lossy_text(destination);
  summary.created_at = manifest.created_at;
  summary.properties = manifest.properties;
  summary.deals = manifest.deals;
  summary.clients = manifest.clients;
  summary.media_files = manifest.files.size() - 1;
  summary.missing_media = manifest.missing_media;
  auto written = held.entry_status(name);
  if (!written.ok()) return map_backup_io_error(written.error());
  summary.bytes = written.value().size;
  // The work folder goes with the cleanup.
  return summary;
}

}  // namespace

CoreError database_copy_error() { return core_error("STORAGE_ERROR", "تعذر نسخ قاعدة البيانات. أعد المحاولة."); }

CoreError backup_writer_error() {
  return core_error("STORAGE_ERROR", "تعذر كتابة ملف النسخة الاحتياطية. تأكد من المساحة والصلاحيات ثم أعد المحاولة.");
}

CoreError backup_destination_error() {
  return core_error("VALIDATION_ERROR",
                    "لا يمكن حفظ النسخة الاحتياطية فوق ملف من ملفات البرنامج. اختر مكاناً آخر خارج مجلد بيانات "
                    "HESTO أو اسماً جديداً.");
}

Result<PreparedBackup> prepare_backup_source(const fs::path& data_dir, Clock::WallTime now, std::string_view path,
                                             bool use_photo_store, FileSystem& fs) {
  PreparedBackup prepared;
  prepared.fs = &fs;
  prepared.data_dir = data_dir;
  prepared.use_photo_store = use_photo_store;
  fs::path destination{std::string(path)};
  auto status = fs.status(destination);
  if (status.ok() && status.value().kind == FileKind::Folder) destination /= manual_backup_file_name(now);
  prepared.destination = destination;
  const fs::path folder = destination.has_parent_path() ? destination.parent_path() : fs::path(".");
  if (use_photo_store) prepared.photo_store = folder / "media";
  HESTO_STORE_TRY_ASSIGN(Connection source, Connection::open(sqlite_file_uri(data_dir / "hesto.sqlite", "rw")));
  sqlite3_busy_timeout(source.raw(), 5000);
  HESTO_STORE_TRY(source.execute_batch("BEGIN"));
  HESTO_TRY(query_int(source, "PRAGMA user_version"));
  HESTO_TRY(query_int(source, "SELECT COUNT(*) FROM meta"));
  prepared.source = std::make_unique<Connection>(std::move(source));
  prepared.created_at = rfc3339_millis(now);
  prepared.started = now;
  return prepared;
}

Result<PreparedBackup> begin_backup(Backend& backend, std::string_view path, bool use_photo_store,
                                    FileSystem* file_system) {
  if (backend.restore_failed) return restore_failed_error();
  FileSystem& fs = file_system != nullptr ? *file_system : backend.fs();
  const Clock::WallTime now = backend_now(backend);
  return prepare_backup_source(backend.data_dir, now, path, use_photo_store, fs);
}

Result<BackupSummary> write_backup_archive(PreparedBackup prepared) {
  FileSystem& fs = *prepared.fs;
  Result<BackupSummary> written = [&]() -> Result<BackupSummary> {
    try {
      return write_archive(prepared, fs);
    } catch (const std::bad_alloc&) {
      return backup_writer_error();
    }
  }();
  if (!written.ok()) {
    write_log_line(LogLevel::WARN, fmt::format("backup failed: {}", written.error().code));
    return written;
  }
  const BackupSummary& s = written.value();
  write_log_line(LogLevel::INFO, fmt::format("backup written: {} ({} media, {} missing, {} bytes)", s.file_name,
                                             s.media_files, s.missing_media.size(), s.bytes));
  return written;
}

ReplyValue backup_result_to_json(const BackupSummary& summary) {
  ReplyValue value = ReplyValue::object();
  value["fileName"] = summary.file_name;
  value["path"] = summary.path;
  value["createdAt"] = summary.created_at;
  value["properties"] = summary.properties;
  value["deals"] = summary.deals;
  value["clients"] = summary.clients;
  value["mediaFiles"] = summary.media_files;
  value["bytes"] = summary.bytes;
  value["missingMedia"] = summary.missing_media;
  return value;
}

namespace {
// Whether what `facts` describe was last changed an hour or more before `now`.
bool changed_an_hour_before(const IoResult<FileStatus>& facts, Clock::WallTime now) {
  if (!facts.ok() || !facts->modified || *facts->modified > now) return false;
  return now - *facts->modified >= std::chrono::seconds(3600);
}
}  // namespace

bool is_older_than_an_hour(FileSystem& fs, const fs::path& path, Clock::WallTime now) {
  return changed_an_hour_before(fs.entry_status(path), now);
}

void remove_stale_part_files(OpenFolder& folder, Clock::WallTime now) {
  IoResult<FolderListing> listed = folder.read();
  if (!listed.ok()) return;
  for (const FolderEntry& entry : listed->entries) {
    if (entry.kind != FileKind::Regular || !entry.name.ends_with(kBackupPartSuffix)) continue;
    IoResult<FileStatus> facts = folder.entry_status(entry.name);
    if (facts && facts->kind == FileKind::Regular && changed_an_hour_before(facts, now)) {
      (void)folder.remove_file(entry.name);
    }
  }
}

void remove_stale_part_files(const fs::path& folder, Clock::WallTime now, FileSystem& fs) {
  auto listed = list_folder_items(fs, folder);
  if (!listed.ok()) return;
  for (const FolderItem& entry : listed.value()) {
    if (entry.kind != FileKind::Regular || !lossy_text(entry.name).ends_with(kBackupPartSuffix)) continue;
    if (is_older_than_an_hour(fs, folder / entry.name, now)) (void)fs.remove_file(folder / entry.name);
  }
}

}  // namespace hesto
