/*
 * Exercises automatic backups from the inside out: first the pure functions for times, names and
 * the rotation plan, then the weekly check on a small database, and last whole cycles over a
 * backend harness. Time moves only when a test advances the harness clock, and a cycle runs only
 * when the test then polls the worker. The results are read back from the files under "backups",
 * the rows in meta, the check-database marker and the captured log lines. Because the archives
 * carry the computer's real modification times, the cycle tests re-date them against the harness
 * clock before they rely on an age.
 */
#include "backup/auto_backup.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>

#include "backup/backup_operations.h"
#include "clock/time_text.h"
#include "store/sqlite_connection.h"
#include "testing/backup_fixture.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace hesto::backup_testing;
using hesto::testing::BackendHarness;
using hesto::testing::LogCapture;
using hesto::testing::TempFolder;

constexpr std::uint64_t GiB = 1073741824ull;

// ---------------------------------------------------------------------------
// Reading stored times.

TEST(ReadRfc3339, ReadsTheFormsOfStoredTimes) {
  const auto base = Clock::WallTime{std::chrono::seconds{1767225600}};  // 2026-01-01T00:00:00Z
  struct Case {
    std::string_view text;
    std::optional<Clock::WallTime> want;
  } cases[] = {
      {"2026-01-01T00:00:00.000Z", base},
      {"2026-01-01T00:00:00Z", base},
      {"2026-01-01t03:00:00.5+03:00", base + 500ms},
      {"2025-12-31T23:00:00-01:00", base},
      {"2024-02-29T00:00:00Z", Clock::WallTime{std::chrono::seconds{1709164800}}},
      {"2025-02-29T00:00:00Z", std::nullopt},
      {"2026-01-01 00:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00", std::nullopt},
      {"2026-01-01T24:00:00Z", std::nullopt},
      {"2026-01-01T00:00:00.Z", std::nullopt},
      {"2026-01-01T00:00:00Zjunk", std::nullopt},
      {"yesterday", std::nullopt},
      {"", std::nullopt},
  };
  // An offset is subtracted to reach UTC: 03:00:00.5 at +03:00 is 00:00:00.5Z, and 23:00 at -01:00
  // is midnight of the next day. February 29 is accepted for 2024 and refused for 2025, so the day
  // is checked against the year.
  for (const Case& c : cases) EXPECT_EQ(read_rfc3339(c.text), c.want) << c.text;
}

TEST(AutoBackupName, UsesTheOfficeTimeZone) {
  // 2026-01-01T00:00:00Z is 03:00 in Baghdad.
  EXPECT_EQ(auto_backup_file_name(Clock::WallTime{std::chrono::seconds{1767225600}}), "auto-20260101-030000.hestobak");
}

// ---------------------------------------------------------------------------
// The rotation's choice.

// Record n is n days old ("2026-01-<31-n>"): smaller n is newer.
AutoBackupRecord record(int n, std::uint64_t bytes = 1000, bool sound = true, bool readable = true) {
  AutoBackupRecord r;
  r.name = "auto-" + std::to_string(n) + ".hestobak";
  r.path = "/b/" + r.name;
  // n = 0 gives January 31 and n = 8 gives January 23. n must stay between 0 and 30, or the text
  // is no date.
  r.time = fmt::format("2026-01-{:02}T00:00:00.000Z", 31 - n);
  r.bytes = bytes;
  // A backup whose manifest cannot be read cannot count as sound, so `readable = false` overrides
  // the `sound` argument.
  r.sound = sound && readable;
  r.readable = readable;
  return r;
}

