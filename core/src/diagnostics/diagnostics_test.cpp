#include "diagnostics/support_file.h"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdio.h>

#include <fmt/format.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <thread>

#include "backup/backup_list.h"
#include "clock/time_text.h"
#include "diagnostics/diagnostics_summary.h"
#include "logging/log.h"
#include "store/meta.h"
#include "testing/backup_fixture.h"
#include "testing/fault_file_system.h"
#include "testing/store_scratch.h"
#include "testing/move_race.h"
#include "updater/updater.h"

namespace hesto {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using namespace hesto::backup_testing;
using hesto::testing::BackendHarness;
using hesto::testing::LogCapture;
using hesto::testing::TempFolder;

// Runs a shell command and answers its standard output; fails the test when
// the command cannot run or ends with another status than 0.
std::string run_tool(const std::string& command) {
  std::string out;
  FILE* pipe = ::popen(command.c_str(), "r");
  EXPECT_NE(pipe, nullptr) << command;
  if (pipe == nullptr) return out;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
  const int status = ::pclose(pipe);
  EXPECT_EQ(status, 0) << command << "\n" << out;
  return out;
}

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The log writer installed on a folder of the test, taken away again at the
// end (it is process-wide).
class InstalledLog {
 public:
  explicit InstalledLog(const fs::path& folder, std::uint64_t size_limit = kLogSizeLimit) {
    fs::create_directories(folder);
    LogFile file;
    file.logs_folder = folder;
    file.size_limit = size_limit;
    EXPECT_TRUE(open_log_file(file).ok());
    *lock_logger() = std::move(file);
  }
  ~InstalledLog() { *lock_logger() = std::nullopt; }
};

// ---------------------------------------------------------------------------
// The summary.

class DiagnosticsSummary : public ::testing::Test {
 protected:
  ReplyValue summary() {
    auto answer = office.call("diagnostics_summary");
    EXPECT_TRUE(answer.ok());
    return answer.ok() ? answer.value() : ReplyValue();
  }
  std::set<std::string> keys(const ReplyValue& object) {
    std::set<std::string> names;
    for (const auto& [key, value] : object.items()) names.insert(key);
    return names;
  }
  BackendHarness office;
};

TEST_F(DiagnosticsSummary, HoldsEveryFieldWithoutASession) {
  add_media(office, media_id(1), "12345");
  office.execute("INSERT INTO meta VALUES ('backup.auto_ok', '2026-12-01T00:00:00.000Z'),"
                 "('backup.auto_error', '{\"code\":\"DISK_SPACE_LOW\",\"message\":\"رسالة\",\"at\":\"2026-12-02T00:00:00.000Z\"}'),"
                 "('backup.auto_missing', '3')");
  const char* saved_tz = std::getenv("TZ");
  const std::string old_tz = saved_tz ? saved_tz : "";
  ::setenv("TZ", "Asia/Kathmandu", 1);
  ::tzset();
  const ReplyValue s = summary();
  if (saved_tz) {
    ::setenv("TZ", old_tz.c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();

  EXPECT_EQ(keys(s), (std::set<std::string>{"appVersion", "arch", "backup", "counts", "disk", "generatedAt", "os",
                                            "restoreRecovery", "schemaVersion", "utcOffsetMinutes"}));
  EXPECT_EQ(s["appVersion"], HESTO_BUILD_VERSION);
  EXPECT_EQ(s["os"], "linux");
  EXPECT_EQ(s["arch"], "x86_64");
  EXPECT_EQ(s["generatedAt"], rfc3339_millis(office.clock().wall_now()));
  EXPECT_EQ(s["schemaVersion"], 4);
  EXPECT_EQ(s["utcOffsetMinutes"], 345);
  EXPECT_TRUE(s["restoreRecovery"].is_null());
  EXPECT_EQ(s["counts"], (ReplyValue{{"auditRows", 0}, {"clients", 0}, {"deals", 0}, {"mediaAttached", 1},
                                     {"mediaBytes", 5}, {"properties", 0}}));
  EXPECT_EQ(s["backup"]["lastAutoOk"], "2026-12-01T00:00:00.000Z");
  // The code and time of the failure, never its message.
  EXPECT_EQ(s["backup"]["autoError"], (ReplyValue{{"at", "2026-12-02T00:00:00.000Z"}, {"code", "DISK_SPACE_LOW"}}));
  EXPECT_EQ(s["backup"]["autoMissingMedia"], "3");
  EXPECT_EQ(s["backup"]["files"], ReplyValue::array());
  EXPECT_EQ(keys(s["disk"]), (std::set<std::string>{"databaseBytes", "fileSystem", "freeBytes"}));
  EXPECT_EQ(s["disk"]["databaseBytes"], fs::file_size(office.data_dir() / "hesto.sqlite"));
  EXPECT_TRUE(s["disk"]["freeBytes"].is_number_unsigned());
  EXPECT_TRUE(s["disk"]["fileSystem"].is_string());
}

TEST_F(DiagnosticsSummary, WhatCannotBeReadBecomesMinusOneOrNull) {
  office.execute("ALTER TABLE deals RENAME TO deals_elsewhere");
  office.execute("INSERT INTO meta VALUES ('backup.auto_error', 'oops'), ('backup.auto_missing', 'seven')");
  const ReplyValue s = summary();
  EXPECT_EQ(s["counts"]["deals"], -1);
  EXPECT_EQ(s["counts"]["properties"], 0);
  EXPECT_TRUE(s["backup"]["autoError"].is_null());
  EXPECT_TRUE(s["backup"]["lastAutoOk"].is_null());
  EXPECT_EQ(s["backup"]["autoMissingMedia"], "seven");

  office.execute("DELETE FROM meta WHERE key = 'backup.auto_error'");
  office.execute("INSERT INTO meta VALUES ('backup.auto_error', '{\"code\":\"X\"}')");
  EXPECT_EQ(summary()["backup"]["autoError"], (ReplyValue{{"at", nullptr}, {"code", "X"}}));
}

TEST_F(DiagnosticsSummary, ListsTheTwentyNewestBackups) {
  const auto now = std::chrono::system_clock::now();
  for (int n = 0; n < 25; ++n) {
    const fs::path file = office.data_dir() / "backups" / fmt::format("auto-{:02}.hestobak", n);
    write_bytes(file, std::string(static_cast<std::size_t>(n), 'x'));
    fs::last_write_time(file, fs::file_time_type::clock::from_sys(now - std::chrono::hours(n)));
  }
  const ReplyValue files = summary()["backup"]["files"];
  ASSERT_EQ(files.size(), 20u);
  for (int n = 0; n < 20; ++n) {
    EXPECT_EQ(files[n]["file"], fmt::format("auto-{:02}.hestobak", n));
    EXPECT_EQ(files[n]["bytes"], n);
  }
}

TEST_F(DiagnosticsSummary, AnswersAfterAFailedRestoreAndTellsTheRecovery) {
  office.service().with_backend([](Backend& backend) {
    backend.restore_recovery = RestoreRecovery::RolledBack;
    backend.restore_failed = true;
  });
  EXPECT_EQ(summary()["restoreRecovery"], "rolledBack");
  LogCapture quiet;
  auto refused = office.call("backup_list");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "STORAGE_ERROR");
  TempFolder out;
  auto exported = office.call("diagnostics_export", "{\"path\":" + ReplyValue((out / "s.zip").string()).dump() + "}");
  EXPECT_TRUE(exported.ok());
}

// ---------------------------------------------------------------------------
// The support file.

TEST(SupportFile, CollectsTheLogAndItsCopiesUpToThirtyOne) {
  TempFolder logs;
  for (const char* name : {"hesto.log", "hesto.log.2", "hesto.log.31", "hesto.log.32", "hesto.log.x"}) {
    hesto::testing::write_text(logs / name, name);
  }
  fs::create_directories(logs / "hesto.log.3");
  std::vector<fs::path> want = {logs / "hesto.log", logs / "hesto.log.2", logs / "hesto.log.31"};
  EXPECT_EQ(collect_log_files(logs.path()), want);
}

class SupportExport : public ::testing::Test {
 protected:
  Result<ReplyValue> export_to(const fs::path& path) {
    return office.call("diagnostics_export", "{\"path\":" + ReplyValue(path.string()).dump() + "}");
  }
  // Each entry's name and bytes, read with Python's zipfile (names in order,
  // one per line, then the bytes as hex).
  std::vector<std::pair<std::string, std::string>> entries_by_python(const fs::path& zip) {
    const std::string script =
        "import sys, zipfile\n"
        "z = zipfile.ZipFile(sys.argv[1])\n"
        "assert z.testzip() is None\n"
        "for i in z.infolist():\n"
        "    assert i.compress_type == zipfile.ZIP_DEFLATED, i.filename\n"
        "    assert i.date_time == (1980, 1, 1, 0, 0, 0), i.filename\n"
        "    assert (i.external_attr >> 16) == 0o100644, i.filename\n"
        "    assert i.extract_version == 20 and i.extra == b'', i.filename\n"
        "    print(i.filename, z.read(i).hex())\n";
    hesto::testing::write_text(scratch / "read_zip.py", script);
    const std::string out = run_tool("python3 " + quoted(scratch / "read_zip.py") + " " + quoted(zip));
    std::vector<std::pair<std::string, std::string>> entries;
    std::size_t start = 0;
    while (start < out.size()) {
      std::size_t end = out.find('\n', start);
      const std::string line = out.substr(start, end - start);
      start = end + 1;
      const std::size_t space = line.find(' ');
      std::string bytes;
      for (std::size_t i = space + 1; i + 1 < line.size(); i += 2) {
        bytes.push_back(static_cast<char>(std::stoi(line.substr(i, 2), nullptr, 16)));
      }
      entries.emplace_back(line.substr(0, space), bytes);
    }
    return entries;
  }
  // The names that `unzip -l` lists, in its order.
  std::vector<std::string> names_by_unzip(const fs::path& zip) {
    const std::string out = run_tool("unzip -Z1 " + quoted(zip));
    const std::string listing = run_tool("unzip -l " + quoted(zip));
    std::vector<std::string> names;
    std::size_t start = 0;
    while (start < out.size()) {
      const std::size_t end = out.find('\n', start);
      names.push_back(out.substr(start, end - start));
      EXPECT_NE(listing.find(names.back()), std::string::npos);
      start = end + 1;
    }
    return names;
  }

  BackendHarness office;
  TempFolder scratch;
  TempFolder out;
};

TEST_F(SupportExport, HoldsTheSummaryAndTheLogsOldestFirstAndNoSecret) {
  ASSERT_TRUE(office.call("office_code_create", R"({"code":"4759"})").ok());
  office.unlock_session();
  ASSERT_TRUE(office.call("pin_set", R"({"password":"4759","pin":"2580"})").ok());
  const fs::path logs = office.data_dir() / "logs";
  write_bytes(logs / "hesto.log.2", "the oldest copy\n");
  write_bytes(logs / "hesto.log.1", "the newer copy\n");
  write_bytes(logs / "hesto.log.32", "never taken\n");
  InstalledLog log(logs);
  // Lines that carry the secrets' operations, right and wrong.
  LogCapture quiet;
  (void)office.call("session_lock");
  (void)office.call("session_login", R"({"password":"0000"})");
  (void)office.call("session_login", R"({"password":"4759"})");
  (void)office.call("session_login_pin", R"({"pin":"2580"})");
  (void)office.call("pin_set", R"({"password":"1111","pin":"9999"})");
  (void)quiet.stop();

  auto saved = export_to(out / "support");
  ASSERT_TRUE(saved.ok()) << saved.error().code;
  const fs::path zip = out / "support";
  EXPECT_EQ(saved.value(), (ReplyValue{{"bytes", fs::file_size(zip)}, {"path", zip.string()}, {"saved", true}}));
  EXPECT_FALSE(fs::exists(out / "support.zip.part"));

  const std::vector<std::string> order = {"diagnostics.json", "logs/hesto.log.2", "logs/hesto.log.1",
                                          "logs/hesto.log"};
  EXPECT_EQ(names_by_unzip(zip), order);
  const auto entries = entries_by_python(zip);
  ASSERT_EQ(entries.size(), order.size());
  EXPECT_EQ(entries[1].second, "the oldest copy\n");
  EXPECT_EQ(entries[2].second, "the newer copy\n");
  // The log as it was when read: the export's own line comes after.
  const std::string log_now = hesto::testing::read_text(logs / "hesto.log");
  EXPECT_EQ(log_now.substr(0, entries[3].second.size()), entries[3].second);
  EXPECT_NE(entries[3].second.find("command session_login failed"), std::string::npos);
  EXPECT_NE(log_now.find("INFO diagnostics file exported"), std::string::npos);

  auto summary = parse_json(entries[0].second);
  ASSERT_TRUE(summary.ok());
  EXPECT_EQ(summary.value()["appVersion"], HESTO_BUILD_VERSION);
  EXPECT_EQ(entries[0].second.substr(0, 4), "{\n  ");  // two spaces of indent

  std::vector<std::string> secrets = {"4759", "2580", "9999", "1111",
                                      office.query_text("SELECT value FROM meta WHERE key = 'office.password'"),
                                      office.query_text("SELECT value FROM meta WHERE key = 'security.pin'")};
  EXPECT_GT(secrets[4].size(), 20u);
  EXPECT_GT(secrets[5].size(), 20u);
  if (const std::string key = default_updater_settings().pubkey; !key.empty()) secrets.push_back(key);
  // Searched: every entry unpacked, with the summary's disk figures and
  // counts (numbers of this machine, where any four digits may turn up)
  // left out.
  JsonValue searched = summary.value();
  searched.erase("disk");
  searched.erase("counts");
  std::string everything = searched.dump();
  for (std::size_t e = 1; e < entries.size(); ++e) everything += entries[e].first + "\n" + entries[e].second;
  for (const std::string& secret : secrets) {
    EXPECT_EQ(everything.find(secret), std::string::npos) << "the support file holds " << secret;
  }
}

// The computer's file system, except that the first read of a log file
// sets another thread writing enough lines to rotate the log twice, and
// gives it a moment before the read goes on.
class RotatingWhileRead final : public FileSystem {
 public:
  ~RotatingWhileRead() override {
    if (writer_.joinable()) writer_.join();
  }
  IoResult<std::unique_ptr<WritableFile>> create_new(const fs::path& p) override { return real().create_new(p); }
  IoResult<std::unique_ptr<WritableFile>> open_append(const fs::path& p) override { return real().open_append(p); }
  IoResult<std::string> read_file(const fs::path& p) override {
    if (!started_.exchange(true)) {
      std::atomic<bool> began{false};
      writer_ = std::thread([&began] {
        began = true;
        for (int n = 1000; n < 1040; ++n) write_log_line(LogLevel::INFO, fmt::format("line {:08}", n));
      });
      while (!began) std::this_thread::yield();
      std::this_thread::sleep_for(200ms);
    }
    return real().read_file(p);
  }
  IoResult<FileStatus> status(const fs::path& p) override { return real().status(p); }
  IoResult<FileStatus> entry_status(const fs::path& p) override { return real().entry_status(p); }
  IoStatus rename(const fs::path& a, const fs::path& b) override { return real().rename(a, b); }
  IoStatus remove_file(const fs::path& p) override { return real().remove_file(p); }
  IoStatus create_folders(const fs::path& p) override { return real().create_folders(p); }
  IoStatus flush_folder(const fs::path& p) override { return real().flush_folder(p); }
  IoResult<std::vector<FolderEntry>> list_folder(const fs::path& p) override { return real().list_folder(p); }
  IoResult<std::unique_ptr<ReadableFile>> open_read(const fs::path& p) override { return real().open_read(p); }
  IoStatus remove_tree(const fs::path& p) override { return real().remove_tree(p); }
  IoStatus create_folder(const fs::path& p, std::uint32_t mode) override { return real().create_folder(p, mode); }
  IoStatus sync_file(const fs::path& p) override { return real().sync_file(p); }
  IoResult<std::uint64_t> free_space(const fs::path& p) override { return real().free_space(p); }
  IoResult<std::vector<FileIdentity>> folder_lineage(const fs::path& p) override { return real().folder_lineage(p); }
  IoResult<std::uint64_t> file_system_type(const fs::path& p) override { return real().file_system_type(p); }

 private:
  static FileSystem& real() { return real_file_system(); }
  std::atomic<bool> started_{false};
  std::thread writer_;
};

TEST_F(SupportExport, TheLogsAreOneConsistentSetWhileTheLogRotates) {
  const fs::path logs = office.data_dir() / "logs";
  fs::create_directories(logs);
  RotatingWhileRead file_system;
  {
    LogFile file;
    file.logs_folder = logs;
    file.size_limit = 400;  // about 13 lines a file
    file.file_system = &file_system;
    ASSERT_TRUE(open_log_file(file).ok());
    *lock_logger() = std::move(file);
  }
  struct Uninstall {
    ~Uninstall() { *lock_logger() = std::nullopt; }
  } uninstall;
  for (int n = 0; n < 40; ++n) write_log_line(LogLevel::INFO, fmt::format("line {:08}", n));

  auto saved = export_to(out / "s.zip");
  ASSERT_TRUE(saved.ok()) << saved.error().code;
  // Every numbered line once, in order, with none missing between the first
  // and the last: no file was taken twice or lost to the rotation.
  const auto entries = entries_by_python(out / "s.zip");
  ASSERT_EQ(entries.size(), 6u);  // the summary, hesto.log and its four copies
  std::vector<int> numbers;
  for (std::size_t e = 1; e < entries.size(); ++e) {
    const std::string& text = entries[e].second;
    for (std::size_t at = text.find("line "); at != std::string::npos; at = text.find("line ", at + 1)) {
      numbers.push_back(std::stoi(text.substr(at + 5, 8)));
    }
  }
  ASSERT_FALSE(numbers.empty());
  EXPECT_EQ(numbers.back(), 39);  // taken before the other thread wrote
  for (std::size_t i = 1; i < numbers.size(); ++i) ASSERT_EQ(numbers[i], numbers[i - 1] + 1);
}

TEST_F(SupportExport, AFailureLeavesNothingBehind) {
  InstalledLog log(office.data_dir() / "logs");
  LogCapture quiet;
  // The chosen place is a folder: the final rename fails.
  fs::create_directories(out / "taken.zip");
  auto refused = export_to(out / "taken.zip");
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "STORAGE_ERROR");
  EXPECT_TRUE(fs::is_directory(out / "taken.zip"));
  EXPECT_FALSE(fs::exists(out / "taken.zip.part"));
  // A folder that does not exist.
  auto missing = export_to(out / "gone" / "s.zip");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "FILE_MISSING");
  auto no_path = office.call("diagnostics_export", "{}");
  ASSERT_FALSE(no_path.ok());
  EXPECT_EQ(no_path.error().code, "VALIDATION_ERROR");
  EXPECT_EQ(folder_names(out.path()), std::vector<std::string>{"taken.zip"});
}

