/*
 * Offers the automatic backups found in the data folder when start-up has failed, and puts a
 * chosen one in place of the live data. Listing reads each archive's manifest, filters it and
 * sorts the rest newest first. A separate password check looks at the current database, for the
 * failure kinds that call for it. The restore takes an already prepared work folder, moves or
 * copies the live files into a new "broken-" folder, and renames the backup's database into place
 * as its last fallible step. A failure before that rename is undone step by step, and a shared
 * flag tells whether the undo fully worked, which decides what may be deleted.
 */
#include "startup/startup_restore.h"

#include <algorithm>
#include <ctime>

#include <fmt/format.h>

#include "backup/backup_files.h"
#include "backup/backup_list.h"
#include "backup/restore_carry.h"
#include "backup/restore_journal.h"
#include "backup/restore_photos.h"
#include "backup/restore_rules.h"
#include "clock/time_text.h"
#include "deals/entry_stamps.h"
#include "files/atomic_write.h"
#include "logging/log.h"
#include "media/media_files.h"
#include "media/photos_folder.h"
#include "service/secret_hash.h"
#include "startup/startup_open.h"
#include "startup/startup_restore_intent.h"
#include "store/office_record.h"
#include "store/record_id.h"
#include "store/sqlite_connection.h"
#include "store/storage_error.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

// Inclusive limit: a manifest with schema version 5 is offered, one with 6 is not.
constexpr std::int64_t kMaxOfferedSchemaVersion = 5;

}  // namespace

// Judges the manifest alone. The format must match, the version must be 1 or 2, and the file list
// must name the database, since a restore needs one to put in place. Older schema versions pass,
// as only an upper limit is checked.
bool is_offerable_at_start_up(const Manifest& manifest) {
  if (manifest.format != "hesto-backup") return false;
  if (manifest.version != 1 && manifest.version != 2) return false;
  if (manifest.schema_version > kMaxOfferedSchemaVersion) return false;
  return std::any_of(manifest.files.begin(), manifest.files.end(),
                     [](const ManifestFile& file) { return file.path == "hesto.sqlite"; });
}

namespace {

// Formats in UTC whatever the machine's time zone. The buffer holds 63 characters and the
// terminator; strftime returns 0 for a longer result, so the caller would then get an empty
// string.
std::string utc_text(Clock::WallTime time, const char* format) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(time);
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char out[64];
  const std::size_t length = std::strftime(out, sizeof out, format, &parts);
  return std::string(out, length);
}

// One meta value read with the shared statement; none when the row is absent.
SqlResult<std::optional<std::string>> read_meta_value(Connection& connection, std::string_view key) {
  HESTO_SQL_TRY_ASSIGN(Statement statement, connection.prepare("SELECT value FROM meta WHERE key = ?1"));
  HESTO_SQL_TRY(statement.bind_text(1, key));
  HESTO_SQL_TRY_ASSIGN(bool row, statement.step());
  if (!row) return std::optional<std::string>();
  HESTO_SQL_TRY_ASSIGN(std::string value, statement.column_text(0));
  return std::optional<std::string>(std::move(value));
}

// A full disk can show as the raw errno or as the classified kind, so either one counts.
bool is_disk_full(const IoError& error) {
  return error.code == ENOSPC || error.kind() == IoErrorKind::StorageFull;
}

}  // namespace

// The switch has no default label, so compilers that check enum switches can point out a kind
// added later without a name. The return after it covers values outside the enum.
std::string_view startup_failure_kind_name(StartupFailureKind kind) {
  switch (kind) {
    case StartupFailureKind::NewerVersion: return "NewerVersion";
    case StartupFailureKind::Corrupt: return "Corrupt";
    case StartupFailureKind::Busy: return "Busy";
    case StartupFailureKind::ReadOnly: return "ReadOnly";
    case StartupFailureKind::DiskFull: return "DiskFull";
    case StartupFailureKind::Missing: return "Missing";
    case StartupFailureKind::UpgradeFailed: return "UpgradeFailed";
    case StartupFailureKind::Unknown: return "Unknown";
    case StartupFailureKind::PhotosAway: return "PhotosAway";
    case StartupFailureKind::PhotosKnown: return "PhotosKnown";
  }
  return "Unknown";
}

