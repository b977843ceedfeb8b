/*
 * Runs the automatic backup cycle on a detached thread: a weekly integrity check of the database,
 * then a new archive unless a recent one exists, then rotation of the old ones and a record of the
 * outcome in the meta table. The backup operations lock is held for the whole cycle, while the
 * backend mutex is taken only to prepare the backup and to record its result, so the slow check,
 * archive writing and rotation don't block commands. Timestamps travel as RFC 3339 text, and the
 * parser here turns them back into clock times for the age checks.
 */
#include "backup/auto_backup.h"

#include <pthread.h>
#include <sqlite3.h>

#include <fmt/format.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <thread>

#include "backup/backup_files.h"
#include "backup/backup_io_error.h"
#include "backup/backup_list.h"
#include "backup/backup_operations.h"
#include "backup/backup_pruning.h"
#include "backup/backup_rules.h"
#include "backup/backup_writer.h"
#include "clock/time_text.h"
#include "logging/log.h"
#include "service/backend.h"
#include "service/command_service.h"
#include "service/compact_json.h"
#include "store/meta.h"
#include "store/sqlite_connection.h"

namespace hesto {

namespace fs = std::filesystem;

namespace {

// Reads exactly `count` ASCII digits, with no sign or space allowed. On failure `value` may hold a
// partial number, so callers must test the result first.
bool read_digits(std::string_view text, std::size_t at, std::size_t count, int& value) {
  if (at + count > text.size()) return false;
  value = 0;
  for (std::size_t i = at; i < at + count; ++i) {
    const char c = text[i];
    if (c < '0' || c > '9') return false;
    value = value * 10 + (c - '0');
  }
  return true;
}

// Days since 1970-01-01 of a proleptic Gregorian date.
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // January and February count as months of the year before, which puts the leap day at the end of
  // the counted year.
  y -= m <= 2;
  // Shifting by 399 makes the division round down for negative years: January of year 0 becomes y
  // = -1, which belongs to era -1.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // Months are numbered from March = 0 here; for April, (153 * 1 + 2) / 5 gives the 31 days of
  // March.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // An era of 400 years has 146097 days, and 719468 is the distance from 0000-03-01 to 1970-01-01.
  // For 1970-01-01 itself: y = 1969, era 4, yoe 369, doy 306, doe 135080, so 584388 + 135080 -
  // 719468 = 0.
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

}  // namespace

std::optional<Clock::WallTime> read_rfc3339(std::string_view text) {
  int year, month, day, hour, minute, second;
  // Nineteen characters of date and time plus at least one for the zone; this also makes the fixed
  // indexes below, up to text[19], valid.
  if (text.size() < 20) return std::nullopt;
  if (!read_digits(text, 0, 4, year) || text[4] != '-' || !read_digits(text, 5, 2, month) || text[7] != '-' ||
      !read_digits(text, 8, 2, day) || (text[10] != 'T' && text[10] != 't') || !read_digits(text, 11, 2, hour) ||
      text[13] != ':' || !read_digits(text, 14, 2, minute) || text[16] != ':' || !read_digits(text, 17, 2, second)) {
    return std::nullopt;
  }
  static constexpr int kMonthDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month < 1 || month > 12 || day < 1) return std::nullopt;
  if (day > kMonthDays[month - 1] + (month == 2 && is_leap(year) ? 1 : 0)) return std::nullopt;
  // Second 60 is accepted as a leap second at any minute.
  if (hour > 23 || minute > 59 || second > 60) return std::nullopt;
  std::size_t at = 19;
  std::int64_t nanos = 0;
  if (text[at] == '.') {
    ++at;
    const std::size_t first = at;
    // The first fraction digit is worth 100000000 ns, so ".5" gives 500000000. After nine digits
    // the scale reaches 0 and further digits are read but add nothing.
    std::int64_t scale = 100000000;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
      nanos += (text[at] - '0') * scale;
      scale /= 10;
      ++at;
    }
    if (at == first) return std::nullopt;
  }
  // A fraction may run to the end of the text, leaving no zone to read.
  if (at >= text.size()) return std::nullopt;
  std::int64_t offset_seconds = 0;
  if (text[at] == 'Z' || text[at] == 'z') {
    ++at;
  } else if (text[at] == '+' || text[at] == '-') {
    int oh, om;
    // The order of these tests matters: each index is checked against the length before text[at +
    // 3] is read.
    if (!read_digits(text, at + 1, 2, oh) || at + 3 >= text.size() || text[at + 3] != ':' ||
        !read_digits(text, at + 4, 2, om) || oh > 23 || om > 59) {
      return std::nullopt;
    }
    offset_seconds = (oh * 3600 + om * 60) * (text[at] == '-' ? -1 : 1);
    at += 6;
  } else {
    return std::nullopt;
  }
  // Anything after the zone makes the whole text invalid.
  if (at != text.size()) return std::nullopt;
  // The offset is subtracted to reach UTC: 12:00:00+02:00 becomes 10:00:00Z. A leap second lands
  // on the first second of the next minute, so 23:59:60 equals 00:00:00 of the following day.
  const std::int64_t seconds = days_from_civil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)) * 86400 +
                               hour * 3600 + minute * 60 + std::min(second, 59) + (second == 60 ? 1 : 0) -
                               offset_seconds;
  return Clock::WallTime{std::chrono::duration_cast<Clock::WallTime::duration>(std::chrono::seconds{seconds} +
                                                                               std::chrono::nanoseconds{nanos})};
}

