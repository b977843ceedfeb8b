// The settling of an interrupted restore as the start-up open calls it.
#pragma once

#include <filesystem>
#include <optional>

#include "clock/clock.h"
#include "files/file_system.h"
#include "service/backend.h"

namespace hesto {

// Runs the recovery of an interrupted restore on the data folder and answers
// what it did. Never fails.
std::optional<RestoreRecovery> recover_restore_at_start(const std::filesystem::path& data_dir, FileSystem& fs,
                                                        Clock::WallTime now);

}  // namespace hesto