// Never fails as a whole: what cannot be read is counted in unreadable, so the caller can tell "no
// backups" from "backups that could not be read".
StartupOffers list_startup_backup_offers(const fs::path& data_dir, Clock::WallTime now, FileSystem& files) {
  StartupOffers result;
  Result<BackupFolderListing> listing = read_backups_folder(data_dir / "backups", files);
  std::vector<BackupListEntry> entries;
  if (listing.ok()) {
    // Starts from the entries the listing itself left out; archives that fail to open below are
    // added to it.
    result.unreadable = listing->left_out;
    entries = std::move(listing->entries);
  } else {
    write_log_line(LogLevel::WARN,
                   fmt::format("start-up: the backups folder could not be listed: {}", listing.error().code));
    // A folder that cannot be listed counts as one unreadable item, as the number of backups
    // inside is unknown.
    result.unreadable = 1;
  }
  for (const BackupListEntry& entry : entries) {
    // Other names in the folder are passed over without being counted.
    if (!entry.name.starts_with("auto-")) continue;
    const fs::path path = data_dir / "backups" / entry.name;
    BackupReadResult<Manifest> manifest = open_backup_archive(path, files);
    if (!manifest.ok()) {
      // A damaged archive is skipped silently, as it could not be restored anyway. Other read
      // failures are logged and counted, because that backup may still be good.
      if (!manifest.error().damaged) {
        write_log_line(LogLevel::WARN, fmt::format("start-up: backup {} could not be read", entry.name));
        ++result.unreadable;
      }
      continue;
    }
    if (!is_offerable_at_start_up(*manifest)) continue;
    result.offers.push_back(BackupOffer{path, manifest->created_at});
  }
  // Stable, so backups that compare equal keep the order of the listing.
  std::stable_sort(result.offers.begin(), result.offers.end(),
                   [now](const BackupOffer& a, const BackupOffer& b) { return compare_backups(now, a, b); });
  return result;
}

// Orders the best offer first. A date more than 24 hours after now is distrusted and goes last,
// even behind unreadable dates. With now at 10 March 12:00, a backup stamped 11 March 12:00 still
// counts as normal, while one stamped 11 March 12:01 drops to the end. Next come readable dates
// before unreadable ones, then newer before older, and finally the raw text in descending order.
bool compare_backups(Clock::WallTime now, const BackupOffer& a, const BackupOffer& b) {
  const std::optional<StampTime> ta = parse_rfc3339_time(a.created_at);
  const std::optional<StampTime> tb = parse_rfc3339_time(b.created_at);
  const auto ahead = [now](const std::optional<StampTime>& t) { return t && *t - now > std::chrono::seconds(86400); };
  if (ahead(ta) != ahead(tb)) return !ahead(ta);
  if (ta.has_value() != tb.has_value()) return ta.has_value();
  if (ta && tb && *ta != *tb) return *ta > *tb;
  return a.created_at > b.created_at;
}

// Returns the stored password hash, or nothing when no code is to be asked for. The error
// PASSWORD_UNREADABLE means the restore cannot go on.
Result<std::optional<std::string>> read_office_protection(const fs::path& data_dir, StartupFailureKind kind,
                                                          FileSystem& files) {
  // Damaged, missing, busy, read-only, full or not upgraded data ask for no
  // code: the check is made only for these two kinds.
  if (kind != StartupFailureKind::NewerVersion && kind != StartupFailureKind::Unknown) {
    return std::optional<std::string>();
  }
  // When the database cannot be read, a NewerVersion start gets an error, while an Unknown one is
  // logged and goes on without a code. The check after the reads is an error for both kinds.
  const bool strict = kind == StartupFailureKind::NewerVersion;
  const auto unreadable = [&](std::string_view description) -> Result<std::optional<std::string>> {
    write_log_line(LogLevel::WARN, fmt::format("start-up restore: the office code could not be read ({})", description));
    if (strict) return core_error("PASSWORD_UNREADABLE", kPasswordUnreadableMessage);
    return std::optional<std::string>();
  };
  // Must come before the open, because opening an emptied database beside its log would delete
  // that log.
  if (is_database_emptied_beside_wal(data_dir, files)) return unreadable("the database file is empty");
  const fs::path db = data_dir / kDatabaseFileName;
  if (!files.status(db).ok()) return unreadable("the database file is missing");

  std::optional<std::string> profile;
  std::optional<std::string> password;
  {
    // Opened read-only. The inner block closes the connection before the values are judged.
    SqlResult<Connection> opened = Connection::open(sqlite_file_uri(db, "ro"));
    if (!opened.ok()) return unreadable(opened.failure().description);
    Connection connection = std::move(opened).value();
    SqlResult<std::optional<std::string>> read_profile = read_meta_value(connection, "office.profile");
    if (!read_profile.ok()) return unreadable(read_profile.failure().description);
    SqlResult<std::optional<std::string>> read_password = read_meta_value(connection, "office.password");
    if (!read_password.ok()) return unreadable(read_password.failure().description);
    profile = std::move(*read_profile);
    password = std::move(*read_password);
  }
  // An initialized office is expected to have a password row, so its absence is an error. With
  // neither a profile nor a password, the function returns nothing and no code is asked for.
  bool expected = false;
  if (profile) {
    JsonResult<Office> office = deserialize_office(*profile);
    expected = office.ok() && office->initialized;
  }
  if ((password && !is_phc_text(*password)) || (!password && expected)) {
    write_log_line(LogLevel::WARN, "start-up restore: the office code is missing or cannot be read");
    return core_error("PASSWORD_UNREADABLE", kPasswordUnreadableMessage);
  }
  return password;
}