std::string auto_backup_file_name(Clock::WallTime now) {
  // The prefix is what the age check and the rotation later use to tell automatic backups from
  // other files in the folder.
  return fmt::format("{}{}.{}", kAutoBackupPrefix, backup_stamp(now), kBackupExtension);
}

// ---------------------------------------------------------------------------
// The weekly check.

namespace {

bool busy_or_locked(const SqliteFailure& failure) {
  const auto primary = failure.primary_code();
  return primary && (*primary == SQLITE_BUSY || *primary == SQLITE_LOCKED);
}

}  // namespace

DatabaseCheck run_weekly_database_check(const fs::path& data_dir, Clock::WallTime cycle_start) {
  auto opened = Connection::open(sqlite_file_uri(data_dir / "hesto.sqlite", "rw"));
  if (!opened.ok()) return DatabaseCheck::Skipped;
  Connection connection = std::move(opened).value();
  sqlite3_busy_timeout(connection.raw(),
                       static_cast<int>(std::chrono::milliseconds(kDatabaseCheckBusyTimeout).count()));

  std::optional<std::string> checked_at;
  {
    auto statement = connection.prepare("SELECT value FROM meta WHERE key = ?1");
    if (!statement.ok()) return DatabaseCheck::Skipped;
    if (!statement.value().bind_text(1, "db.integrity_checked_at").ok()) return DatabaseCheck::Skipped;
    auto row = statement.value().step();
    if (!row.ok()) return DatabaseCheck::Skipped;
    if (row.value()) {
      auto value = statement.value().column_optional_text(0);
      if (!value.ok()) return DatabaseCheck::Skipped;
      checked_at = value.value();
    }
  }
  if (checked_at) {
    // An unparsable stamp, or one later than the start of this cycle, counts as due; otherwise a
    // clock set back could put the check off for a long time.
    if (auto last = read_rfc3339(*checked_at); last && *last <= cycle_start && cycle_start - *last < kDatabaseCheckInterval) {
      return DatabaseCheck::NotDue;
    }
  }

  std::string answer;
  {
    auto statement = connection.prepare("PRAGMA integrity_check");
    SqliteFailure failure;
    bool failed = false;
    if (!statement.ok()) {
      failure = statement.error();
      failed = true;
    } else {
      // Only the first row is needed: SQLite answers a single "ok" for a sound database and
      // problem descriptions otherwise. Without a readable first row `answer` stays empty and is
      // treated as damage below.
      auto row = statement.value().step();
      if (!row.ok()) {
        failure = row.error();
        failed = true;
      } else if (row.value()) {
        auto text = statement.value().column_optional_text(0);
        if (text.ok() && text.value()) answer = *text.value();
      }
    }
    if (failed) {
      // A lock held elsewhere says nothing about damage, so no repair is requested; the stamp
      // stays as it was and a later cycle tries again.
      if (busy_or_locked(failure)) return DatabaseCheck::Busy;
      write_log_line(LogLevel::ERROR, fmt::format("weekly database check could not run: {}", failure.description));
      request_database_check(data_dir);
      return DatabaseCheck::Failed;
    }
  }
  if (answer != "ok") {
    write_log_line(LogLevel::ERROR, "weekly database check: the database is damaged; the next start offers the repair");
    request_database_check(data_dir);
    return DatabaseCheck::Damaged;
  }
  // The time is stored only after a clean result, so a damaged or failed check stays due. If this
  // write fails, the only effect is that the check runs again next cycle.
  if (auto statement = connection.prepare(
          "INSERT INTO meta (key, value) VALUES (?1, ?2) ON CONFLICT(key) DO UPDATE SET value = excluded.value");
      statement.ok()) {
    if (statement.value().bind_text(1, "db.integrity_checked_at").ok() &&
        statement.value().bind_text(2, rfc3339_millis(cycle_start)).ok()) {
      (void)statement.value().execute();
    }
  }
  write_log_line(LogLevel::INFO, "weekly database check: the database is whole");
  return DatabaseCheck::Whole;
}