// The support file never replaces a file of the data folder, however the
// chosen path reaches it; nothing is written and the office data stay whole.
TEST_F(SupportExport, RefusesEveryPlaceInsideTheDataFolder) {
  InstalledLog log(office.data_dir() / "logs");
  const fs::path data = office.data_dir();
  fs::create_directories(data / "backups");
  hesto::testing::write_text(data / "backups" / "auto-1.hestobak", "backup");
  fs::create_directory_symlink(data, out / "data-link");
  const auto state = [&] {
    std::map<std::string, std::string> files;
    for (const auto& e : fs::recursive_directory_iterator(data)) {
      if (e.is_regular_file() && e.path().parent_path().filename() != "logs") {
        files[e.path().string()] = hesto::testing::read_text(e.path());
      }
    }
    return files;
  };
  const auto before = state();
  const fs::path refused[] = {
      data / "hesto.sqlite",
      data / "backups" / "auto-1.hestobak",
      data / "logs" / "hesto.log",
      data / "new-support.zip",
      data,
      out / "data-link" / "hesto.sqlite",
      data / "backups" / ".." / "hesto.sqlite",
      out / "elsewhere" / ".." / "data-link" / "support.zip",
  };
  fs::create_directories(out / "elsewhere");
  for (const fs::path& path : refused) {
    auto answer = export_to(path);
    ASSERT_FALSE(answer.ok()) << path;
    EXPECT_EQ(answer.error(), support_destination_error()) << path;
  }
  EXPECT_EQ(state(), before);
  EXPECT_FALSE(fs::exists(data / "new-support.zip"));
  EXPECT_FALSE(fs::exists(data / "hesto.sqlite.zip.part"));
  // The office goes on as before.
  EXPECT_TRUE(office.call("diagnostics_summary", "{}").ok());
  EXPECT_TRUE(export_to(out / "support.zip").ok());
}