// Sorted by name because RotationPlan promises an order for `keep` but none for `remove`; the
// expected lists go through the same ordering.
std::vector<std::string> names_of(const std::vector<std::string>& paths) {
  std::vector<std::string> names;
  for (const std::string& p : paths) names.push_back(fs::path(p).filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> sorted(std::vector<std::string> v) {
  std::sort(v.begin(), v.end());
  return v;
}

// Nine backups: number 0 is the new one, 1 to 6 are the six newest others, 7 and 8 go. Number 0 is
// also the newest sound one, so the rule about sound backups adds no eighth.
TEST(AutoBackupRotation, KeepsTheNewOneAndSixOthers) {
  std::vector<AutoBackupRecord> records;
  for (int n = 8; n >= 0; --n) records.push_back(record(n));  // listed oldest first: the order must not matter
  RotationPlan plan = plan_auto_backup_rotation(records, record(0).path);
  EXPECT_EQ(names_of(plan.remove), sorted({"auto-7.hestobak", "auto-8.hestobak"}));
  EXPECT_EQ(plan.keep.size(), 7u);
  EXPECT_EQ(plan.keep.front(), record(0).path);
  EXPECT_FALSE(plan.unreadable_kept);
}

// When no record has the new path, its place goes to a listed backup: of nine, 1 to 7 stay. The
// kept set thus does not shrink to six.
TEST(AutoBackupRotation, KeepsSevenOthersWhenTheNewOneIsNotListed) {
  std::vector<AutoBackupRecord> records;
  for (int n = 1; n <= 9; ++n) records.push_back(record(n));
  RotationPlan plan = plan_auto_backup_rotation(records, "/b/absent.hestobak");
  EXPECT_EQ(names_of(plan.remove), sorted({"auto-8.hestobak", "auto-9.hestobak"}));
}

// Numbers 0 to 6 fill the seven regular places and none is sound. Number 7, the newest sound one,
// is kept in addition, while 8, also sound but older, goes. `keep` runs from newest to oldest, so
// 7 stands last.
TEST(AutoBackupRotation, TheNewestSoundBackupStaysAsAnEighth) {
  std::vector<AutoBackupRecord> records;
  for (int n = 0; n <= 6; ++n) records.push_back(record(n, 1000, /*sound=*/false));
  records.push_back(record(7));
  records.push_back(record(8));
  RotationPlan plan = plan_auto_backup_rotation(records, record(0).path);
  EXPECT_EQ(plan.keep.size(), 8u);
  EXPECT_EQ(plan.keep.back(), record(7).path);
  EXPECT_EQ(names_of(plan.remove), std::vector<std::string>{"auto-8.hestobak"});
}

TEST(AutoBackupRotation, TheSizeCapTakesTheOldestFirstButNeverTheNewOrTheSoundOne) {
  struct Case {
    std::string name;
    std::vector<AutoBackupRecord> records;
    std::vector<std::string> removed;
  };
  std::vector<Case> cases;
  {
    // 7 files of 5/7 GiB each (5 GiB in all): the two oldest go, 25/7 GiB stay.
    Case c{"five GiB", {}, {"auto-5.hestobak", "auto-6.hestobak"}};
    // Dropping number 6 leaves 30/7 GiB, about 4.29 and still over the 4 GiB cap, so number 5 has
    // to go too.
    for (int n = 0; n <= 6; ++n) c.records.push_back(record(n, 5 * GiB / 7));
    cases.push_back(c);
  }
  {
    // The new file is 3 GiB and the only sound one (the oldest) 2 GiB: every
    // other goes, and the two stay though they exceed the cap together.
    Case c{"new and sound alone", {}, {}};
    c.records.push_back(record(0, 3 * GiB, /*sound=*/false));
    // The five small files free only 500 bytes in total, so the sum stays above the cap after each
    // removal and the plan works through all of them before it runs out of candidates.
    for (int n = 1; n <= 5; ++n) {
      c.records.push_back(record(n, 100, /*sound=*/false));
      c.removed.push_back(record(n).name);
    }
    c.records.push_back(record(6, 2 * GiB));
    cases.push_back(c);
  }
  {
    // Exactly at the cap nothing goes.
    Case c{"at the cap", {}, {}};
    // Four files of 1 GiB make exactly 4294967296 bytes. The cap acts only on a total above it, so
    // equality removes nothing.
    for (int n = 0; n <= 3; ++n) c.records.push_back(record(n, GiB));
    cases.push_back(c);
  }
  for (Case& c : cases) {
    RotationPlan plan = plan_auto_backup_rotation(c.records, record(0).path);
    EXPECT_EQ(names_of(plan.remove), sorted(c.removed)) << c.name;
    EXPECT_NE(std::find(plan.keep.begin(), plan.keep.end(), record(0).path), plan.keep.end()) << c.name;
  }
}

TEST(AutoBackupRotation, AnUnreadableKeptBackupStopsEveryDeletion) {
  std::vector<AutoBackupRecord> records;
  // Number 3 lies among the seven that would be kept. Without it 7 and 8 would go; with it the
  // plan removes nothing and reports the file by name, not by path.
  for (int n = 0; n <= 8; ++n) records.push_back(record(n, 1000, true, /*readable=*/n != 3));
  RotationPlan plan = plan_auto_backup_rotation(records, record(0).path);
  EXPECT_EQ(plan.unreadable_kept, std::optional<std::string>("auto-3.hestobak"));
  EXPECT_TRUE(plan.remove.empty());

  // An unreadable backup that falls out of the kept set goes like any other.
  records.clear();
  for (int n = 0; n <= 8; ++n) records.push_back(record(n, 1000, true, /*readable=*/n != 8));
  plan = plan_auto_backup_rotation(records, record(0).path);
  EXPECT_FALSE(plan.unreadable_kept);
  EXPECT_EQ(names_of(plan.remove), sorted({"auto-7.hestobak", "auto-8.hestobak"}));
}

// ---------------------------------------------------------------------------
// The weekly check on a database of its own.

class WeeklyCheck : public ::testing::Test {
 protected:
  // The index on `t` gives the integrity check something that damage() can set at odds with the
  // table. `db` stays open during the checks, which use a connection of their own.
  void SetUp() override {
    auto c = Connection::open((folder / "hesto.sqlite").string());
    ASSERT_TRUE(c.ok());
    db.emplace(std::move(c).value());
    exec("CREATE TABLE meta (key TEXT PRIMARY KEY, value TEXT NOT NULL); CREATE TABLE t (a INTEGER);"
         "CREATE INDEX ti ON t(a);"
         "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100) INSERT INTO t SELECT x FROM c");
  }
  // A failed assertion here leaves only this helper; the calling test marks the failure and runs
  // on.
  void exec(const std::string& sql) { ASSERT_TRUE(db->execute_batch(sql).ok()) << sql; }
  // An absent row answers "", the same text the case table uses for "absent", so both can be
  // compared directly.
  std::string checked_at() {
    auto s = db->prepare("SELECT value FROM meta WHERE key = 'db.integrity_checked_at'");
    if (!s.ok() || !s.value().step().value()) return "";
    return s.value().column_text(0).value();
  }
  // The index claims only a > 50 while it holds every row.
  void damage() {
    // With writable_schema on, SQLite lets the index definition be edited as plain text without
    // rebuilding the index. Its 100 entries then contradict a condition that allows only the 50
    // rows from 51 to 100, which an integrity check reports.
    exec("PRAGMA writable_schema = ON;"
         "UPDATE sqlite_master SET sql = 'CREATE INDEX ti ON t(a) WHERE a > 50' WHERE name = 'ti';"
         "PRAGMA writable_schema = OFF");
    // The old connection still works with the schema it parsed before the edit, so it is closed
    // and the file opened afresh.
    db.reset();
    auto c = Connection::open((folder / "hesto.sqlite").string());
    ASSERT_TRUE(c.ok());
    db.emplace(std::move(c).value());
  }
  fs::path marker() const { return folder / "check-database"; }

  TempFolder folder;
  std::optional<Connection> db;
  const Clock::WallTime start = Clock::WallTime{std::chrono::seconds{1767225600}};
};

TEST_F(WeeklyCheck, RunsWhenDueAndStoresTheCycleStart) {
  struct Case {
    std::string stored;  // "" = absent
    DatabaseCheck want;
  } cases[] = {
      {"", DatabaseCheck::Whole},
      {rfc3339_millis(start - 604799s), DatabaseCheck::NotDue},
      {rfc3339_millis(start), DatabaseCheck::NotDue},
      {rfc3339_millis(start - 604800s), DatabaseCheck::Whole},
      {rfc3339_millis(start + 1s), DatabaseCheck::Whole},  // in the future
      {"last tuesday", DatabaseCheck::Whole},
  };
  // The limit is 604800 seconds: one second less is not yet due, exactly that much is. A time
  // later than the cycle start counts as due, since a clock once set wrong would otherwise put the
  // check off until that date.
  for (const Case& c : cases) {
    // Each case must start without the row that the case before it stored.
    exec("DELETE FROM meta");
    if (!c.stored.empty()) exec("INSERT INTO meta VALUES ('db.integrity_checked_at', '" + c.stored + "')");
    LogCapture log;
    EXPECT_EQ(run_weekly_database_check(folder.path(), start), c.want) << c.stored;
    const auto lines = log.stop();
    if (c.want == DatabaseCheck::Whole) {
      EXPECT_EQ(checked_at(), rfc3339_millis(start));
      EXPECT_EQ(lines, std::vector<std::string>{"INFO weekly database check: the database is whole"});
    } else {
      // A check that is not due leaves the stored text as it was and logs nothing.
      EXPECT_EQ(checked_at(), c.stored);
      EXPECT_TRUE(lines.empty());
    }
  }
  EXPECT_FALSE(fs::exists(marker()));
}

TEST_F(WeeklyCheck, ADamagedDatabaseLeavesTheMarkerEveryTime) {
  damage();
  // Damage stores no check time, so the check is still due an hour later and runs again. Removing
  // the marker after each round proves that the second round writes its own.
  for (int round = 0; round < 2; ++round) {
    LogCapture log;
    EXPECT_EQ(run_weekly_database_check(folder.path(), start + std::chrono::hours(round)), DatabaseCheck::Damaged);
    EXPECT_EQ(log.stop(), std::vector<std::string>{
                              "ERROR weekly database check: the database is damaged; the next start offers the repair"});
    EXPECT_EQ(hesto::testing::read_text(marker()), "a damaged page was met\n");
    EXPECT_EQ(checked_at(), "");
    fs::remove(marker());
  }
}

// A database that is not there is no sign of damage, so no marker may appear, and looking for it
// must not create an empty file.
TEST_F(WeeklyCheck, AMissingDatabaseIsNeitherCreatedNorChecked) {
  TempFolder empty;
  EXPECT_EQ(run_weekly_database_check(empty.path(), start), DatabaseCheck::Skipped);
  EXPECT_FALSE(fs::exists(empty / "hesto.sqlite"));
  EXPECT_FALSE(fs::exists(empty / "check-database"));
}

// ---------------------------------------------------------------------------
// The worker over a real office.

class AutoBackups : public ::testing::Test {
 protected:
  void SetUp() override {
    // Wall time follows the computer so that the files' modification times
    // and the clock agree; the test then moves it forward.
    office.clock().set_wall(std::chrono::system_clock::now());
    add_media(office, media_id(1), "photo one");
    // Built last, because the worker counts its first 20 seconds from construction; from here on
    // the tests can step the clock exactly.
    worker.emplace(office.data_dir(), office.service());
  }

  fs::path backups() const { return office.data_dir() / "backups"; }
  std::vector<std::string> auto_files() const {
    std::vector<std::string> names;
    // The folder also holds the shared "media" folder and backups of other kinds; the prefix alone
    // tells the automatic ones apart.
    for (const std::string& name : folder_names(backups())) {
      if (name.starts_with("auto-")) names.push_back(name);
    }
    return names;
  }
  // The key is pasted into the SQL text, so it must not contain a quote.
  std::string meta(std::string_view key) {
    return office.query_text("SELECT value FROM meta WHERE key = '" + std::string(key) + "'");
  }
  // Moves the clock by `by` and runs the cycle then due.
  AutoBackupCycle cycle_after(std::chrono::seconds by) {
    // `by` must reach the due time: 20 s for the first cycle, 3600 s after the end of the one
    // before. A longer jump, such as 24 h, still runs one cycle, because missed hours are not made
    // up. If nothing was due, the expectation fails and the answer reads Skipped for both parts.
    office.clock().advance(by);
    auto ran = worker->poll();
    EXPECT_TRUE(ran.has_value());
    return ran.value_or(AutoBackupCycle{});
  }
  // Sets the modification time of a backup file `age` before the clock.
  void age_file(const fs::path& path, std::chrono::seconds age) {
    // A negative age dates the file in the future. from_sys is needed because file times are
    // counted on a clock of their own.
    const auto when = office.clock().wall_now() - age;
    fs::last_write_time(path, fs::file_time_type::clock::from_sys(when));
  }

  // Declared before the worker, which holds a reference to its service, so that the worker is
  // destroyed first.
  BackendHarness office;
  std::optional<AutoBackupWorker> worker;
};

TEST_F(AutoBackups, TheFirstCycleComesAfterTwentySecondsThenHourly) {
  office.clock().advance(19s);
  EXPECT_FALSE(worker->poll());
  EXPECT_TRUE(auto_files().empty());
  office.clock().advance(1s);
  LogCapture log;
  auto first = worker->poll();
  (void)log.stop();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->check, DatabaseCheck::Whole);
  EXPECT_EQ(first->backup, AutoBackupResult::Written);
  // The clock does not move during the cycle, so the file name, the success time and the check
  // time all come from this one instant.
  const std::string written_at = rfc3339_millis(office.clock().wall_now());
  EXPECT_EQ(auto_files(), std::vector<std::string>{auto_backup_file_name(office.clock().wall_now())});
  EXPECT_EQ(meta("backup.auto_ok"), written_at);
  EXPECT_EQ(meta("db.integrity_checked_at"), written_at);
  EXPECT_EQ(meta("backup.auto_error"), "");
  // The photo went to the shared store, not into the archive.
  EXPECT_EQ(folder_names(backups() / "media"), std::vector<std::string>{media_id(1)});
  auto opened = open_backup(backups() / auto_files().front());
  EXPECT_TRUE(opened.manifest.files.back().external);

  // The hour runs from the end of the first cycle. The second cycle finds a check and a backup
  // about an hour old, so it does neither again.
  office.clock().advance(3599s);
  EXPECT_FALSE(worker->poll());
  office.clock().advance(1s);
  auto second = worker->poll();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->check, DatabaseCheck::NotDue);
  EXPECT_EQ(second->backup, AutoBackupResult::Skipped);
}