// ---------------------------------------------------------------------------
// Rotation.

RotationPlan plan_auto_backup_rotation(std::vector<AutoBackupRecord> records, const std::string& new_path,
                                       std::uint64_t size_cap) {
  // Times are compared as text, newest first, which works for stamps of the same format. Pointers
  // into `records` are taken from here on, so the vector must not be reordered or resized
  // afterwards.
  std::stable_sort(records.begin(), records.end(),
                   [](const AutoBackupRecord& a, const AutoBackupRecord& b) { return a.time > b.time; });
  // The newest sound backup is never removed, whatever the count and size limits say.
  const AutoBackupRecord* sound = nullptr;
  for (const AutoBackupRecord& record : records) {
    if (record.sound) {
      sound = &record;
      break;
    }
  }
  std::vector<const AutoBackupRecord*> keep;
  // The new backup goes in first, so it keeps its place even if its stamp is older than others.
  for (const AutoBackupRecord& record : records) {
    if (record.path == new_path) keep.push_back(&record);
  }
  for (const AutoBackupRecord& record : records) {
    if (record.path == new_path) continue;
    // `keep` already counts the new backup, hence `>` rather than `>=`: the loop stops at
    // kAutoBackupsKeptBesideNew + 1 records.
    if (keep.size() > kAutoBackupsKeptBesideNew) break;
    keep.push_back(&record);
  }
  if (sound != nullptr &&
      std::none_of(keep.begin(), keep.end(), [&](const AutoBackupRecord* r) { return r->path == sound->path; })) {
    keep.push_back(sound);
  }
  // The new and the sound backup were added out of order; sorting again lets the trimming below
  // start from the oldest.
  std::stable_sort(keep.begin(), keep.end(),
                   [](const AutoBackupRecord* a, const AutoBackupRecord* b) { return a->time > b->time; });
  std::uint64_t total = 0;
  for (const AutoBackupRecord* record : keep) total = add_saturating(total, record->bytes);
  if (total > size_cap) {
    // Walks from oldest to newest, passing over the new and the sound backup. With a cap of 10 and
    // sizes new 4, middle 4, oldest 4 (sound), the total 12 loses the middle one and stops at 8.
    // If the two protected ones alone exceed the cap, the total stays above it.
    for (std::size_t i = keep.size(); i-- > 0 && total > size_cap;) {
      const AutoBackupRecord* record = keep[i];
      if (record->path == new_path || (sound != nullptr && record->path == sound->path)) continue;
      total -= record->bytes;
      keep.erase(keep.begin() + static_cast<std::ptrdiff_t>(i));
    }
  }
  RotationPlan plan;
  for (const AutoBackupRecord* record : keep) {
    plan.keep.push_back(record->path);
    if (!record->readable && !plan.unreadable_kept) plan.unreadable_kept = record->name;
  }
  // With a damaged archive among those to keep, the removal list stays empty, because fewer usable
  // backups would remain than the plan counts on.
  if (plan.unreadable_kept) return plan;
  for (const AutoBackupRecord& record : records) {
    if (std::find(plan.keep.begin(), plan.keep.end(), record.path) == plan.keep.end()) plan.remove.push_back(record.path);
  }
  return plan;
}

