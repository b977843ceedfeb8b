#include "diagnostics/diagnostics_routes.h"

#include "diagnostics/support_file.h"

namespace hesto {

std::span<const Route> diagnostics_routes() {
  // The support file is wanted most when the data could not be put back
  // after a restore, so both run even then.
  static const Route kRoutes[] = {
      {.name = "diagnostics_summary", .long_run = run_diagnostics_summary, .serves_after_failed_restore = true},
      {.name = "diagnostics_export",
       .dialog = NativeDialog::SaveFile,
       .long_run = run_diagnostics_export,
       .serves_after_failed_restore = true},
  };
  return kRoutes;
}

}  // namespace hesto