TEST_F(AutoBackups, ANewBackupOnlyOnceTheNewestIsADayOld) {
  office.clock().advance(20s);
  ASSERT_TRUE(worker->poll());
  const fs::path first = backups() / auto_files().front();
  // Each cycle_after below moves the clock by an hour first.
  age_file(first, 22h);
  // A value no cycle would write, so that any recording by a skipped cycle shows.
  office.execute("UPDATE meta SET value = 'x' WHERE key = 'backup.auto_ok'");
  EXPECT_EQ(cycle_after(3600s).backup, AutoBackupResult::Skipped);
  EXPECT_EQ(auto_files().size(), 1u);
  EXPECT_EQ(meta("backup.auto_ok"), "x");  // a skipped cycle records nothing

  // 23 h plus the hour of cycle_after makes 86400 s. Only a backup younger than that blocks a new
  // one, so this one no longer does.
  age_file(first, 23h);  // exactly a day old when the cycle runs
  EXPECT_EQ(cycle_after(3600s).backup, AutoBackupResult::Written);
  EXPECT_EQ(auto_files().size(), 2u);
  EXPECT_EQ(meta("backup.auto_ok"), rfc3339_millis(office.clock().wall_now()));

  // A file dated in the future does not count as recent.
  for (const std::string& name : auto_files()) age_file(backups() / name, -2h);
  EXPECT_EQ(cycle_after(3600s).backup, AutoBackupResult::Written);
  EXPECT_EQ(auto_files().size(), 3u);
}