namespace {

// Reads every automatic backup of the folder; a reason instead when the set
// cannot be read whole.
struct RotationReading {
  std::vector<AutoBackupRecord> records;
  std::optional<std::string> reason;
};

RotationReading read_auto_backups(const fs::path& folder, FileSystem& fs) {
  RotationReading reading;
  auto listing = read_backups_folder(folder, fs);
  if (!listing.ok()) {
    reading.reason = fmt::format("the folder ({})", listing.error().code);
    return reading;
  }
  // Entries the listing had to leave out could be backups, so the set isn't complete enough to
  // delete from.
  if (listing.value().left_out > 0) {
    reading.reason = fmt::format("{} entries", listing.value().left_out);
    return reading;
  }
  for (const BackupListEntry& entry : listing.value().entries) {
    if (!entry.name.starts_with(kAutoBackupPrefix)) continue;
    AutoBackupRecord record{entry.name, entry.path, entry.modified, entry.bytes, false, true};
    auto manifest = open_backup_archive(folder / entry.name, fs);
    if (!manifest.ok()) {
      // A damaged archive is a known state and becomes an unreadable record; any other failure may
      // be temporary and ends the reading with a reason.
      if (!manifest.error().damaged) {
        reading.reason = entry.name;
        return reading;
      }
      record.readable = false;
    } else {
      const Manifest& m = manifest.value();
      // Sound means the format this program writes and no media missing from the archive.
      record.sound = m.format == kManifestFormat && m.missing_media.empty();
      // The creation time in the manifest replaces the file's modification time, which copying can
      // change. Writing it out again in one format keeps the text comparison in the plan valid.
      if (auto created = read_rfc3339(m.created_at)) record.time = rfc3339_millis(*created);
    }
    reading.records.push_back(std::move(record));
  }
  return reading;
}

void rotate_auto_backups(const fs::path& folder, const std::string& new_path, FileSystem& fs) {
  RotationReading reading = read_auto_backups(folder, fs);
  std::optional<std::string> reason = reading.reason;
  RotationPlan plan;
  if (!reason) {
    plan = plan_auto_backup_rotation(std::move(reading.records), new_path);
    reason = plan.unreadable_kept;
  }
  if (reason) {
    write_log_line(LogLevel::WARN, fmt::format("automatic backups not rotated: {} could not be read", *reason));
    return;
  }
  // A file that can't be removed is passed over and shows up again in the next rotation. The photo
  // store is cleaned last, once the archives to be dropped have been dealt with.
  for (const std::string& path : plan.remove) (void)fs.remove_file(path);
  prune_pre_restore_backups(folder, fs);
  clean_photo_store(folder, fs);
}

// On success either `skipped` is true or `prepared` is set; run_auto_backup_cycle dereferences
// `prepared` on the strength of that.
struct PreparedAuto {
  bool skipped = false;
  std::optional<PreparedBackup> prepared;
};

// Steps 2 to 6 of the daily backup. Requires: the backend mutex is held.
Result<PreparedAuto> prepare_auto_backup(Backend& backend) {
  const fs::path folder = backend.data_dir / "backups";
  FileSystem& fs = backend.fs();
  // Created first, so that the listing also works before any backup has been made.
  if (IoStatus made = fs.create_folders(folder); !made.ok()) return map_backup_io_error(made.error());
  HESTO_TRY_ASSIGN(BackupFolderListing listing, read_backups_folder(folder, fs));
  const Clock::WallTime now = backend_now(backend);
  std::optional<Clock::WallTime> newest;
  for (const BackupListEntry& entry : listing.entries) {
    if (!entry.name.starts_with(kAutoBackupPrefix)) continue;
    auto modified = read_rfc3339(entry.modified);
    // A file dated in the future would give a negative age, which is below the minimum, and block
    // new backups until the clock caught up.
    if (!modified || *modified > now) continue;
    if (!newest || *modified > *newest) newest = modified;
  }
  PreparedAuto result;
  if (newest && now - *newest < kAutoBackupMinimumAge) {
    result.skipped = true;
    return result;
  }
  HESTO_TRY_ASSIGN(PreparedBackup prepared,
                   begin_backup(backend, (folder / auto_backup_file_name(now)).string(), /*use_photo_store=*/true));
  result.prepared.emplace(std::move(prepared));
  return result;
}

// Step 4 of the cycle. Requires: the backend mutex is held.
void record_auto_backup(Backend& backend, const Result<BackupSummary>& outcome) {
  const std::string now = rfc3339_millis(backend_now(backend));
  auto fail = [](const CoreError& error) {
    write_log_line(LogLevel::WARN, fmt::format("could not record the automatic backup result: {}", error.code));
  };
  if (!outcome.ok()) {
    const CoreError& error = outcome.error();
    write_log_line(LogLevel::WARN, fmt::format("automatic backup failed: {}", error.code));
    ReplyValue failure = ReplyValue::object();
    failure["code"] = error.code;
    failure["message"] = error.message;
    failure["at"] = now;
    auto text = compact_json_text(failure);
    if (!text.ok()) return fail(text.error());
    // A failure leaves "backup.auto_ok" alone, so the time of the last success remains available
    // beside the error.
    if (Status written = write_meta(backend.store, "backup.auto_error", text.value()); !written.ok()) {
      fail(written.error());
    }
    return;
  }
  // Success is stored before the old error is cleared; if a write fails in between, the stale
  // error remains rather than the new success being lost.
  if (Status written = write_meta(backend.store, "backup.auto_ok", now); !written.ok()) return fail(written.error());
  if (Status deleted = delete_meta(backend.store, "backup.auto_error"); !deleted.ok()) return fail(deleted.error());
  const std::size_t missing = outcome.value().missing_media.size();
  // The key is deleted when nothing is missing, so a count from an earlier backup doesn't linger.
  Status last = missing > 0 ? write_meta(backend.store, "backup.auto_missing", std::to_string(missing))
                            : delete_meta(backend.store, "backup.auto_missing");
  if (!last.ok()) fail(last.error());
}

}  // namespace

