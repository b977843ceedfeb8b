#include "backup/restore_apply.h"

#include <fmt/format.h>

#include <set>

#include "backup/backup_files.h"
#include "backup/backup_list.h"
#include "backup/backup_operations.h"
#include "backup/backup_pruning.h"
#include "backup/backup_rules.h"
#include "backup/restore_carry.h"
#include "backup/restore_photos.h"
#include "backup/restore_rules.h"
#include "files/atomic_write.h"
#include "files/folders.h"
#include "logging/log.h"
#include "media/media_files.h"
#include "media/photos_folder.h"
#include "service/backend.h"
#include "service/dispatcher.h"
#include "service/session_state.h"
#include "store/record_id.h"
#include "store/request_field.h"

namespace hesto {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSideSuffixes[] = {"-wal", "-shm"};
constexpr std::size_t kCopyChunk = 1048576;
// What the swap replaces in the data folder. The database is refused while
// it is a link or a mount point: its rename would replace the link and leave
// the office's data behind on the other disk. "media" held so (a disk of the
// photos' own) is never moved: the backup's photos are put into it.
constexpr std::string_view kReplacedNames[] = {kDatabaseName};
constexpr std::string_view kMediaNames[] = {"media"};

std::string side_name(std::string_view suffix) { return std::string(kDatabaseName) + std::string(suffix); }

bool exists(FileSystem& files, const fs::path& path) { return static_cast<bool>(files.status(path)); }

// A full copy of a file, flushed, its folder flushed.
IoStatus copy_file_durably(FileSystem& files, const fs::path& from, const fs::path& to) {
  auto source = files.open_read(from);
  if (!source) return source.error();
  auto created = create_fresh_file(to, files);
  if (!created) return created.error();
  std::unique_ptr<WritableFile> target = std::move(created).value();
  std::uint64_t offset = 0;
  for (;;) {
    auto chunk = (*source)->read_at(offset, kCopyChunk);
    if (!chunk) return chunk.error();
    if (chunk->empty()) break;
    if (IoStatus written = target->append(*chunk); !written) return written;
    offset += chunk->size();
  }
  if (IoStatus synced = target->sync(); !synced) return synced;
  if (IoStatus closed = target->close(); !closed) return closed;
  return files.flush_folder(to.parent_path());
}

// Creates (or truncates) a marker file with `text`, flushed, its folder too.
IoStatus write_marker(FileSystem& files, const fs::path& path, std::string_view text) {
  auto created = create_fresh_file(path, files);
  if (!created) return created.error();
  std::unique_ptr<WritableFile> file = std::move(created).value();
  if (IoStatus written = file->append(text); !written) return written;
  if (IoStatus synced = file->sync(); !synced) return synced;
  if (IoStatus closed = file->close(); !closed) return closed;
  return files.flush_folder(path.parent_path());
}

BackupSummary restore_summary(const PreparedRestore& prepared, std::uint64_t bytes) {
  const Manifest& manifest = prepared.manifest;
  BackupSummary summary;
  summary.file_name = path_file_name_text(prepared.source);
  summary.path = lossy_text(prepared.source);
  summary.created_at = manifest.created_at;
  summary.properties = manifest.properties;
  summary.deals = manifest.deals;
  summary.clients = manifest.clients;
  const std::set<std::string> missing(manifest.missing_media.begin(), manifest.missing_media.end());
  for (const ManifestFile& file : manifest.files) {
    if (file.path.rfind(kMediaEntryPrefix, 0) != 0) continue;
    if (!missing.contains(file.path.substr(kMediaEntryPrefix.size()))) ++summary.media_files;
  }
  summary.bytes = bytes;
  summary.missing_media = manifest.missing_media;
  return summary;
}

// What the swap has done so far, for the rollback.
struct SwapState {
  bool photos_in_place = false;           // "media" is a disk of its own and is never moved
  std::vector<std::string> moved_sides;  // companion files moved aside, in order
  bool media_aside = false;               // the current media are in the restore-old folder
  bool database_in_place = false;         // the restored database is in the data folder
  bool media_in_place = false;            // the restored media are in the data folder
};

Status swap_in(Backend& backend, const fs::path& old, const fs::path& work, SwapState& state) {
  FileSystem& files = backend.fs();
  const fs::path& data = backend.data_dir;
  // Each move is noted as soon as the rename is done, before its folders are
  // flushed, so a failed flush still rolls the move back.
  auto move = [&](const fs::path& from, const fs::path& to, auto&& done) -> Status {
    if (IoStatus moved = rename_folder(from, to, files); !moved) return map_io_error(moved.error());
    done();
    if (IoStatus flushed = files.flush_folder(to.parent_path()); !flushed) return map_io_error(flushed.error());
    if (IoStatus flushed = files.flush_folder(from.parent_path()); !flushed) return map_io_error(flushed.error());
    return {};
  };
  HESTO_TRY(open_memory_store(backend));
  for (std::string_view suffix : kSideSuffixes) {
    const std::string name = side_name(suffix);
    if (!exists(files, data / name)) continue;
    HESTO_TRY(move(data / name, old / name, [&] { state.moved_sides.push_back(name); }));
  }
  if (IoStatus copied = copy_file_durably(files, data / kDatabaseName, old / kDatabaseName); !copied) {
    return map_io_error(copied.error());
  }
  if (!state.photos_in_place) {
    HESTO_TRY(move(data / "media", old / "media", [&] { state.media_aside = true; }));
  }
  HESTO_TRY(move(work / kDatabaseName, data / kDatabaseName, [&] { state.database_in_place = true; }));
  if (!state.photos_in_place) {
    HESTO_TRY(move(work / "media", data / "media", [&] { state.media_in_place = true; }));
  }
  return reopen_store(backend);
}

// The rollback's steps; answers whether it was sound.
bool roll_back(Backend& backend, const fs::path& old, const fs::path& work, const SwapState& state) {
  FileSystem& files = backend.fs();
  const fs::path& data = backend.data_dir;
  bool sound = open_memory_store(backend).ok();
  bool removal_failed = false;
  if (state.database_in_place) {
    for (std::string_view suffix : kSideSuffixes) {
      IoStatus removed = files.remove_file(data / side_name(suffix));
      if (!removed && removed.error().kind() != IoErrorKind::NotFound) {
        log_rollback_failure(sound, "remove restored database", &removed.error());
        removal_failed = true;
      }
    }
    if (!removal_failed) {
      IoStatus back = durable_rename(files, old / kDatabaseName, data / kDatabaseName);
      if (!back) log_rollback_failure(sound, "return database", &back.error());
    }
  }
  if (!removal_failed) {
    for (const std::string& name : state.moved_sides) {
      IoStatus back = durable_rename(files, old / name, data / name);
      if (!back) log_rollback_failure(sound, "return database", &back.error());
    }
  }
  bool set_aside_failed = false;
  if (state.media_in_place) {
    IoStatus aside = durable_rename(files, data / "media", work / "media-rejected");
    if (!aside) {
      log_rollback_failure(sound, "set aside restored media", &aside.error());
      set_aside_failed = true;
    }
  }
  if (state.media_aside && !set_aside_failed) {
    IoStatus back = durable_rename(files, old / "media", data / "media");
    if (!back) log_rollback_failure(sound, "return media", &back.error());
  }
  if (sound) {
    if (Status reopened = reopen_store(backend); !reopened.ok()) {
      write_log_line(LogLevel::ERROR,
                     fmt::format("restore rollback could not reopen the database: {}", reopened.error().code));
      sound = false;
    }
  }
  return sound;
}

CoreError rollback_failed_error(const fs::path& old, const fs::path& pre_restore) {
  return core_error_owned(
      "RESTORE_ROLLBACK_FAILED",
      fmt::format("تعذر إكمال الاسترجاع وتعذرت إعادة بياناتك السابقة تلقائياً. بياناتك السابقة محفوظة كما هي في "
                  "المجلد: {} ونسخة احتياطية منها في: {} . لا تحذفهما؛ أغلق البرنامج وراجع الدعم.",
                  lossy_text(old), lossy_text(pre_restore)));
}

CoreError hold_restore(Backend& backend, const fs::path& old, Journal journal, const fs::path& pre_restore) {
  FileSystem& files = backend.fs();
  if (IoStatus marked = write_marker(files, old / kRestoreHeldMarker, "held"); !marked) {
    write_log_line(LogLevel::ERROR,
                   fmt::format("restore-old folder not marked as held: {}", marked.error().kind_name()));
  }
  journal.hold = true;
  journal.settled.reset();
  if (Status written = write_restore_journal(backend.data_dir, journal, files); !written.ok()) {
    write_log_line(LogLevel::ERROR, fmt::format("restore journal not marked as held: {}", written.error().code));
  }
  write_log_line(LogLevel::ERROR, "restore rollback failed; folders kept for support");
  return rollback_failed_error(old, pre_restore);
}

void remove_restore_leftovers(FileSystem& files, const fs::path& data, const fs::path& old, const fs::path& work) {
  (void)files.remove_tree(work);
  (void)files.remove_tree(old);
  (void)files.remove_file(data / kRestoreJournalName);
  (void)files.flush_folder(data);
}

// The photos step of a restore whose "media" is a disk of its own: the
// aside folder inside "media" is named after the restore-old folder, so the
// start-up recovery removes it with that folder.
PhotoFolders photos_aside_folders(const fs::path& data, const fs::path& old, const fs::path& work) {
  return PhotoFolders{data, data / "media", work / "media",
                      data / "media" / (std::string(kPhotosAsidePrefix) + path_file_name_text(old)), "restore"};
}

// The refusal of a restore whose photos did not all go onto the photos
// disk, said of that disk as the start-up restore's box says it: gone, full,
// read-only, or closed to this user; any other failure as map_io_error.
CoreError photos_step_error(const fs::path& data_dir, const RestoredPhotos& photos) {
  const std::string folder = photos_folder_text(data_dir);
  switch (photos_disk_trouble(photos.waiting, photos.disk_left)) {
    case PhotosDiskTrouble::Left: return photos_folder_away_error(data_dir);
    case PhotosDiskTrouble::Full:
      return core_error_owned("DISK_SPACE_LOW",
                              fmt::format("امتلأ قرص الصور {} فلم تتم الاستعادة، ولم يتغير شيء في بياناتك. حرر مساحة "
                                          "على قرص الصور ثم أعد المحاولة.",
                                          folder));
    case PhotosDiskTrouble::ReadOnly:
      return core_error_owned("STORAGE_ERROR",
                              fmt::format("قرص الصور {} للقراءة فقط الآن، فلم تتم الاستعادة، ولم يتغير شيء في "
                                          "بياناتك. قد يحدث هذا بعد خطأ في القرص: افصله وصِله من جديد أو أعد تشغيل "
                                          "الجهاز، ثم أعد المحاولة.",
                                          folder));
    case PhotosDiskTrouble::Denied:
      return core_error_owned("STORAGE_ERROR",
                              fmt::format("لا يسمح مجلد الصور {} لهذا المستخدم بالكتابة فيه، فلم تتم الاستعادة، ولم "
                                          "يتغير شيء في بياناتك. امنح المستخدم إذن الكتابة في مجلد الصور ثم أعد "
                                          "المحاولة.",
                                          folder));
    case PhotosDiskTrouble::Other: break;
  }
  const int error = photos.waiting.front().error;
  return photos_disk_error(IoError{error != 0 ? error : EIO}, data_dir);
}

// Puts the backup's photos into the live "media" (place_restored_photos),
// judged by the restored database's records. The database waits for every
// photo: one that cannot be put in place fails the restore (photos_step_error).
Status put_photos_in_place(Backend& backend, const PhotoFolders& folders, const Manifest& manifest,
                           RestoredPhotos& photos) {
  const std::map<std::string, PhotoRecord, std::less<>> records =
      read_photo_records(folders.work.parent_path() / kDatabaseName, folders.log_name);
  place_restored_photos(folders, records, manifest, backend.fs(), {}, photos);
  if (photos.waiting.empty()) return {};
  write_log_line(LogLevel::ERROR, fmt::format("restore: {} photo(s) could not be put into the photos folder",
                                              photos.waiting.size()));
  return photos_step_error(backend.data_dir, photos);
}

// "pre-restore-<stamp>.hestobak" in `backups`, or, where a file already lies
// at that name (two restores in one second), the same with "-2", "-3", ...
// before the extension: a backup never takes another's name. Requires: the
// backup lock is held, so no other backup is named meanwhile.
fs::path fresh_pre_restore_path(FileSystem& files, const fs::path& backups, const std::string& stamp) {
  const std::string stem = "pre-restore-" + stamp;
  fs::path path = backups / (stem + ".hestobak");
  for (int n = 2; files.entry_status(path).ok(); ++n) path = backups / fmt::format("{}-{}.hestobak", stem, n);
  return path;
}

// A restore undone before or during the swap: the photos it added to the
// live "media" go back to the work folder (a failure leaves a photo no
// database records: WARN). The damaged photos it replaced stay whole, their
// damaged entries in the aside folder until the next start.
void take_back_added_photos(const PhotoFolders& folders, const RestoredPhotos& photos, FileSystem& files) {
  RestoredPhotos added;
  added.added = photos.added;
  take_back_restored_photos(folders, added, files, [](const std::optional<IoError>& failure) {
    if (failure) {
      write_log_line(LogLevel::WARN,
                     fmt::format("restore: a photo it added stays in the photos folder: {}", failure->kind_name()));
    }
  });
}

// After the restored database is in place: the live photos it does not
// record (those of the replaced data) go into the aside folder, one rename
// each on the photos disk; the pre-restore backup holds them too. A photo
// that cannot be moved stays where it is (WARN), and so does every photo
// where the restored records cannot be read.
void set_dropped_photos_aside(Backend& backend, const PhotoFolders& folders) {
  FileSystem& files = backend.fs();
  const auto records = try_read_photo_records(folders.data / kDatabaseName);
  if (!records) {
    write_log_line(LogLevel::WARN, "restore: the restored photos' records could not be read; the photos folder "
                                   "stays as it is");
    return;
  }
  IoResult<std::vector<FolderEntry>> live = files.list_folder(folders.live);
  if (!live.ok()) return;
  std::size_t moved = 0;
  bool aside_made = files.status(folders.aside).ok();
  for (const FolderEntry& entry : *live) {
    if (!is_backup_file_path(std::string(kMediaEntryPrefix) + entry.name) || records->contains(entry.name)) continue;
    IoResult<FileStatus> facts = files.entry_status(folders.live / entry.name);
    if (!facts.ok() || facts->link || facts->kind != FileKind::Regular) continue;
    IoStatus done = aside_made ? IoStatus{} : files.create_folders(folders.aside);
    if (done.ok()) aside_made = true;
    if (done.ok()) done = files.rename(folders.live / entry.name, folders.aside / entry.name);
    if (!done.ok()) {
      write_log_line(LogLevel::WARN, fmt::format("restore: photo {} of the replaced data stays in the photos folder: {}",
                                                 entry.name, done.error().kind_name()));
      continue;
    }
    ++moved;
  }
  if (moved > 0) {
    sync_folder(folders.aside, files);
    sync_folder(folders.live, files);
    write_log_line(LogLevel::INFO, fmt::format("restore: {} photo(s) of the replaced data kept in {} until the next "
                                               "start",
                                               moved, lossy_text(folders.aside)));
  }
}

}  // namespace