TEST_F(AutoBackups, RotationKeepsSevenAndSparesOtherBackups) {
  write_bytes(backups() / "hesto-backup-20200101-000000.hestobak", "a manual backup");
  write_bytes(backups() / "pre-restore-20200101-000000.hestobak", "kept");
  write_bytes(backups() / "media" / "stray", "no backup lists it");
  LogCapture log;
  office.clock().advance(20s);
  ASSERT_TRUE(worker->poll());
  std::vector<std::string> made = auto_files();
  for (int day = 1; day < 9; ++day) {
    // All files get the same modification time, so the rotation can tell old from new only by the
    // createdAt in their manifests.
    for (const std::string& name : auto_files()) age_file(backups() / name, 25h);
    ASSERT_EQ(cycle_after(24h).backup, AutoBackupResult::Written) << day;
    // Names are collected in the order of writing, since the folder alone no longer shows those
    // already rotated away.
    for (const std::string& name : auto_files()) {
      if (std::find(made.begin(), made.end(), name) == made.end()) made.push_back(name);
    }
  }
  (void)log.stop();
  ASSERT_EQ(made.size(), 9u);
  // Nine written, the two oldest gone.
  EXPECT_EQ(auto_files(), std::vector<std::string>(made.begin() + 2, made.end()));
  EXPECT_TRUE(fs::exists(backups() / "hesto-backup-20200101-000000.hestobak"));
  EXPECT_TRUE(fs::exists(backups() / "pre-restore-20200101-000000.hestobak"));
  // The kept backups still list the photo, so pruning spares it; the stray file is listed by none
  // and goes.
  EXPECT_EQ(folder_names(backups() / "media"), std::vector<std::string>{media_id(1)});
}