// The data folder is judged by what it is, not by the text of the path: a
// folder that does not exist yet, then "..", then a link reaches nothing (no
// folder is made for the support file), and a second mount of the folder
// is refused like the folder itself.
TEST_F(SupportExport, RefusesTheDataFolderWhateverPathReachesIt) {
  auto files = std::make_shared<hesto::testing::FaultFileSystem>();
  BackendHarness twin_office(files);
  const fs::path data = twin_office.data_dir();
  files->mount_twin(out / "mounted", data);
  fs::create_directories(data / "logs");
  fs::create_directory_symlink(data, out / "data-link");
  const std::string database_before = hesto::testing::read_text(data / "hesto.sqlite");
  const auto export_there = [&](const fs::path& path) {
    return twin_office.call("diagnostics_export", "{\"path\":" + ReplyValue(path.string()).dump() + "}");
  };
  for (const fs::path& path : {out / "mounted" / "hesto.sqlite", out / "mounted" / "logs" / "hesto.log",
                               out / "mounted"}) {
    auto answer = export_there(path);
    ASSERT_FALSE(answer.ok()) << path;
    EXPECT_EQ(answer.error(), support_destination_error()) << path;
  }
  auto unreachable = export_there(out / "not-yet" / ".." / "data-link" / "hesto.sqlite");
  ASSERT_FALSE(unreachable.ok());
  EXPECT_EQ(unreachable.error().code, "FILE_MISSING");
  EXPECT_FALSE(fs::exists(out / "not-yet"));
  EXPECT_EQ(hesto::testing::read_text(data / "hesto.sqlite"), database_before);
  EXPECT_FALSE(fs::exists(data / "hesto.sqlite.zip.part"));
  EXPECT_TRUE(export_there(out / "support.zip").ok());
}

