#include "startup/restore_recovery_step.h"

namespace hesto {

std::optional<RestoreRecovery> recover_restore_at_start(const std::filesystem::path&, FileSystem&, Clock::WallTime) {
  return std::nullopt;
}

}  // namespace hesto