TEST_F(AutoBackups, AnUnreadableBackupStopsTheRotationButTheBackupCounts) {
  office.clock().advance(20s);
  ASSERT_TRUE(worker->poll());
  const std::string original = auto_files().front();
  // Eight older copies, one of them impossible to open (a dangling link).
  for (int n = 1; n <= 8; ++n) {
    const fs::path copy = backups() / fmt::format("auto-2020010{}-000000.hestobak", n);
    if (n == 5) {
      // The copies are dated at least 25 h back, so none of them blocks the new backup. The link
      // gets no date, because last_write_time follows it to a target that does not exist.
      fs::create_symlink(backups() / "nowhere", copy);
      continue;
    }
    fs::copy_file(backups() / original, copy);
    age_file(copy, std::chrono::hours(24 * n + 1));
  }
  age_file(backups() / original, 25h);
  LogCapture log;
  EXPECT_EQ(cycle_after(24h).backup, AutoBackupResult::Written);
  const auto lines = log.stop();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "WARN automatic backups not rotated: auto-20200105-000000.hestobak could not be read"),
            lines.end());
  // The original, eight copies and the new backup: nothing was removed. The warning does not turn
  // the cycle into a failure, so the success time is recorded all the same.
  EXPECT_EQ(auto_files().size(), 10u);
  EXPECT_EQ(meta("backup.auto_ok"), rfc3339_millis(office.clock().wall_now()));
}