// The folder that holds the chosen name is the one judged, whatever the
// chosen path itself is: chosen as "<data>/media" with "media" a link, the
// support file replaced the link and the next start failed. And each folder
// of the office's data is guarded wherever it lies: the photos on a second
// disk behind that link, a second mount of the photos or the logs.
TEST_F(SupportExport, JudgesTheFolderThatHoldsTheChosenNameWhereverTheDataLie) {
  auto files = std::make_shared<hesto::testing::FaultFileSystem>();
  BackendHarness linked_office(files);
  const fs::path data = linked_office.data_dir();
  const fs::path photos = out / "disk2" / "media";
  write_bytes(photos / "photo", "photo");
  fs::remove_all(data / "media");
  fs::create_directory_symlink(photos, data / "media");
  write_bytes(data / "logs" / "hesto.log", "log");
  files->mount_twin(out / "mnt-media", photos);
  files->mount_twin(out / "mnt-logs", data / "logs");
  const auto export_there = [&](const fs::path& path) {
    return linked_office.call("diagnostics_export", "{\"path\":" + ReplyValue(path.string()).dump() + "}");
  };
  for (const fs::path& path : {data / "media", data / "logs", photos / "photo", photos / "support.zip",
                               out / "mnt-media" / "photo", out / "mnt-logs" / "hesto.log"}) {
    auto answer = export_there(path);
    ASSERT_FALSE(answer.ok()) << path;
    EXPECT_EQ(answer.error(), support_destination_error()) << path;
  }
  EXPECT_TRUE(fs::is_symlink(data / "media"));
  EXPECT_EQ(fs::read_symlink(data / "media"), photos);
  EXPECT_EQ(folder_names(photos), std::vector<std::string>{"photo"});
  EXPECT_EQ(hesto::testing::read_text(photos / "photo"), "photo");
  EXPECT_EQ(hesto::testing::read_text(data / "logs" / "hesto.log"), "log");
  EXPECT_TRUE(export_there(out / "disk2" / "support.zip").ok());
}

