#include "startup/startup_open.h"

#include <sqlite3.h>

#include <fmt/format.h>

#include "backup/backup_files.h"
#include "backup/backup_writer.h"
#include "backup/restore_journal.h"
#include "backup/restore_photos.h"
#include "backup/restore_recovery.h"
#include "logging/log.h"
#include "media/media_files.h"
#include "media/media_item.h"
#include "media/media_startup.h"
#include "media/photos_folder.h"
#include "service/command_service.h"
#include "service/operation_log.h"
#include "startup/startup_restore_intent.h"
#include "store/schema.h"
#include "store/storage_error.h"
#include "store/store_open.h"
#include "thumbs/thumbnail_store.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

bool exists(FileSystem& files, const fs::path& path) { return files.status(path).ok(); }

// The database counts as missing when it is absent, or empty with no
// write-ahead log that holds bytes beside it.
bool database_missing(const fs::path& data_dir, FileSystem& files) {
  const fs::path db = data_dir / kDatabaseFileName;
  if (!exists(files, db)) return true;
  if (!is_empty_regular_file(db, files)) return false;
  IoResult<FileStatus> wal = files.status(data_dir / "hesto.sqlite-wal");
  return !wal.ok() || wal->size == 0;
}

// A link at the database's name or at "media" that leads nowhere is data on
// a disk that is not there now (not mounted, unplugged): opening would make a
// new empty office beside it. The log says where the link leads.
bool link_leads_nowhere(const fs::path& data_dir, std::string_view name, FileSystem& files) {
  const fs::path path = data_dir / name;
  IoResult<FileStatus> entry = files.entry_status(path);
  if (!entry.ok() || !entry->link || exists(files, path)) return false;
  write_log_line(LogLevel::ERROR, fmt::format("start-up: {} is a link to {}, which leads nowhere", name,
                                              link_target_text(files, path)));
  return true;
}

// What the program stores in "media": a file, or a link to a photo kept
// elsewhere, under a media id's name. Anything else there (a disk's own
// lost+found where a disk is mounted at "media", a file manager's hidden
// files) is no sign of an office.
bool media_holds_files(const fs::path& data_dir, FileSystem& files) {
  const fs::path folder = media_folder(data_dir);
  IoResult<std::vector<FolderEntry>> entries = files.list_folder(folder);
  if (!entries.ok()) return false;
  for (const FolderEntry& entry : *entries) {
    if (entry.kind == FileKind::Folder || !check_media_id(entry.name).ok()) continue;
    if (entry.kind == FileKind::Regular) return true;
    IoResult<FileStatus> itself = files.entry_status(folder / entry.name);
    if (itself.ok() && (itself->link || itself->kind == FileKind::Regular)) return true;
  }
  return false;
}

// "media" may be a disk of its own that does not answer: it is looked at
// first, and only through the bounded look; a disk mounted there that does
// not answer is a sign of data in itself.
bool folder_held_data(const fs::path& data_dir, FileSystem& files) {
  if (link_leads_nowhere(data_dir, kDatabaseFileName, files)) return true;
  const PhotosFolderLook media = bounded_photos_folder_look(data_dir, files);
  if (media.silent) {
    write_log_line(LogLevel::ERROR, "start-up: a photos disk that does not answer is mounted at media");
    return true;
  }
  if (media.link_leads_nowhere && link_leads_nowhere(data_dir, "media", files)) return true;
  if (exists(files, data_dir / "restore.journal")) return true;
  static constexpr std::string_view kSetAside[] = {"broken-", "restore-old-", "restore-work-"};
  if (has_prefixed_entry(data_dir, kSetAside, files)) return true;
  static constexpr std::string_view kBackups[] = {"auto-", "pre-restore-", "pre-upgrade-"};
  if (has_prefixed_entry(data_dir / "backups", kBackups, files)) return true;
  return media_holds_files(data_dir, files);
}

bool is_disk_full(const CoreError& error) {
  return error.code == "DISK_SPACE_LOW" || error.message == kStorageFullMessage;
}