TEST_F(AutoBackups, ADamagedBackupAmongTheKeptOnesStopsTheRotation) {
  office.clock().advance(20s);
  ASSERT_TRUE(worker->poll());
  const std::string original = auto_files().front();
  for (int n = 1; n <= 8; ++n) {
    const fs::path copy = backups() / fmt::format("auto-2020010{}-000000.hestobak", n);
    if (n == 2) {
      // Dated by its modification time: newer than the copies' creation.
      hesto::testing::write_text(copy, "not an archive");
    } else {
      fs::copy_file(backups() / original, copy);
    }
  }
  fs::remove(backups() / original);
  // The copies carry the original's createdAt, now ten days old. The damaged file has no manifest
  // and counts by its modification time, 24 * 2 + 1 = 49 h back, which makes it newer than the
  // copies and places it among the kept.
  office.clock().advance(240h);
  for (int n = 1; n <= 8; ++n) {
    age_file(backups() / fmt::format("auto-2020010{}-000000.hestobak", n), std::chrono::hours(24 * n + 1));
  }
  LogCapture log;
  // One second is enough, as the 240 hours have already carried the clock past the due time.
  EXPECT_EQ(cycle_after(1s).backup, AutoBackupResult::Written);
  const auto lines = log.stop();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "WARN automatic backups not rotated: auto-20200102-000000.hestobak could not be read"),
            lines.end());
  EXPECT_EQ(auto_files().size(), 9u);
}