// A link on the way to the office's data is office data: a support file
// saved over a shortcut that a file of the data is reached through would cut
// that file off (the database moved there could no longer be opened). The
// shortcut, and a name of the user's own that leads to it, are refused; a
// name beside them is not.
TEST_F(SupportExport, NeverReplacesALinkOnTheWayToTheOfficeData) {
  const fs::path home = out / "home";
  const ShortcutChain chain = lay_shortcut_chain(out.path(), office.data_dir());
  for (const fs::path& path : {chain.shortcut, chain.mine}) {
    auto answer = export_to(path);
    ASSERT_FALSE(answer.ok()) << path;
    EXPECT_EQ(answer.error(), support_destination_error()) << path;
  }
  expect_shortcut_chain_kept(chain);
  EXPECT_FALSE(fs::exists(home / "backup-shortcut.zip.part"));
  EXPECT_TRUE(export_to(home / "support.zip").ok());
}

// A folder link in the middle of the way to the photos (~/Pictures on a
// second disk, the photos at ~/Pictures/hesto-media) is office data like a
// last one: a support file saved as ~/Pictures was answered saved and
// replaced the link, cutting the photos off. It is refused and the link
// stays; a name beside it saves.
TEST_F(SupportExport, NeverReplacesAFolderLinkInTheMiddleOfTheWay) {
  const fs::path home = out / "home";
  const fs::path data = office.data_dir();
  write_bytes(out / "disk2" / "pics" / "hesto-media" / "photo", "photo");
  fs::create_directories(home);
  fs::create_directory_symlink(out / "disk2" / "pics", home / "Pictures");
  fs::remove_all(data / "media");
  fs::create_directory_symlink(home / "Pictures" / "hesto-media", data / "media");
  for (const fs::path& path : {home / "Pictures", home / "." / "Pictures"}) {
    auto answer = export_to(path);
    ASSERT_FALSE(answer.ok()) << path;
    EXPECT_EQ(answer.error(), support_destination_error()) << path;
  }
  EXPECT_EQ(fs::read_symlink(home / "Pictures"), out / "disk2" / "pics");
  EXPECT_EQ(hesto::testing::read_text(data / "media" / "photo"), "photo");
  EXPECT_TRUE(export_to(home / "support.zip").ok());
}