AutoBackupCycle run_auto_backup_cycle(const fs::path& data_dir, BackendAccess& access) {
  AutoBackupCycle cycle;
  auto backup_lock = lock_backup_operations();
  // The shared pointer keeps the clock usable after the backend mutex is released.
  const std::shared_ptr<const Clock> clock =
      access.with_backend([](Backend& backend) { return backend.clock; });
  cycle.check = run_weekly_database_check(data_dir, clock->wall_now());

  FileSystem* fs = nullptr;
  auto prepared = under_backend<PreparedAuto>(access, [&](Backend& backend) -> Result<PreparedAuto> {
    // Rotation uses this pointer after the mutex is released, so the backend's file system must
    // outlive the cycle.
    fs = &backend.fs();
    return prepare_auto_backup(backend);
  });
  // A skipped backup records nothing, leaving the last success or error in the meta table
  // untouched.
  if (prepared.ok() && prepared.value().skipped) return cycle;
  // A placeholder only: both branches below replace it.
  Result<BackupSummary> outcome = core_error("INTERNAL", "");
  if (!prepared.ok()) {
    outcome = std::move(prepared).error();
  } else {
    outcome = write_backup_archive(std::move(*prepared.value().prepared));
    // Old backups are removed only once a new archive has been written, so repeated failures can't
    // use up the existing ones.
    if (outcome.ok()) rotate_auto_backups(data_dir / "backups", outcome.value().path, *fs);
  }
  cycle.backup = outcome.ok() ? AutoBackupResult::Written : AutoBackupResult::Failed;
  access.with_backend([&](Backend& backend) { record_auto_backup(backend, outcome); });
  return cycle;
}