void log_rollback_failure(bool& sound, std::string_view step, const IoError* error) {
  if (error == nullptr) return;
  write_log_line(LogLevel::ERROR, fmt::format("restore rollback failed at {}: {}", step, error->kind_name()));
  sound = false;
}

RestoreFinisher::RestoreFinisher(fs::path data_dir, fs::path old_dir, fs::path work_dir, Journal journal,
                                 FileSystem& fs)
    : data_dir_(std::move(data_dir)),
      old_dir_(std::move(old_dir)),
      work_dir_(std::move(work_dir)),
      journal_(std::move(journal)),
      fs_(&fs) {}

RestoreFinisher::RestoreFinisher(RestoreFinisher&& other) noexcept
    : data_dir_(std::move(other.data_dir_)),
      old_dir_(std::move(other.old_dir_)),
      work_dir_(std::move(other.work_dir_)),
      journal_(std::move(other.journal_)),
      fs_(other.fs_),
      pending_(other.pending_) {
  other.pending_ = false;
}

RestoreFinisher::~RestoreFinisher() { finish_restore(*this); }

void finish_restore(RestoreFinisher& finisher) {
  if (!finisher.pending_) return;
  finisher.pending_ = false;
  FileSystem& files = *finisher.fs_;
  Journal journal = finisher.journal_;
  journal.hold = false;
  journal.settled = RestoreOutcome::Completed;
  if (Status written = write_restore_journal(finisher.data_dir_, journal, files); !written.ok()) {
    write_log_line(LogLevel::WARN,
                   fmt::format("restore outcome not recorded before clean-up: {}", written.error().code));
  }
  if (IoStatus marked = write_marker(files, finisher.old_dir_ / kRestoreFinishedMarker, "finished"); !marked) {
    write_log_line(LogLevel::WARN,
                   fmt::format("restore-old folder not marked as finished: {}", marked.error().kind_name()));
  }
  (void)files.remove_tree(finisher.work_dir_);
  (void)files.remove_file(finisher.data_dir_ / kRestoreJournalName);
  (void)files.flush_folder(finisher.data_dir_);
  prune_pre_restore_backups(finisher.backups_dir(), files);
  clean_photo_store(finisher.backups_dir(), files);
}