// The part file's name is never taken by removing what lies there: a link
// of a chain to the office's data at "<name>.zip.part" was deleted, cutting
// the data off. The chain stays and the support file is saved beside it.
TEST_F(SupportExport, NeverRemovesWhatLiesAtThePartFilesName) {
  const fs::path home = out / "home";
  const fs::path data = office.data_dir();
  write_bytes(out / "disk2" / "kept.hestobak", "kept");
  fs::create_directories(home);
  fs::create_directories(data / "backups");
  fs::create_symlink(out / "disk2" / "kept.hestobak", home / "s.zip.part");
  fs::create_symlink(home / "s.zip.part", data / "backups" / "kept.hestobak");
  write_bytes(home / "t.zip.part", "left by an earlier save");
  for (const char* name : {"s.zip", "t.zip"}) {
    auto saved = export_to(home / name);
    ASSERT_TRUE(saved.ok()) << name << ": " << saved.error().message;
    EXPECT_TRUE(fs::is_regular_file(home / name));
  }
  EXPECT_EQ(fs::read_symlink(home / "s.zip.part"), out / "disk2" / "kept.hestobak");
  EXPECT_EQ(hesto::testing::read_text(data / "backups" / "kept.hestobak"), "kept");
  EXPECT_EQ(hesto::testing::read_text(home / "t.zip.part"), "left by an earlier save");
  EXPECT_EQ(folder_names(home), (std::vector<std::string>{"s.zip", "s.zip.part", "t.zip", "t.zip.part"}));
}

