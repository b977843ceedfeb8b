/*
 * Maps a database failure to a user message by its primary code, and recognises the damaged-file
 * message again.
 */
#include "store/storage_error.h"

#include <string>

#include "logging/log.h"

namespace hesto {

CoreError storage_error(SqliteFailure failure) {
  // Extended code 517 gives 517 & 0xff = 5, hence busy; a missing code equals no number and
  // reaches the last return.
  const std::optional<int> primary = failure.primary_code();
  if (primary == 5 || primary == 6) return core_error("STORAGE_ERROR", kStorageBusyMessage);
  if (primary == 13) return core_error("STORAGE_ERROR", kStorageFullMessage);
  write_log_line(LogLevel::ERROR, "sqlite error: " + failure.description);
  if (primary == 11 || primary == 26) return core_error("STORAGE_ERROR", kStorageDamagedMessage);
  return core_error("STORAGE_ERROR", kStorageFailedMessage);
}

bool is_damaged_file_message(std::string_view message) {
  return message.size() == kStorageDamagedMessage.size() && message == kStorageDamagedMessage;
}

}  // namespace hesto