// ---------------------------------------------------------------------------
// The worker.

namespace {

// The command service's backend mutex as a long operation sees it.
class ServiceAccess final : public BackendAccess {
 public:
  explicit ServiceAccess(CommandService& service) : service_(service) {}

 protected:
  void run_locked(const std::function<void(Backend&)>& step) override {
    service_.with_backend([&](Backend& backend) {
      try {
        step(backend);
      } catch (...) {
        // The connection is reset while the mutex is still held, so the next command doesn't meet
        // whatever state the failed step left. The exception then travels on to poll().
        reset_connection(backend);
        throw;
      }
    });
  }

 private:
  CommandService& service_;
};

}  // namespace

AutoBackupWorker::AutoBackupWorker(fs::path data_dir, CommandService& service)
    : data_dir_(std::move(data_dir)), service_(service) {
  clock_ = service_.with_backend([](Backend& backend) { return backend.clock; });
  next_cycle_ = clock_->monotonic_now() + kAutoBackupFirstDelay;
}

// Returns nothing until the next cycle is due. Exceptions are caught here because one leaving the
// worker thread would terminate the process. The pause counts from the end of a cycle, so a slow
// one isn't followed at once by another.
std::optional<AutoBackupCycle> AutoBackupWorker::poll() {
  if (clock_->monotonic_now() < next_cycle_) return std::nullopt;
  AutoBackupCycle cycle;
  try {
    ServiceAccess access(service_);
    cycle = run_auto_backup_cycle(data_dir_, access);
  } catch (...) {
    write_log_line(LogLevel::ERROR, "automatic backup cycle stopped by an unexpected error");
    cycle.backup = AutoBackupResult::Failed;
  }
  next_cycle_ = clock_->monotonic_now() + kAutoBackupPause;
  return cycle;
}

void start_auto_backup_worker(fs::path data_dir, std::shared_ptr<CommandService> service) {
  auto worker = std::make_shared<AutoBackupWorker>(std::move(data_dir), *service);
  // The worker holds only a reference to the service, so the thread captures the shared pointer
  // too and keeps both alive; the loop has no exit and the thread is never joined.
  std::thread([worker, service] {
    pthread_setname_np(pthread_self(), "hesto-backups");
    for (;;) {
      worker->poll();
      // Woken at least once a minute, so that the schedule follows the
      // clock even where a long sleep would overshoot it.
      const auto wait = worker->next_cycle() - worker->clock().monotonic_now();
      // An overdue cycle gives a negative wait, which the lower bound turns into 10 ms, so the
      // loop can't spin.
      std::this_thread::sleep_for(std::clamp<std::chrono::nanoseconds>(
          std::chrono::duration_cast<std::chrono::nanoseconds>(wait), std::chrono::milliseconds(10),
          std::chrono::minutes(1)));
    }
  }).detach();
}

}  // namespace hesto
