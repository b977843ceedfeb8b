// Restoring a backup over the office's data: `backup_restore`.
//
// Three stages. prepare_restore verifies the backup and unpacks it into a
// restore work folder. apply_restore (under the backend mutex) takes a
// pre-restore backup of the current data, carries a few things of the
// current data into the restored database, writes the restore journal and
// swaps files and folders one rename at a time; a failed swap is rolled back,
// and a rollback that fails *holds*: every folder stays, marked, and every
// later operation is refused until the program starts again.
// finish_restore records the outcome and tidies up.
//
// Whatever stops the process, the data folder ends all-old or all-new:
// - every copy kept for undo (the copy of the database in the restore-old
//   folder) is flushed, and its folder flushed, before the first rename that
//   replaces live data;
// - every rename of the swap and of the rollback is followed by a flush of
//   each folder it touched, so what the start-up recovery finds follows the
//   order of the steps;
// - before its first step a rollback records itself in the journal
//   (`rollback`), so the recovery finishes an interrupted rollback instead of
//   taking its half-returned state for a completed restore;
// - the finished marker is flushed with its folder before the journal goes.
#pragma once

#include <filesystem>
#include <string_view>

#include "backup/backup_writer.h"
#include "backup/restore_journal.h"
#include "backup/restore_prepare.h"
#include "json/json_reader.h"
#include "service/long_operation.h"
#include "base/result.h"

namespace hesto {

inline constexpr std::string_view kRestoreHeldMessage =
    "قاعدة البيانات غير متاحة بعد تعذر الاسترجاع. أغلق البرنامج وراجع الدعم قبل أي تعديل.";

// What apply_restore hands to finish_restore. Owns the clean-up:
// finish_restore runs exactly once for it, also when it is dropped unused.
class RestoreFinisher {
 public:
  RestoreFinisher(std::filesystem::path data_dir, std::filesystem::path old_dir, std::filesystem::path work_dir,
                  Journal journal, FileSystem& fs);
  RestoreFinisher(RestoreFinisher&& other) noexcept;
  RestoreFinisher& operator=(RestoreFinisher&&) = delete;
  RestoreFinisher(const RestoreFinisher&) = delete;
  ~RestoreFinisher();

  const std::filesystem::path& data_dir() const { return data_dir_; }
  const std::filesystem::path& old_dir() const { return old_dir_; }
  const std::filesystem::path& work_dir() const { return work_dir_; }
  std::filesystem::path backups_dir() const { return data_dir_ / "backups"; }

 private:
  friend void finish_restore(RestoreFinisher& finisher);
  std::filesystem::path data_dir_, old_dir_, work_dir_;
  Journal journal_;
  FileSystem* fs_;
  bool pending_ = true;
};

struct AppliedRestore {
  BackupSummary summary;
  RestoreFinisher finisher;
};

// Pre-restore backup, carry-over, journal and swap (see the file comment),
// refused first with RESTORE_LINKED_DATA while "hesto.sqlite" or "media" in
// the data folder is a link or a mount point (refuse_restore_over_link).
// The PreparedRestore is consumed: its work folder is removed on every
// failure before the journal exists, and answered for by the journal after.
// Answers the swap's error after a sound rollback, RESTORE_ROLLBACK_FAILED
// after a held one. All file work goes through backend.fs().
// Requires: the backend mutex and the backup lock are held.
Result<AppliedRestore> apply_restore(Backend& backend, PreparedRestore prepared);

// Journal "completed", finished marker, work folder and journal removed,
// pre-restore backups pruned, photo store cleaned. Failures are logged and
// passed over. Runs once; later calls do nothing.
// Requires: the backup lock is held; the backend mutex need not be.
void finish_restore(RestoreFinisher& finisher);

// With an error: logs ERROR "restore rollback failed at {step}: {kind}" and
// clears `sound`.
void log_rollback_failure(bool& sound, std::string_view step, const IoError* error);

// The long operation `backup_restore` (payload {path}).
Result<ReplyValue> run_backup_restore(BackendAccess& access, const JsonValue& payload);

}  // namespace hesto