Result<AppliedRestore> apply_restore(Backend& backend, PreparedRestore prepared) {
  FileSystem& files = backend.fs();
  const fs::path data = backend.data_dir;
  auto discard = [&](CoreError error) -> Result<AppliedRestore> {
    discard_prepared_restore(prepared, files);
    return error;
  };
  if (Status kept = refuse_restore_over_link(data, kReplacedNames, files); !kept.ok()) return discard(kept.error());
  if (Status here = check_photos_folder_for_restore(backend); !here.ok()) return discard(here.error());
  const bool photos_in_place = restore_held_name(data, kMediaNames, files) != HeldName::Free;
  // 1
  auto size = files.status(prepared.source);
  if (!size) return discard(map_io_error(size.error()));
  BackupSummary summary = restore_summary(prepared, size->size);
  // 2
  const fs::path backups = data / "backups";
  if (IoStatus made = files.create_folders(backups); !made) return discard(map_io_error(made.error()));
  // 3
  const fs::path pre_restore = fresh_pre_restore_path(files, backups, utc_backup_stamp(backend_now(backend)));
  {
    auto begun = begin_backup(backend, pre_restore.native(), /*use_photo_store=*/true);
    if (!begun.ok()) return discard(std::move(begun).error());
    auto written = write_backup_archive(std::move(begun).value());
    if (!written.ok()) return discard(std::move(written).error());
  }
  // 4
  auto status_values = read_backup_status(backend.store);
  if (!status_values.ok()) return discard(std::move(status_values).error());
  // 5
  const fs::path old = data / (std::string(kRestoreOldPrefix) + new_record_id());
  if (IoStatus made = files.create_folder(old, 0700); !made) return discard(map_io_error(made.error()));
  // 6
  const fs::path work = *prepared.work;
  prepared.work.reset();
  Journal journal{path_file_name_text(old), path_file_name_text(work), false, false, std::nullopt, photos_in_place};
  // 7 and 8; the restored database and its folder are made durable before
  // the journal points at them.
  const fs::path restored = work / kDatabaseName;
  Status ready = [&]() -> Status {
    HESTO_TRY(carry_backup_status(restored, status_values.value()));
    HESTO_TRY(carry_security_meta(backend.store, restored));
    HESTO_TRY(carry_receipt_prints(backend.store, restored));
    HESTO_TRY(carry_rules_to_restored(backend.store, restored));
    HESTO_TRY(carry_photos_folder_mark(backend.store, work / "media", restored, files));
    if (IoStatus synced = files.sync_file(restored); !synced) return map_io_error(synced.error());
    if (IoStatus flushed = files.flush_folder(work); !flushed) return map_io_error(flushed.error());
    if (IoStatus flushed = files.flush_folder(data); !flushed) return map_io_error(flushed.error());
    return write_restore_journal(data, journal, files);
  }();
  if (!ready.ok()) {
    remove_restore_leftovers(files, data, old, work);
    return ready.error();
  }

  SwapState state;
  state.photos_in_place = photos_in_place;
  const PhotoFolders photo_folders = photos_aside_folders(data, old, work);
  RestoredPhotos photos;
  if (photos_in_place) {
    write_log_line(LogLevel::INFO, "restore: the photos folder is a disk of its own; the backup's photos go into it");
    if (Status put = put_photos_in_place(backend, photo_folders, prepared.manifest, photos); !put.ok()) {
      take_back_added_photos(photo_folders, photos, files);
      remove_restore_leftovers(files, data, old, work);
      return put.error();
    }
  }
  Status swapped = swap_in(backend, old, work, state);
  if (swapped.ok()) {
    if (photos_in_place) set_dropped_photos_aside(backend, photo_folders);
    write_log_line(LogLevel::INFO, fmt::format("restore done: {} properties, {} media, {} missing",
                                               prepared.manifest.properties, summary.media_files,
                                               summary.missing_media.size()));
    return AppliedRestore{std::move(summary), RestoreFinisher(data, old, work, journal, files)};
  }
  const CoreError broke = swapped.error();
  write_log_line(LogLevel::ERROR, fmt::format("restore failed during the swap: {}; rolling back", broke.code));
  // A rollback that cannot be recorded is not started: the start-up
  // recovery settles a swap stopped at any step, but would take a half-done
  // rollback it does not know about for a finished restore. The folders stay
  // unmarked for that recovery, and the data stay unavailable until then.
  journal.rollback = true;
  if (Status recorded = write_restore_journal(data, journal, files); !recorded.ok()) {
    write_log_line(LogLevel::ERROR, fmt::format("restore rollback not recorded: {}", recorded.error().code));
    if (!backend.restore_failed) (void)open_memory_store(backend);
    backend.restore_failed = true;
    return rollback_failed_error(old, pre_restore);
  }
  if (photos_in_place) take_back_added_photos(photo_folders, photos, files);
  if (!roll_back(backend, old, work, state)) return hold_restore(backend, old, journal, pre_restore);
  journal.settled = RestoreOutcome::RolledBack;
  if (Status written = write_restore_journal(data, journal, files); !written.ok()) {
    write_log_line(LogLevel::WARN,
                   fmt::format("restore outcome not recorded before clean-up: {}", written.error().code));
  }
  remove_restore_leftovers(files, data, old, work);
  return broke;
}

