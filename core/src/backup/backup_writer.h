// Writing a backup file: the one writer of manual, automatic, pre-restore and
// pre-upgrade backups.
//
// Three stages. Under the backend mutex a consistent snapshot of the database
// is opened on a connection of its own (prepare_backup_source, begin_backup).
// Without it, while other operations go on, write_backup_archive copies the
// snapshot through SQLite's online backup interface, cleans the copy, and
// packs it with the media files and the manifest into "<name>.hestobak.part",
// which takes the final name by one rename only once it is complete and
// flushed. Under the mutex again the caller records the result.
//
// Store backups keep each media file once in the photo store ("media" beside
// the backup files). A stored copy is reused only while the row's recorded
// SHA-256 equals the sum that a readable manifest in that folder gives for
// the copy, so a manifest never vouches for bytes it did not see.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock/clock.h"
#include "files/file_system.h"
#include "json/json_writer.h"
#include "base/result.h"
#include "store/sqlite_connection.h"

namespace hesto {

struct Backend;

// What begin_backup prepares and write_backup_archive consumes. Dropping it
// closes the snapshot.
struct PreparedBackup {
  std::filesystem::path destination;                // the backup file to write
  std::optional<std::filesystem::path> photo_store;  // store backups only
  std::unique_ptr<Connection> source;                // open read transaction: the snapshot
  std::string created_at;                           // rfc3339_millis of the start
  Clock::WallTime started{};                        // the same instant
  std::filesystem::path data_dir;
  bool use_photo_store = false;
  // The seam every file of this backup goes through; outlives the writing.
  FileSystem* fs = nullptr;
};

struct BackupSummary {
  std::string file_name;
  std::string path;
  std::string created_at;
  std::int64_t properties = 0;
  std::int64_t deals = 0;
  std::int64_t clients = 0;
  std::uint64_t media_files = 0;  // manifest files minus the database
  std::uint64_t bytes = 0;        // length of the written file
  std::vector<std::string> missing_media;
};

// STORAGE_ERROR "تعذر نسخ قاعدة البيانات. أعد المحاولة.".
CoreError database_copy_error();
// STORAGE_ERROR of a ZIP writer failure that is not an I/O failure.
CoreError backup_writer_error();
// VALIDATION_ERROR of a manual destination that would replace one of the
// program's own files.
CoreError backup_destination_error();

// Names the file, chooses the photo store and opens the snapshot. A path
// naming an existing folder gets "hesto-backup-<stamp>.hestobak" inside it.
Result<PreparedBackup> prepare_backup_source(const std::filesystem::path& data_dir, Clock::WallTime now,
                                             std::string_view path, bool use_photo_store,
                                             FileSystem& fs = real_file_system());

// Refuses while the restore-failed flag is set, then prepare_backup_source
// with the Backend's data folder, clock and file system (or `fs`, when given).
// Requires: the backend mutex is held.
Result<PreparedBackup> begin_backup(Backend& backend, std::string_view path, bool use_photo_store,
                                    FileSystem* fs = nullptr);

// Writes the archive (the backend mutex need not be held; the backup lock
// must be). A manual backup (no photo store) is refused with
// backup_destination_error when the destination's folder is a folder of the
// office's data or lies in one (GuardedFolders: the data folder, every folder
// in it and wherever a link in it leads, judged by identity, so links, ".."
// and second mounts alike), unless the file is a new ".hestobak" directly in
// the data folder's "backups". It is judged twice: its nearest folder that
// exists before anything is touched (stale part files included), and the
// folder itself once its missing folders are made. On failure nothing is
// left under the final name or the part name, the work folder is gone, the
// destination's folders this backup made are removed again (while empty),
// and the error is answered after the WARN line "backup failed: {code}".
Result<BackupSummary> write_backup_archive(PreparedBackup prepared);

// {fileName, path, createdAt, properties, deals, clients, mediaFiles, bytes, missingMedia}.
ReplyValue backup_result_to_json(const BackupSummary& summary);

// Removes "*.hestobak.part" regular files of `folder` that are at least an
// hour old by `now`; every failure is ignored.
void remove_stale_part_files(const std::filesystem::path& folder, Clock::WallTime now,
                             FileSystem& fs = real_file_system());

// The same in a folder held open: listed, looked at and removed through it.
void remove_stale_part_files(OpenFolder& folder, Clock::WallTime now);

// Whether the modification time of the entry at `path` (links not followed)
// lies at least 3600 s before `now` (false when unreadable or in the future).
bool is_older_than_an_hour(FileSystem& fs, const std::filesystem::path& path, Clock::WallTime now);

}  // namespace hesto