// An empty entry gives PASSWORD_REQUIRED and a wrong one PASSWORD_INVALID, so the caller can tell
// a first prompt from a failed try. The entry is looked at only when a hash was found.
Status check_startup_restore_password(const fs::path& data_dir, StartupFailureKind kind, std::string_view typed,
                                      FileSystem& files) {
  HESTO_TRY_ASSIGN(std::optional<std::string> protection, read_office_protection(data_dir, kind, files));
  if (!protection) return {};
  if (typed.empty()) return core_error("PASSWORD_REQUIRED", kPasswordRequiredMessage);
  if (verify_phc_text(*protection, typed)) return {};
  write_log_line(LogLevel::WARN, "start-up restore: wrong office code or password");
  return core_error("PASSWORD_INVALID", kPasswordInvalidMessage);
}

// Only ever turns sound to false. The undo can therefore run all its steps after a failure and
// read one result at the end.
void log_undo_step(bool& sound, std::string_view step, const std::optional<IoError>& failure) {
  if (!failure) return;
  write_log_line(LogLevel::ERROR, fmt::format("start-up restore undo failed at {}: {}", step, failure->kind_name()));
  sound = false;
}

Result<StartupRestoreDone> startup_restore(const fs::path& data_dir, PreparedRestore prepared,
                                           const BackupOffer& offer, Clock::WallTime now, FileSystem& files,
                                           const PhotoProgress& progress) {
  const fs::path work = prepared.work.value_or(fs::path());
  const fs::path live_db = data_dir / kDatabaseFileName;
  if (Status kept = refuse_restore_over_link(data_dir, kStartupRestoreReplaced, files); !kept.ok()) {
    discard_prepared_restore(prepared, files);
    return kept.error();
  }
  // The backup's photos go into the live "media": never while the photos
  // disk is away, and the restored data take the live folder's mark.
  if (!work.empty()) {
    if (Status here = carry_photos_folder_to_restored(data_dir, work / kDatabaseFileName, files); !here.ok()) {
      discard_prepared_restore(prepared, files);
      return here.error();
    }
  }
  // The time makes the name readable, as in broken-20250309-140507- followed by 8 characters of a
  // fresh id, which keep two restores in the same second apart.
  const fs::path broken =
      data_dir / fmt::format("broken-{}-{}", utc_text(now, "%Y%m%d-%H%M%S"), new_record_id().substr(0, 8));
  const PhotoFolders photo_folders{data_dir, data_dir / "media", work / "media",
                                   data_dir / "media" / (std::string(kPhotosAsidePrefix) + path_file_name_text(broken)), "start-up restore"};
  // Filled in while the photos are placed, then read by both the success report and the undo.
  RestoredPhotos photos;
  fs::path writing_into = data_dir;  // the folder whose disk the step in hand writes on
  // Lists just the companions that were really moved, so the undo leaves the others alone.
  std::vector<std::string> moved_sides;
  bool intent_written = false;

  // The office code, the security settings and the receipt prints of the
  // current data, when they can still be read (an emptied database beside its
  // log is never opened: that would delete the log).
  if (!work.empty() && !is_database_emptied_beside_wal(data_dir, files)) {
    SqlResult<Connection> current = Connection::open(sqlite_file_uri(live_db, "ro"));
    if (current.ok()) {
      const fs::path restored = work / kDatabaseFileName;
      // The carried rows go into the work copy, not the live database. A failure is only logged,
      // since unreadable current data must not block the restore.
      if (Status carried = carry_security_meta(*current, restored); !carried.ok()) {
        write_log_line(LogLevel::WARN,
                       fmt::format("start-up restore: security meta not carried over ({})", carried.error().code));
      }
      if (Status carried = carry_receipt_prints(*current, restored); !carried.ok()) {
        write_log_line(LogLevel::WARN,
                       fmt::format("start-up restore: receipt prints not carried over ({})", carried.error().code));
      }
    }
  }

  // What the restored data record of each photo, to tell a damaged live
  // photo from a whole one.
  std::map<std::string, PhotoRecord, std::less<>> photo_records;
  if (!work.empty()) photo_records = read_photo_records(work / kDatabaseFileName, photo_folders.log_name);
  // Where the copies of the photos that wait are kept: in the broken folder,
  // which nothing removes, before the database goes in place (from then on
  // the next start takes the restore for done and removes the work folder).
  const fs::path waiting_copies = broken / kWaitingPhotosFolderName;
  bool copies_moved = false;
  bool copies_kept = true;

  const auto place = [&]() -> IoStatus {
    if (IoStatus made = files.create_folders(broken); !made.ok()) return made;
    // Recorded before any file moves: a stop from here on is settled at the
    // next start (the companions go back unless the backup is in place).
    if (IoStatus recorded = write_startup_restore_intent(data_dir, broken, work, files); !recorded.ok())
      return recorded;
    intent_written = true;
    // The photos never hold the database back: those that cannot be put in
    // place wait, their copies kept in the broken folder.
    if (IoStatus made = files.create_folders(photo_folders.live); !made.ok()) {
      write_log_line(LogLevel::WARN, fmt::format("start-up restore: the photos folder could not be made ({})",
                                                 made.error().describe()));
    }
    place_restored_photos(photo_folders, photo_records, prepared.manifest, files, progress, photos);
    // SQLite could apply an old log left beside the new database to it, so the companions must
    // leave before the swap.
    for (std::string_view suffix : {"-wal", "-shm"}) {
      const std::string name = std::string(kDatabaseFileName) + std::string(suffix);
      if (!files.status(data_dir / name).ok()) continue;
      if (IoStatus moved = files.rename(data_dir / name, broken / name); !moved.ok()) return moved;
      moved_sides.push_back(name);
    }
    // Copied rather than moved: the live database stays in place until the final rename, so the
    // undo has no database to bring back.
    if (files.status(live_db).ok()) {
      if (IoStatus copied = copy_file_flushed(files, live_db, broken / kDatabaseFileName); !copied.ok()) return copied;
    }
    if (!photos.waiting.empty()) {
      copies_kept = keep_waiting_photos(photo_folders.work, waiting_copies, photos.waiting, files);
      // Set even when keeping the copies failed, so the undo also returns those that were moved
      // before the failure.
      copies_moved = true;
    }
    if (!copies_kept) {
      // The work folder then holds the only whole copies: marked held, the
      // next start's recovery neither removes it nor takes its photos for
      // an interrupted restore's.
      if (IoStatus held = write_file_atomically(work / kRestoreHeldMarker, "held", files); !held.ok()) {
        write_log_line(LogLevel::WARN, fmt::format("start-up restore: {} could not be marked as kept ({})",
                                                   lossy_text(work), held.error().describe()));
      }
    }
    // The copy, the kept photos and the moved companions must be on disk
    // before the live database is replaced.
    sync_folder(broken, files);
    sync_folder(data_dir, files);
    // The point of no return. Nothing after it reports a failure, so a failed place() means the
    // live database was not replaced. Any new step that can fail belongs above this line.
    if (IoStatus placed = files.rename(work / kDatabaseFileName, live_db); !placed.ok()) return placed;
    sync_folder(data_dir, files);
    return {};
  };

  const IoStatus placed = place();
  if (placed.ok()) {
    // A work folder that still holds copies of photos that wait stays.
    if (!copies_kept) prepared.work.reset();
    discard_prepared_restore(prepared, files);
    // Cleared only once the database is in place; until then the record lets the next start settle
    // an interrupted restore.
    clear_startup_restore_intent(data_dir, files);
    if (!photos.waiting.empty()) {
      write_log_line(LogLevel::WARN,
                     fmt::format("start-up restore: {} photo(s) wait; their copies are {} {}", photos.waiting.size(),
                                 copies_kept ? "kept in" : "left in", lossy_text(copies_kept ? waiting_copies : work)));
    }
    if (photos.checked > 0) {
      write_log_line(photos.replaced.empty() ? LogLevel::INFO : LogLevel::WARN,
                     fmt::format("start-up restore: {} photo(s) checked, {} damaged replaced from the backup",
                                 photos.checked, photos.replaced.size()));
    }
    write_log_line(LogLevel::WARN, fmt::format("start-up restore: {} put in place; the previous database is kept aside",
                                               lossy_text(offer.path)));
    StartupRestoreDone done;
    done.offer = offer;
    done.broken = broken;
    done.waiting = std::move(photos.waiting);
    // Left unset when the copies stayed in the work folder, as the broken folder then does not
    // hold them all.
    if (copies_kept) done.waiting_copies = waiting_copies;
    done.disk_left = photos.disk_left;
    return done;
  }
  write_log_line(LogLevel::ERROR,
                 fmt::format("start-up restore: the backup could not be put in place: {}", map_io_error(placed.error()).code));
  const bool disk_full = is_disk_full(placed.error());
  if (disk_full) {
    write_log_line(LogLevel::WARN,
                   fmt::format("start-up restore: no space left on the disk of {}", lossy_text(writing_into)));
  }

  bool sound = true;
  // A failed move does not stop the loop, so as many files as possible get back.
  for (const std::string& name : moved_sides) {
    IoStatus back = files.rename(broken / name, data_dir / name);
    log_undo_step(sound, "side file", back.ok() ? std::nullopt : std::optional<IoError>(back.error()));
  }
  // Photos go back to the work folder first, then the live media folder is restored.
  if (copies_moved) {
    return_kept_photos(waiting_copies, photo_folders.work, photos.waiting, files,
                       [&sound](const std::optional<IoError>& failure) { log_undo_step(sound, "photo", failure); });
  }
  take_back_restored_photos(photo_folders, photos, files, [&sound](const std::optional<IoError>& failure) {
    log_undo_step(sound, "photo", failure);
  });
  // The work folder stays either way: it still holds the backup's database.
  prepared.work.reset();
  discard_prepared_restore(prepared, files);
  // The broken folder is removed only after a full undo; otherwise it may hold the only copy of a
  // live file. The intent record then stays as well, for the next start.
  if (sound) {
    (void)files.remove_tree(broken);
    if (intent_written) clear_startup_restore_intent(data_dir, files);
    if (disk_full)
      return core_error_owned("DISK_SPACE_LOW", fmt::format(kRestoreDiskFullMessage, lossy_text(writing_into)));
    return core_error("RESTORE_NOT_PLACED", kRestoreNotPlacedMessage);
  }
  // Used even when the disk was full: the user first needs the names of the two folders that must
  // not be deleted.
  return core_error_owned(
      "RESTORE_NOT_PLACED",
      fmt::format("تعذر وضع النسخة الاحتياطية مكان البيانات وتعذرت إعادة بعض الملفات إلى مكانها. ملفاتك محفوظة في "
                  "المجلدين: {} و {} . لا تحذفهما وراجع الدعم.",
                  lossy_text(broken), lossy_text(work)));
}

// Rewrites a full-disk error so that its message names the data folder, and returns others
// unchanged. A STORAGE_ERROR is recognized by its exact message text, so it must keep matching
// kStorageFullMessage.
CoreError name_full_disk(CoreError error, const fs::path& data_dir) {
  if (error.code != "DISK_SPACE_LOW" && !(error.code == "STORAGE_ERROR" && error.message == kStorageFullMessage))
    return error;
  return core_error_owned("DISK_SPACE_LOW", fmt::format(kRestoreDiskFullMessage, lossy_text(data_dir)));
}

// Adds the office's offset for that moment and then formats as UTC, which gives local time without
// the machine's zone. With an offset of three hours, 2025-01-05T22:30:00Z becomes "2025-01-06
// 01:30". Text that does not parse is returned as it is.
std::string office_time_text(std::string_view text) {
  const std::optional<StampTime> time = parse_rfc3339_time(text);
  if (!time) return std::string(text);
  const auto local = std::chrono::time_point_cast<std::chrono::seconds>(*time) + office_utc_offset(*time);
  return utc_text(local, "%Y-%m-%d %H:%M");
}

}  // namespace hesto