// Saves "backups/pre-upgrade-v<found>-v4.hestobak" when the database is at
// schema 1 to 3. Only a full disk stops the start-up (the upgrade would need
// room too); any other failure is logged and the data open without the copy.
Status save_before_upgrade(const fs::path& data_dir, Clock::WallTime now, FileSystem& files) {
  const fs::path db = data_dir / kDatabaseFileName;
  if (!exists(files, db)) return {};
  Status saved = [&]() -> Status {
    std::int64_t version = 0;
    {
      SqlResult<Connection> plain = Connection::open(sqlite_file_uri(db, "rw"));
      if (!plain.ok()) return storage_error(std::move(plain).failure());
      Connection connection = std::move(plain).value();
      HESTO_TRY_ASSIGN(version, schema_version(connection));
    }
    if (version < 1 || version >= kSchemaVersion) return {};
    const fs::path backups = data_dir / "backups";
    if (IoStatus made = files.create_folders(backups); !made.ok()) return map_io_error(made.error());
    const fs::path target = backups / pre_upgrade_backup_name(version);
    write_log_line(LogLevel::INFO,
                   fmt::format("schema {} -> {}: saving {} first", version, kSchemaVersion, lossy_text(target)));
    HESTO_TRY_ASSIGN(PreparedBackup prepared, prepare_backup_source(data_dir, now, target.string(), true, files));
    HESTO_TRY(write_backup_archive(std::move(prepared)));
    return {};
  }();
  if (saved.ok()) return {};
  // The photos disk that does not answer: no upgrade without the copy; the
  // start waits for the disk as the photos check would.
  if (saved.error().code == kPhotosFolderAwayCode) return saved;
  if (is_disk_full(saved.error())) {
    write_log_line(LogLevel::ERROR, "start-up: no room to save the data before upgrading it; not upgraded");
    return core_error("STORAGE_ERROR", kStorageFullMessage);
  }
  write_log_line(LogLevel::ERROR,
                 fmt::format("start-up: the data could not be saved before upgrading it: {}", saved.error().code));
  return {};
}

// The quick check, or the full one while the marker exists.
Status check_database(Connection& store, const fs::path& data_dir, FileSystem& files) {
  const fs::path marker = data_dir / kCheckMarkerName;
  const bool full = exists(files, marker);
  SqlResult<Statement> statement = store.prepare(full ? "PRAGMA integrity_check" : "PRAGMA quick_check");
  if (!statement.ok()) return storage_error(std::move(statement).failure());
  if (SqlStatus row = statement->step_row(); !row.ok()) return storage_error(std::move(row).failure());
  SqlResult<std::string> first = statement->column_text(0);
  if (!first.ok()) return storage_error(std::move(first).failure());
  if (*first == "ok") {
    if (full) {
      write_log_line(LogLevel::INFO, "start-up check: the database is whole");
      (void)files.remove_file(marker);
    }
    return {};
  }
  write_log_line(LogLevel::ERROR,
                 fmt::format("start-up check ({}): the database is damaged", full ? "full" : "quick"));
  if (!full) request_database_check(data_dir);
  return core_error("STORAGE_ERROR", kStorageDamagedMessage);
}

}  // namespace

bool is_empty_regular_file(const fs::path& path, FileSystem& files) {
  IoResult<FileStatus> status = files.status(path);
  return status.ok() && status->kind == FileKind::Regular && status->size == 0;
}

bool has_prefixed_entry(const fs::path& folder, std::span<const std::string_view> prefixes, FileSystem& files) {
  IoResult<std::vector<FolderEntry>> entries = files.list_folder(folder);
  if (!entries.ok()) return false;
  // The prefixes are ASCII, so comparing the raw bytes of a name gives the
  // same answer as comparing its text with invalid sequences replaced.
  for (const FolderEntry& entry : *entries) {
    for (std::string_view prefix : prefixes) {
      if (std::string_view(entry.name).starts_with(prefix)) return true;
    }
  }
  return false;
}

bool is_database_emptied_beside_wal(const fs::path& data_dir, FileSystem& files) {
  if (!is_empty_regular_file(data_dir / kDatabaseFileName, files)) return false;
  IoResult<FileStatus> wal = files.status(data_dir / "hesto.sqlite-wal");
  return wal.ok() && wal->size > 0;
}

