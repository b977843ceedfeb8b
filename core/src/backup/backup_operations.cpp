/*
 * Runs a manual backup in three steps: check the request and prepare under the backend mutex,
 * write the archive without it, then take it again to record the result. Both commands share
 * run_manual_backup and differ only in the operation name, which decides how
 * prepare_backup_request lets the caller in.
 */
#include "backup/backup_operations.h"

#include <fmt/format.h>

#include "service/audit_log.h"
#include "service/backend.h"
#include "service/dispatcher.h"
#include "service/office_code.h"
#include "service/session_state.h"
#include "store/request_field.h"

namespace hesto {

std::unique_lock<std::mutex> lock_backup_operations() {
  // Created on first use and shared by all callers. It is not recursive, so a thread that holds it
  // must not ask for it again.
  static std::mutex backup_lock;
  return std::unique_lock<std::mutex>(backup_lock);
}

Result<std::string> prepare_backup_request(Backend& backend, std::string_view operation, const JsonValue& payload) {
  if (backend.restore_failed) return restore_failed_error();
  if (operation == "backup_create_locked") {
    HESTO_TRY_ASSIGN(std::string password, payload_string_field(payload, "password"));
    // The code is checked before the path is read, so a wrong code is reported even when the path
    // is missing.
    HESTO_TRY(verify_office_password(backend, password, "الرمز غير صحيح. لم تُحفظ النسخة الاحتياطية."));
  } else {
    HESTO_TRY(require_session_access(backend, kScopeBackup, true));
    // Each manual backup needs a fresh opening of the section, even if a
    // later step fails.
    backend.session.open_scopes.erase(std::string(kScopeBackup));
  }
  return payload_string_field(payload, "path");
}

Result<ReplyValue> finish_backup_create(Backend& backend, const BackupSummary& summary) {
  ReplyValue detail = ReplyValue::object();
  detail["properties"] = summary.properties;
  detail["missingMedia"] = summary.missing_media.size();
  // Written for incomplete backups too, because last_manual_backup_time tells them apart by
  // missingMedia. Should this write fail, its error is answered although the archive is already
  // saved.
  HESTO_TRY(write_audit(backend, "backup.create", "backup", summary.file_name, std::move(detail)));
  if (summary.missing_media.empty()) return backup_result_to_json(summary);
  return core_error_owned(
      "BACKUP_INCOMPLETE",
      fmt::format("حُفظت النسخة الاحتياطية «{}» لكنها ناقصة: {} من الصور أو المستندات المرفقة غير موجودة على الجهاز "
                  "فلم تُنسخ. باقي البيانات محفوظة فيها.",
                  summary.file_name, summary.missing_media.size()));
}

namespace {

Result<ReplyValue> run_manual_backup(BackendAccess& access, std::string_view operation, const JsonValue& payload) {
  // Held until the function returns, so no other backup can start between writing the archive and
  // recording it.
  auto backup_lock = lock_backup_operations();
  auto prepared = under_backend<PreparedBackup>(access, [&](Backend& backend) -> Result<PreparedBackup> {
    HESTO_TRY_ASSIGN(std::string path, prepare_backup_request(backend, operation, payload));
    return begin_backup(backend, path, /*use_photo_store=*/false);
  });
  if (!prepared.ok()) return std::move(prepared).error();
  // Only the backup lock is held while the archive is written.
  HESTO_TRY_ASSIGN(BackupSummary summary, write_backup_archive(std::move(prepared).value()));
  return under_backend<ReplyValue>(access, [&](Backend& backend) { return finish_backup_create(backend, summary); });
}

}  // namespace

Result<ReplyValue> run_backup_create(BackendAccess& access, const JsonValue& payload) {
  return run_manual_backup(access, "backup_create", payload);
}

Result<ReplyValue> run_backup_create_locked(BackendAccess& access, const JsonValue& payload) {
  return run_manual_backup(access, "backup_create_locked", payload);
}

}  // namespace hesto