TEST_F(AutoBackups, FailuresAreStoredAndTheNextSuccessClearsThem) {
  // An earlier success must survive a failed cycle, so that its date stays known.
  office.execute("INSERT INTO meta VALUES ('backup.auto_ok', '2020-01-01T00:00:00.000Z')");
  hesto::testing::write_text(backups(), "a file where the folder belongs");
  LogCapture log;
  EXPECT_EQ(cycle_after(20s).backup, AutoBackupResult::Failed);
  const auto lines = log.stop();
  EXPECT_NE(std::find_if(lines.begin(), lines.end(),
                         [](const std::string& l) { return l.starts_with("WARN automatic backup failed: "); }),
            lines.end());
  auto stored = parse_json(meta("backup.auto_error"));
  ASSERT_TRUE(stored.ok());
  EXPECT_TRUE(stored.value()["code"].is_string());
  EXPECT_TRUE(stored.value()["message"].is_string());
  EXPECT_EQ(stored.value()["at"], rfc3339_millis(office.clock().wall_now()));
  EXPECT_EQ(meta("backup.auto_ok"), "2020-01-01T00:00:00.000Z");

  fs::remove(backups());
  // Three photos with a row but no file: the backup is still written, and the number of missing
  // ones is recorded beside it.
  add_media(office, media_id(2), "3", /*on_disk=*/false);
  add_media(office, media_id(3), "4", /*on_disk=*/false);
  add_media(office, media_id(4), "5", /*on_disk=*/false);
  LogCapture quiet;
  EXPECT_EQ(cycle_after(3600s).backup, AutoBackupResult::Written);
  EXPECT_EQ(meta("backup.auto_error"), "");
  EXPECT_EQ(meta("backup.auto_missing"), "3");
  office.unlock_session();
  auto answer = office.call("backup_status");
  ASSERT_TRUE(answer.ok());
  EXPECT_EQ(answer.value()["autoMissingMedia"], 3);
  EXPECT_EQ(answer.value()["lastAutoOk"], rfc3339_millis(office.clock().wall_now()));

  office.execute("DELETE FROM media WHERE id != '" + media_id(1) + "'");
  // The last backup is only an hour old and would make the cycle skip; with nothing missing any
  // more, the new one must clear the stored count.
  for (const std::string& name : auto_files()) age_file(backups() / name, 25h);
  EXPECT_EQ(cycle_after(3600s).backup, AutoBackupResult::Written);
  EXPECT_EQ(meta("backup.auto_missing"), "");
  (void)quiet.stop();
}

TEST_F(AutoBackups, TheWeeklyCheckMarksADamagedDatabaseForTheNextStart) {
  {
    // The scope closes this connection before the cycle runs. The index keeps entries for 1 and 2,
    // although its edited definition admits only 3.
    auto c = Connection::open((office.data_dir() / "hesto.sqlite").string());
    ASSERT_TRUE(c.ok());
    ASSERT_TRUE(c.value()
                    .execute_batch("CREATE TABLE t (a INTEGER); CREATE INDEX ti ON t(a);"
                                   "INSERT INTO t VALUES (1), (2), (3);"
                                   "PRAGMA writable_schema = ON;"
                                   "UPDATE sqlite_master SET sql = 'CREATE INDEX ti ON t(a) WHERE a > 2' "
                                   "WHERE name = 'ti'")
                    .ok());
  }
  LogCapture log;
  auto cycle = cycle_after(20s);
  const auto lines = log.stop();
  EXPECT_EQ(cycle.check, DatabaseCheck::Damaged);
  EXPECT_EQ(hesto::testing::read_text(office.data_dir() / "check-database"), "a damaged page was met\n");
  EXPECT_EQ(meta("db.integrity_checked_at"), "");
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "ERROR weekly database check: the database is damaged; the next start offers the repair"),
            lines.end());
}

TEST_F(AutoBackups, TheCycleWaitsForTheBackupLockBeforeItsCheck) {
  // Held through a pointer so that reset() can release the lock in mid-test, on the same thread
  // that took it.
  auto held = std::make_unique<std::unique_lock<std::mutex>>(lock_backup_operations());
  office.clock().advance(20s);
  std::atomic<bool> done{false};
  std::thread cycle([&] {
    LogCapture quiet;
    worker->poll();
    done = true;
  });
  // This is real time, not the harness clock: long enough for a cycle that ignored the lock to
  // leave traces.
  std::this_thread::sleep_for(300ms);
  // A restore holding the lock keeps both the check and the backup away.
  EXPECT_FALSE(done);
  EXPECT_EQ(meta("db.integrity_checked_at"), "");
  EXPECT_FALSE(fs::exists(backups()));
  held.reset();
  cycle.join();
  EXPECT_NE(meta("db.integrity_checked_at"), "");
  EXPECT_EQ(auto_files().size(), 1u);
}

}  // namespace
}  // namespace hesto
