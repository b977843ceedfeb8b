/*
 * Gathers program, database, backup and disk facts into one JSON object. build_diagnostics_summary
 * fills it part by part from the helpers above it, and a read that fails becomes -1, null or an
 * empty list in its own field, so the other fields are still filled. The database figures go
 * through query_single_number and the stored backup state through meta_text, both on the Backend's
 * one store, which is why the caller must hold the backend mutex throughout.
 */
#include "diagnostics/diagnostics_summary.h"

#include <ctime>

#include "base/app_version.h"
#include "backup/backup_files.h"
#include "backup/backup_list.h"
#include "clock/time_text.h"
#include "files/folders.h"
#include "json/json_reader.h"
#include "service/backend.h"
#include "service/bootstrap.h"
#include "store/meta.h"
#include "store/sqlite_connection.h"


namespace hesto {

namespace {

// This and the architecture below are fixed when the program is built, not asked of the running
// machine.
constexpr std::string_view kOperatingSystem = "linux";
#if defined(__x86_64__)
constexpr std::string_view kArchitecture = "x86_64";
#elif defined(__aarch64__)
constexpr std::string_view kArchitecture = "aarch64";
#else
constexpr std::string_view kArchitecture = "unknown";
#endif

// With 25 backups listed, the first 20 in list_backups' order are kept and the last five left out.
constexpr std::size_t kBackupFilesShown = 20;

// A meta value, none when absent or unreadable.
std::optional<std::string> meta_text(Backend& backend, std::string_view key) {
  auto value = read_meta(backend.store, key);
  if (!value.ok()) return std::nullopt;
  return value.value();
}

// A stored empty text stays an empty string; null stands only for a missing optional.
ReplyValue text_or_null(const std::optional<std::string>& text) {
  return text ? ReplyValue(*text) : ReplyValue(nullptr);
}

// Each figure runs its own statement, so if the deals table cannot be read, deals is -1 while
// properties is still counted.
ReplyValue counts(Backend& backend) {
  ReplyValue value = ReplyValue::object();
  value["properties"] = query_single_number(backend, "SELECT COUNT(*) FROM properties");
  value["deals"] = query_single_number(backend, "SELECT COUNT(*) FROM deals");
  value["clients"] = query_single_number(backend, "SELECT COUNT(*) FROM clients");
  value["mediaAttached"] = query_single_number(backend, "SELECT COUNT(*) FROM media WHERE status = 'attached'");
  // SUM over no rows is NULL in SQL; COALESCE turns that into 0 bytes.
  value["mediaBytes"] =
      query_single_number(backend, "SELECT COALESCE(SUM(bytes), 0) FROM media WHERE status = 'attached'");
  value["auditRows"] = query_single_number(backend, "SELECT COUNT(*) FROM audit");
  return value;
}

// Only the code and time of the last failure: its message is for the
// office, not for the support file.
ReplyValue auto_error(const std::optional<std::string>& stored) {
  if (!stored) return nullptr;
  auto parsed = parse_json(*stored);
  // Text that is not JSON, such as "oops", makes the whole value null.
  if (!parsed.ok()) return nullptr;
  const JsonValue& failure = parsed.value();
  ReplyValue value = ReplyValue::object();
  // Both keys are set before the lookup so that they exist whatever was stored: {"code":"X"} gives
  // code "X" and at null.
  value["code"] = nullptr;
  value["at"] = nullptr;
  if (failure.is_object()) {
    if (const JsonValue* code = find_member(failure, "code")) value["code"] = ReplyValue(*code);
    if (const JsonValue* at = find_member(failure, "at")) value["at"] = ReplyValue(*at);
  }
  return value;
}

ReplyValue backup_state(Backend& backend) {
  ReplyValue value = ReplyValue::object();
  value["lastAutoOk"] = text_or_null(meta_text(backend, "backup.auto_ok"));
  value["autoError"] = auto_error(meta_text(backend, "backup.auto_error"));
  // Passed on as the stored text, not parsed: "3" stays a string.
  value["autoMissingMedia"] = text_or_null(meta_text(backend, "backup.auto_missing"));
  ReplyValue files = ReplyValue::array();
  // A listing that fails leaves the array empty, the same answer as having no backups.
  if (auto listed = list_backups(backend.data_dir, backend.fs()); listed.ok()) {
    for (const BackupListEntry& entry : listed.value()) {
      if (files.size() == kBackupFilesShown) break;
      ReplyValue file = ReplyValue::object();
      file["file"] = entry.name;
      file["bytes"] = entry.bytes;
      file["modified"] = entry.modified;
      files.push_back(std::move(file));
    }
  }
  value["files"] = std::move(files);
  return value;
}

ReplyValue disk_state(Backend& backend) {
  ReplyValue value = ReplyValue::object();
  const auto free = free_disk_space(backend.data_dir, backend.fs());
  // Tests whether a figure exists, not its size: a full disk gives 0, an unreadable one null.
  value["freeBytes"] = free ? ReplyValue(*free) : ReplyValue(nullptr);
  auto database = backend.fs().status(backend.data_dir / "hesto.sqlite");
  value["databaseBytes"] = database.ok() ? ReplyValue(database.value().size) : ReplyValue(nullptr);
  const auto type = filesystem_type_name(backend.fs(), backend.data_dir);
  value["fileSystem"] = type ? ReplyValue(*type) : ReplyValue(nullptr);
  return value;
}

// The computer's own offset from UTC at `now` (the TZ variable, else the
// system's zone), in whole minutes truncated toward zero.
std::int64_t local_offset_minutes(Clock::WallTime now) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  std::tm local{};
  if (localtime_r(&seconds, &local) == nullptr) return 0;
  // tm_gmtoff counts seconds east of UTC: 20700 for Kathmandu gives 345, and zones west of UTC
  // come out negative.
  return static_cast<std::int64_t>(local.tm_gmtoff) / 60;
}

}  // namespace

std::int64_t query_single_number(Backend& backend, std::string_view sql) {
  auto statement = backend.store.prepare(sql);
  if (!statement.ok()) return -1;
  auto row = statement.value().step();
  // A step can succeed and still yield no row, so both are checked before the column is read.
  if (!row.ok() || !row.value()) return -1;
  auto number = statement.value().column_int64(0);
  return number.ok() ? number.value() : -1;
}

ReplyValue build_diagnostics_summary(Backend& backend) {
  // Read once, so generatedAt and the UTC offset describe the same instant even around a clock
  // change.
  const Clock::WallTime now = backend_now(backend);
  ReplyValue summary = ReplyValue::object();
  summary["appVersion"] = app_version();
  summary["os"] = kOperatingSystem;
  summary["arch"] = kArchitecture;
  summary["generatedAt"] = rfc3339_millis(now);
  summary["schemaVersion"] = query_single_number(backend, "PRAGMA user_version");
  summary["counts"] = counts(backend);
  summary["backup"] = backup_state(backend);
  summary["disk"] = disk_state(backend);
  summary["utcOffsetMinutes"] = local_offset_minutes(now);
  summary["restoreRecovery"] =
      backend.restore_recovery ? ReplyValue(restore_outcome_name(*backend.restore_recovery)) : ReplyValue(nullptr);
  return summary;
}

}  // namespace hesto