// The chosen folder swapped for a link to the data folder between the check
// and the write (the fault twin's hook swaps the two names at one step of
// the save, a later step each round) never puts the support file, nor a part
// file, in the data folder: the database stays byte for byte.
TEST_F(SupportExport, AFolderSwappedForALinkAfterTheCheckChangesNothingInTheData) {
  auto files = std::make_shared<hesto::testing::FaultFileSystem>();
  BackendHarness swapped_office(files);
  const fs::path data = swapped_office.data_dir();
  const fs::path chosen = out / "chosen";
  const fs::path other = out / "other";
  fs::create_directories(chosen);
  fs::create_directory_symlink(data, other);
  const std::string database = hesto::testing::read_text(data / "hesto.sqlite");
  const auto data_parts = [&] {
    std::vector<std::string> parts;
    for (const auto& e : fs::directory_iterator(data)) {
      if (e.path().filename().string().find(".part") != std::string::npos) parts.push_back(e.path().string());
    }
    return parts;
  };
  for (int round = 1; round <= 12; ++round) {
    SCOPED_TRACE(round);
    int step = 0;
    files->before_step = [&](const hesto::testing::FaultFileSystem::Step&) {
      if (++step == round) {
        ASSERT_EQ(::renameat2(AT_FDCWD, chosen.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
      }
    };
    auto answer = swapped_office.call("diagnostics_export",
                                      "{\"path\":" + ReplyValue((chosen / "hesto.sqlite").string()).dump() + "}");
    files->before_step = nullptr;
    const bool swapped = step >= round;
    if (swapped) {
      ASSERT_EQ(::renameat2(AT_FDCWD, chosen.c_str(), AT_FDCWD, other.c_str(), RENAME_EXCHANGE), 0);
    }
    EXPECT_EQ(hesto::testing::read_text(data / "hesto.sqlite"), database);
    EXPECT_EQ(data_parts(), std::vector<std::string>{});
    ASSERT_TRUE(fs::is_directory(chosen) && !fs::is_symlink(chosen));
    if (answer.ok()) {
      EXPECT_TRUE(fs::is_regular_file(chosen / "hesto.sqlite"));
    }
    if (!swapped) break;
  }
}

// A name the file system takes saves, up to 255 bytes: the part name is
// shortened to fit where "<name>.zip.part" would not.
TEST_F(SupportExport, ANameOfUpTo255BytesSaves) {
  for (const std::size_t length : {251u, 253u, 255u}) {
    const std::string name = std::string(length - 4, 'n') + ".zip";
    auto saved = export_to(out / name);
    ASSERT_TRUE(saved.ok()) << length << ": " << saved.error().message;
    EXPECT_TRUE(fs::is_regular_file(out / name));
  }
  EXPECT_EQ(folder_names(out.path()).size(), 3u);
}

// Where the file system answers EINVAL to every rename flag (ntfs-3g, NFS,
// FUSE without rename2), the support file saves under a new name as over
// an older file of the same name.
TEST_F(SupportExport, SavesWhereTheFileSystemKnowsNoRenameFlags) {
  hesto::testing::FaultFileSystem files;
  files.refuse_rename_flags = true;
  write_bytes(out / "old.zip", "an older support file");
  for (const char* name : {"new.zip", "old.zip"}) {
    auto saved = write_support_file(ReplyValue::object(), {}, out / name, files);
    ASSERT_TRUE(saved.ok()) << name << ": " << saved.error().code << " " << saved.error().message;
    EXPECT_EQ(names_by_unzip(out / name), std::vector<std::string>{"diagnostics.json"}) << name;
  }
  EXPECT_EQ(folder_names(out.path()), (std::vector<std::string>{"new.zip", "old.zip"}));
}

TEST_F(SupportExport, AMoveFailingAtAnyCallKeepsALinkPutAtTheChosenName) {
  hesto::testing::expect_a_failing_move_keeps_a_link_at_the_chosen_name(
      "s.zip", [](hesto::testing::FaultFileSystem& files, const fs::path& chosen) {
        return write_support_file(ReplyValue::object(), {}, chosen, files).ok();
      });
}

TEST_F(SupportExport, WithoutALogWriterTheFileHoldsOnlyTheSummary) {
  auto saved = export_to(out / "s.zip");
  ASSERT_TRUE(saved.ok());
  EXPECT_EQ(names_by_unzip(out / "s.zip"), std::vector<std::string>{"diagnostics.json"});
}

}  // namespace
}  // namespace hesto
