// `backup_create` and `backup_create_locked`: manual backups run by the
// command service with the backend mutex held only for their short steps.
//
// Lock order: the backup lock first, then the backend mutex, never the
// reverse. The backup lock lets one backup, restore or automatic backup run
// at a time; while the archive is written only it is held, so the office goes
// on working.
#pragma once

#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "backup/backup_writer.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "service/long_operation.h"
#include "base/result.h"

namespace hesto {

struct Backend;

// Waits for the process-wide backup lock. Should a holder have thrown, the
// lock is simply released by its guard; there is no poisoned state.
std::unique_lock<std::mutex> lock_backup_operations();

// The checks before a manual backup: refused after a failed restore;
// backup_create needs the session and the `backup` section and uses that
// grant up at once; backup_create_locked needs the office code in `password`
// instead ("الرمز غير صحيح. لم تُحفظ النسخة الاحتياطية." when wrong) and
// touches no grant. Answers the payload's `path`.
// Requires: the backend mutex is held.
Result<std::string> prepare_backup_request(Backend& backend, std::string_view operation, const JsonValue& payload);

// Writes the audit row `backup.create` and answers backup_result_to_json, or
// BACKUP_INCOMPLETE naming the file when media were missing.
// Requires: the backend mutex is held.
Result<ReplyValue> finish_backup_create(Backend& backend, const BackupSummary& summary);

// The two long operations (service/long_operation.h): backup lock, then the
// backend mutex for prepare_backup_request and begin_backup; the archive
// written with the backup lock alone; the mutex again for
// finish_backup_create.
Result<ReplyValue> run_backup_create(BackendAccess& access, const JsonValue& payload);
Result<ReplyValue> run_backup_create_locked(BackendAccess& access, const JsonValue& payload);

}  // namespace hesto