Result<ReplyValue> run_backup_restore(BackendAccess& access, const JsonValue& payload) {
  auto backup_lock = lock_backup_operations();
  struct Request {
    std::string path;
    fs::path data_dir;
    FileSystem* files = nullptr;
  };
  auto request = under_backend<Request>(access, [&](Backend& backend) -> Result<Request> {
    if (backend.restore_failed) return restore_failed_error();
    HESTO_TRY(require_session_access(backend, kScopeBackup, true));
    HESTO_TRY_ASSIGN(std::string path, payload_string_field(payload, "path"));
    // Said before the backup is unpacked; apply_restore looks again.
    HESTO_TRY(refuse_restore_over_link(backend.data_dir, kReplacedNames, backend.fs()));
    HESTO_TRY(check_photos_folder_for_restore(backend));
    return Request{std::move(path), backend.data_dir, &backend.fs()};
  });
  if (!request.ok()) return std::move(request).error();
  // The office goes on working while the backup is checked and unpacked.
  Result<PreparedRestore> prepared =
      prepare_restore(request.value().data_dir, fs::path(request.value().path), *request.value().files);
  if (!prepared.ok()) {
    access.with_backend([](Backend& backend) { backend.session.open_scopes.erase(std::string(kScopeBackup)); });
    return std::move(prepared).error();
  }
  std::optional<RestoreFinisher> finisher;
  Result<ReplyValue> answer = under_backend<ReplyValue>(access, [&](Backend& backend) -> Result<ReplyValue> {
    if (Status again = require_session_access(backend, kScopeBackup, true); !again.ok()) {
      discard_prepared_restore(prepared.value(), backend.fs());
      return again.error();
    }
    // One grant serves one restore.
    backend.session.open_scopes.erase(std::string(kScopeBackup));
    HESTO_TRY_ASSIGN(AppliedRestore applied, apply_restore(backend, std::move(prepared).value()));
    lock_session(backend.session);
    finisher.emplace(std::move(applied.finisher));
    return backup_result_to_json(applied.summary);
  });
  if (finisher) finish_restore(*finisher);
  return answer;
}

}  // namespace hesto
