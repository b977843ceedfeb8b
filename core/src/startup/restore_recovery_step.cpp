/*
 * Hands the start-up open's recovery call straight to recover_interrupted_restore, in the shape
 * StartupOpenSeams::recover takes, and returns its answer unchanged.
 */
#include "startup/restore_recovery_step.h"

#include "backup/restore_recovery.h"

namespace hesto {

std::optional<RestoreRecovery> recover_restore_at_start(const std::filesystem::path& data_dir, FileSystem& fs,
                                                        Clock::WallTime now) {
  return recover_interrupted_restore(data_dir, fs, now);
}

}  // namespace hesto
