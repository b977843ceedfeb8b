/*
 * Ties each backup operation's name to its handler, session guard and native dialog, as one
 * constant table.
 */
#include "backup/backup_routes.h"

#include "backup/backup_list.h"
#include "backup/backup_operations.h"
#include "backup/restore_apply.h"

namespace hesto {

std::span<const Route> backup_routes() {
  // Requires the backup scope as well; only backup_inspect uses it. Rows that name no guard take
  // Route's default.
  static constexpr RouteGuard kBackupGuard{true, kScopeBackup};
  static const Route kRoutes[] = {
      {.name = "backup_create", .dialog = NativeDialog::SaveFile, .long_run = run_backup_create},
      {.name = "backup_create_locked", .dialog = NativeDialog::SaveFile, .long_run = run_backup_create_locked},
      {.name = "backup_list", .guard = kSessionGuard, .steps = payload_steps<handle_backup_list>},
      {.name = "backup_inspect",
       .guard = kBackupGuard,
       .steps = payload_steps<handle_backup_inspect>,
       .dialog = NativeDialog::OpenFile},
      {.name = "backup_restore", .dialog = NativeDialog::OpenFile, .long_run = run_backup_restore},
      {.name = "backup_status", .guard = kSessionGuard, .steps = payload_steps<handle_backup_status>},
  };
  // The span only points at the table, which must stay static to outlive this call.
  return kRoutes;
}

}  // namespace hesto
