// Automatic backups: one background worker that, about once an hour, runs
// the weekly database check, writes the daily "auto-<stamp>.hestobak" store
// backup into the data folder's "backups", rotates the older automatic
// backups and records the outcome in meta (`backup.auto_ok`,
// `backup.auto_error`, `backup.auto_missing`, `db.integrity_checked_at`).
//
// All time comes from the Backend's Clock: the schedule runs on its monotonic
// reading, the daily rule and the stored times on its wall reading, so tests
// drive the worker with a FakeClock through AutoBackupWorker::poll.
//
// Locks: a cycle holds the backup lock from its first step to its last, so
// the weekly check, like the backup itself, never runs beside a restore or a
// manual backup; the backend mutex is taken after it, only for the listing
// and snapshot and again for the recording.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "clock/clock.h"
#include "service/long_operation.h"

namespace hesto {

class CommandService;

inline constexpr std::chrono::seconds kAutoBackupFirstDelay{20};
inline constexpr std::chrono::seconds kAutoBackupPause{3600};
inline constexpr std::chrono::seconds kDatabaseCheckInterval{604800};
inline constexpr std::chrono::seconds kDatabaseCheckBusyTimeout{10};
inline constexpr std::chrono::seconds kAutoBackupMinimumAge{86400};
// Automatic backups kept beside the one just written.
inline constexpr std::size_t kAutoBackupsKeptBesideNew = 6;
// The total of the kept automatic backups above which the oldest go.
inline constexpr std::uint64_t kAutoBackupSizeCap = 4294967296ull;
inline constexpr std::string_view kAutoBackupPrefix = "auto-";

// An RFC 3339 time ("2026-03-01T10:00:00.123Z", "...+03:00", "t"/"z"
// accepted) as a UTC instant; none when the text is not one.
std::optional<Clock::WallTime> read_rfc3339(std::string_view text);

// "auto-<%Y%m%d-%H%M%S in the office's time zone>.hestobak".
std::string auto_backup_file_name(Clock::WallTime now);

// The weekly check, on a connection of its own to "<data_dir>/hesto.sqlite"
// (never created). Due when `db.integrity_checked_at` is absent, unreadable,
// later than `cycle_start` or at least 7 days before it. A whole database
// stores `cycle_start` there; a damaged one, or a check that fails for any
// reason but a busy or locked database, leaves the check-database marker for
// the next start (request_database_check) and stores nothing.
// Requires: the backup lock is held (so no restore swaps the file meanwhile).
enum class DatabaseCheck { NotDue, Skipped, Whole, Damaged, Busy, Failed };
DatabaseCheck run_weekly_database_check(const std::filesystem::path& data_dir, Clock::WallTime cycle_start);

// One automatic backup as the rotation sees it.
struct AutoBackupRecord {
  std::string name;
  std::string path;
  std::string time;  // rfc3339_millis: the manifest's createdAt, else the file's modification time
  std::uint64_t bytes = 0;
  // The manifest reads, its format is "hesto-backup" and it misses no photo.
  bool sound = false;
  // The manifest reads at all (false for a damaged archive).
  bool readable = true;
};

struct RotationPlan {
  std::vector<std::string> keep;    // paths, newest first
  std::vector<std::string> remove;  // paths
  // Set when a kept backup cannot be read: then `remove` is empty.
  std::optional<std::string> unreadable_kept;
};

// Which automatic backups stay: the one at `new_path`, the 6 newest others,
// the newest sound one; then, while the kept total exceeds `size_cap`, the
// oldest kept ones other than the new and the sound one go. Nothing is to be
// removed when any backup that would be kept cannot be read, so that the set
// meant to be kept is never fewer usable copies than it promises.
RotationPlan plan_auto_backup_rotation(std::vector<AutoBackupRecord> records, const std::string& new_path,
                                       std::uint64_t size_cap = kAutoBackupSizeCap);

enum class AutoBackupResult { Skipped, Written, Failed };

struct AutoBackupCycle {
  DatabaseCheck check = DatabaseCheck::Skipped;
  AutoBackupResult backup = AutoBackupResult::Skipped;
};

// One whole cycle: backup lock; the weekly check; under the backend mutex the
// backups folder made and listed and, unless an automatic backup younger than
// a day exists, the snapshot taken; the archive written without the mutex;
// rotation and pruning of the folder; the outcome recorded under the mutex.
// Never fails: every failure is logged or recorded.
AutoBackupCycle run_auto_backup_cycle(const std::filesystem::path& data_dir, BackendAccess& access);

// The schedule of the worker on the monotonic clock: the first cycle 20 s
// after construction, each later one 3600 s after the previous one ended.
class AutoBackupWorker {
 public:
  // `service` must outlive the worker.
  AutoBackupWorker(std::filesystem::path data_dir, CommandService& service);

  // Runs one cycle when it is due and answers it; none when not yet due.
  // A C++ exception inside a cycle is logged and the schedule goes on.
  std::optional<AutoBackupCycle> poll();
  Clock::MonotonicTime next_cycle() const { return next_cycle_; }
  const Clock& clock() const { return *clock_; }

 private:
  std::filesystem::path data_dir_;
  CommandService& service_;
  std::shared_ptr<const Clock> clock_;
  Clock::MonotonicTime next_cycle_;
};

// Starts the thread "hesto-backups" that polls an AutoBackupWorker until
// the process ends (it is never joined; it keeps the service alive).
void start_auto_backup_worker(std::filesystem::path data_dir, std::shared_ptr<CommandService> service);

}  // namespace hesto