std::string pre_upgrade_backup_name(std::int64_t found_version) {
  return fmt::format("pre-upgrade-v{}-v{}.hestobak", found_version, kSchemaVersion);
}

std::string restore_recovery_text(const std::optional<RestoreRecovery>& recovery) {
  if (!recovery) return "None";
  return fmt::format("Some({})", restore_outcome_log_name(*recovery));
}

Result<std::unique_ptr<Backend>> startup_open_database(const fs::path& data_dir, const StartupOpenSeams& seams) {
  FileSystem& files = *seams.file_system;
  if (IoStatus made = files.create_folders(data_dir); !made.ok()) return map_io_error(made.error());

  // A start-up restore stopped half-way is put right before anything else
  // looks at the folder (the recovery below removes restore work folders).
  // A companion that cannot go back keeps the database from being opened
  // without its log.
  if (IoStatus settled = settle_startup_restore_intent(data_dir, files); !settled.ok())
    return map_io_error(settled.error());
  std::optional<RestoreRecovery> recovery;
  if (seams.recover) recovery = seams.recover(data_dir, files, seams.clock->wall_now());

  if (is_database_emptied_beside_wal(data_dir, files)) {
    write_log_line(LogLevel::ERROR,
                   "start-up: the database file is empty beside a write-ahead log that holds data; not opening it");
    return core_error("STORAGE_ERROR", kStorageDamagedMessage);
  }
  if (database_missing(data_dir, files) && folder_held_data(data_dir, files)) {
    write_log_line(LogLevel::ERROR,
                   "start-up: the database is missing but the folder held data; not making an empty one");
    return core_error(kDataMissingCode, kDataMissingMessage);
  }

  const Clock::WallTime now = seams.clock->wall_now();
  HESTO_TRY(save_before_upgrade(data_dir, now, files));

  HESTO_TRY_ASSIGN(Connection store, open_store(data_dir / kDatabaseFileName, seams.upgrade_begins));
  // The engine opens a file it may not write read-only without a word (a
  // read-only disk, when the companion files are there): every change would
  // then fail after the sign-in. Refused here, the shell's diagnosis tells
  // the user what to do.
  if (sqlite3_db_readonly(store.raw(), "main") == 1) {
    write_log_line(LogLevel::ERROR, "start-up: the database can only be read; not opening it");
    return storage_error(SqliteFailure{SQLITE_READONLY, "the database was opened read-only"});
  }
  HESTO_TRY(check_database(store, data_dir, files));
  // While the photos disk is away, the office waits for it: nothing is
  // written into "media" and no restore is offered over these sound data.
  HESTO_TRY(check_photos_folder_at_start_up(store, data_dir, files));
  // Now that the photos folder is the office's and answers: a swap of a
  // damaged photo a stop cut short is finished, the photos a start-up
  // restore could not put in place go in, and those a settings restore set
  // aside there go once their restore-old folder has.
  settle_photo_swaps(data_dir, files);
  mend_waiting_photos(data_dir, files);
  remove_restore_photos_aside(data_dir, files);

  auto backend = std::make_unique<Backend>(std::move(store), data_dir, seams.clock, seams.file_system);
  backend->restore_recovery = recovery;
  // The media and staging folders, stale staging files, the removals left by
  // the last run and the uploads never finished.
  HESTO_TRY(open_media_store(*backend));
  sweep_thumbnails(backend->store, backend->media_root, backend->fs());
  if (Result<std::int64_t> pruned = prune_operation_results(*backend); !pruned.ok()) {
    write_log_line(LogLevel::WARN, fmt::format("could not prune old operation results: {}", pruned.error().code));
  }
  Result<std::int64_t> version = schema_version(backend->store);
  write_log_line(LogLevel::INFO, fmt::format("data opened: schema {}, restore recovery {}",
                                             version.ok() ? *version : -1, restore_recovery_text(recovery)));
  return backend;
}

}  // namespace hesto
