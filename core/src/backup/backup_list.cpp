/*
 * Turns the backup files on disk and the backup state kept in the database into replies. Listing
 * works from folder entries alone and opens no archive, while inspecting opens one file and reads
 * its manifest through open_backup_archive. The status reply touches no archive: it joins three
 * meta values with the newest complete manual backup found in the audit table. Stored text that
 * cannot be understood becomes a placeholder or 0, but a database read that fails ends the whole
 * reply.
 */
#include "backup/backup_list.h"

#include <fmt/format.h>

#include <algorithm>

#include "backup/backup_files.h"
#include "backup/backup_io_error.h"
#include "clock/time_text.h"
#include "logging/log.h"
#include "service/backend.h"
#include "store/meta.h"
#include "store/request_field.h"
#include "store/storage_error.h"

namespace hesto {

namespace fs = std::filesystem;

BackupReadResult<Manifest> open_backup_archive(const fs::path& path, FileSystem& fs) {
  auto source = open_for_reading(fs, path);
  // The false marks the file as not damaged: failing to open it says nothing about its content.
  // Errors of the ZIP reader are sorted by backup_read_failure instead.
  if (!source.ok()) return BackupReadFailure{false};
  auto archive = ZipArchiveReader::open(std::move(source).value());
  if (!archive.ok()) return backup_read_failure(archive.error());
  return read_backup_manifest(*archive.value());
}

ReplyValue backup_list_entry_value(const BackupListEntry& entry) {
  ReplyValue value = ReplyValue::object();
  value["fileName"] = entry.name;
  value["path"] = entry.path;
  value["bytes"] = entry.bytes;
  value["modified"] = entry.modified;
  return value;
}

Result<BackupFolderListing> read_backups_folder(const fs::path& folder, FileSystem& fs) {
  BackupFolderListing listing;
  auto items = fs.read_folder(folder);
  if (!items.ok()) {
    if (items.error().kind() == IoErrorKind::NotFound) return listing;
    write_log_line(LogLevel::WARN, fmt::format("backups folder could not be read: {}", items.error().kind_name()));
    return map_backup_io_error(items.error());
  }
  for (const FolderEntry& item : items->entries) {
    // The extension starts at the last dot, so "a.hestobak.part" has ".part" and is skipped. A
    // file named just ".hestobak" has no extension by the rules of std::filesystem and is skipped
    // too.
    if (fs::path(item.name).extension() != ".hestobak") continue;
    // The entry itself: a link is listed with its own size and time. A
    // backup is a file: a folder (or a pipe, a socket) of that name is
    // none, whoever made it.
    auto facts = fs.entry_status(folder / item.name);
    // An entry whose metadata failed passes this test on purpose, so that the next one counts and
    // logs it instead of dropping it silently.
    if (facts.ok() && !facts->link && facts->kind != FileKind::Regular) continue;
    // The time is needed for the reply and for the sort, so an entry without one is left out even
    // though its status was read. No error exists to name then, hence the fixed "Other".
    if (!facts.ok() || !facts->modified) {
      write_log_line(LogLevel::WARN, fmt::format("backup {} left out of the list: {}", lossy_text(item.name),
                                                 facts.ok() ? "Other" : facts.error().kind_name()));
      ++listing.left_out;
      continue;
    }
    listing.entries.push_back(
        BackupListEntry{lossy_text(item.name), lossy_text(folder / item.name), rfc3339_millis(*facts->modified), facts->size});
  }
  // Reading the folder stopped at an entry: those after it are not known.
  if (items->unread) {
    write_log_line(LogLevel::WARN,
                   fmt::format("backups folder: an entry could not be read: {}", items->unread->kind_name()));
    // Adds one however many entries were still to come, so left_out is a lower bound. What was
    // read before the stop is still returned.
    ++listing.left_out;
  }
  // The times are compared as text, which orders them by time because they share one UTC format of
  // fixed width: "2026-02-01T..." sorts above "2026-01-01T...". Entries with equal times keep the
  // order in which the folder gave them.
  std::stable_sort(listing.entries.begin(), listing.entries.end(),
                   [](const BackupListEntry& a, const BackupListEntry& b) { return a.modified > b.modified; });
  return listing;
}

Result<std::vector<BackupListEntry>> list_backups(const fs::path& data_dir, FileSystem& fs) {
  HESTO_TRY_ASSIGN(BackupFolderListing listing, read_backups_folder(data_dir / "backups", fs));
  return std::move(listing.entries);
}

Result<ReplyValue> inspect_backup(const std::string& path, FileSystem& fs) {
  // What is not a regular file (a folder, a named pipe, a device) is refused
  // before it is read: reading a pipe would wait for a writer.
  auto facts = fs.status(path);
  if (!facts.ok() || facts->kind != FileKind::Regular) {
    return core_error("BACKUP_UNREADABLE", "تعذرت قراءة ملف النسخة الاحتياطية. تأكد أنه ما زال في مكانه ثم أعد المحاولة.");
  }
  ReplyValue value = ReplyValue::object();
  value["fileName"] = lossy_text(fs::path(path).filename());
  value["path"] = path;
  value["bytes"] = facts.value().size;
  // A missing time is answered as null here, while the folder listing leaves such a file out.
  value["modified"] = facts.value().modified ? ReplyValue(rfc3339_millis(*facts.value().modified)) : ReplyValue(nullptr);
  auto manifest = open_backup_archive(path, fs);
  // Whatever kept the manifest from being read, the reply still succeeds with name, size and time.
  // The reason is not passed on.
  if (!manifest.ok()) {
    value["contents"] = nullptr;
    return value;
  }
  const Manifest& m = manifest.value();
  ReplyValue contents = ReplyValue::object();
  contents["createdAt"] = m.created_at;
  contents["properties"] = m.properties;
  contents["deals"] = m.deals;
  contents["clients"] = m.clients;
  contents["externalMedia"] = static_cast<std::uint64_t>(
      std::count_if(m.files.begin(), m.files.end(), [](const ManifestFile& f) { return f.external; }));
  value["contents"] = std::move(contents);
  return value;
}

ReplyValue read_stored_failure(std::string_view text, std::string_view fallback, std::string_view at) {
  auto parsed = parse_json(text);
  // Valid JSON that is not an object, such as a bare number, takes the fallback as well, so the
  // caller can count on an object.
  if (parsed.ok() && parsed.value().is_object()) return ReplyValue(parsed.value());
  write_log_line(LogLevel::WARN, "a stored failure could not be read; shown as unreadable");
  ReplyValue value = ReplyValue::object();
  value["code"] = "UNREADABLE";
  value["message"] = fallback;
  value["at"] = at;
  return value;
}

namespace {

// "+7" and "7" read; anything else (empty, signs, letters, overflow) is 0.
std::uint64_t read_missing_count(const std::optional<std::string>& text) {
  if (!text || text->empty()) return 0;
  std::string_view digits = *text;
  if (digits.front() == '+') digits.remove_prefix(1);
  if (digits.empty()) return 0;
  std::uint64_t value = 0;
  for (char c : digits) {
    // One bad character voids the whole text: "7x" gives 0, not 7.
    if (c < '0' || c > '9') return 0;
    const std::uint64_t d = static_cast<std::uint64_t>(c - '0');
    // Tests before multiplying, so the value cannot wrap. With 1844674407370955161 read so far, a
    // next digit 5 gives exactly UINT64_MAX and is accepted, while a 6 lowers the limit to ...160
    // and the answer is 0.
    if (value > (UINT64_MAX - d) / 10) return 0;
    value = value * 10 + d;
  }
  return value;
}

// Reads the rows that finish_backup_create writes. A backup with missing media does not count, and
// COALESCE lets a row without the missingMedia field pass as complete.
constexpr std::string_view kLastManualSql =
    "SELECT MAX(at) FROM audit WHERE action = 'backup.create'\n"
    "                         AND COALESCE(json_extract(detail, '$.missingMedia'), 0) = 0";

Result<std::optional<std::string>> last_manual_backup_time(Backend& backend) {
  HESTO_STORE_TRY_ASSIGN(Statement statement, backend.store.prepare_cached(kLastManualSql));
  // MAX without GROUP BY yields one row even when nothing matches. Its column is then NULL, which
  // comes back as an empty optional.
  HESTO_STORE_TRY(statement.step_row());
  HESTO_STORE_TRY_ASSIGN(std::optional<std::string> at, statement.column_optional_text(0));
  return at;
}

}  // namespace

Result<ReplyValue> handle_backup_list(Backend& backend, const JsonValue&) {
  HESTO_TRY_ASSIGN(std::vector<BackupListEntry> entries, list_backups(backend.data_dir, backend.fs()));
  ReplyValue list = ReplyValue::array();
  for (const BackupListEntry& entry : entries) list.push_back(backup_list_entry_value(entry));
  return list;
}

Result<ReplyValue> handle_backup_inspect(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(std::string path, payload_string_field(payload, "path"));
  return inspect_backup(path, backend.fs());
}

Result<ReplyValue> handle_backup_status(Backend& backend, const JsonValue&) {
  HESTO_TRY_ASSIGN(std::optional<std::string> auto_ok, read_meta(backend.store, "backup.auto_ok"));
  HESTO_TRY_ASSIGN(std::optional<std::string> auto_error, read_meta(backend.store, "backup.auto_error"));
  HESTO_TRY_ASSIGN(std::optional<std::string> auto_missing, read_meta(backend.store, "backup.auto_missing"));
  HESTO_TRY_ASSIGN(std::optional<std::string> last_manual, last_manual_backup_time(backend));
  ReplyValue value = ReplyValue::object();
  value["lastAutoOk"] = auto_ok ? ReplyValue(*auto_ok) : ReplyValue(nullptr);
  // The `at` handed over is the time of this request, as the time of the failure cannot be had
  // from unreadable text. It shows only in the fallback object.
  value["autoError"] =
      auto_error ? read_stored_failure(*auto_error,
                                       "تعذرت قراءة نتيجة آخر نسخة تلقائية. اضغط «حفظ نسخة احتياطية الآن» لتتأكد من "
                                       "أن النسخ يعمل.",
                                       rfc3339_millis(backend_now(backend)))
                 : ReplyValue(nullptr);
  value["autoMissingMedia"] = read_missing_count(auto_missing);
  value["lastManualOk"] = last_manual ? ReplyValue(*last_manual) : ReplyValue(nullptr);
  return value;
}

}  // namespace hesto
