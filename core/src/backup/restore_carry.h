// The carry-over of a restore: what the restored database takes from the
// data it replaces instead of from the backup. The office code and security
// settings, the automatic-backup status, the receipt prints with their audit
// rows, and the acceptance of the office rules when the current one is newer.
// The current data are only read; each routine opens its own read-write
// connection to the restored database (no store settings) and closes it.
// Database failures come back through storage_error; a routine that began a
// transaction rolls it back first.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "store/sqlite_connection.h"

namespace hesto {

// The automatic-backup status keys, in the order they are carried.
inline constexpr std::array<std::string_view, 3> kBackupStatusKeys = {"backup.auto_ok", "backup.auto_error",
                                                                      "backup.auto_missing"};
// The current data's value of each key of kBackupStatusKeys (none: absent).
using BackupStatusValues = std::array<std::optional<std::string>, 3>;

// Reads the three status keys from the current data.
Result<BackupStatusValues> read_backup_status(Connection& current);

// Each status key takes the current value, or is deleted when there is none.
Status carry_backup_status(const std::filesystem::path& restored, const BackupStatusValues& values);

// The restored meta rows whose key begins with "office.password" or
// "security." are replaced by exactly those of the current data.
Status carry_security_meta(Connection& current, const std::filesystem::path& restored);

// Merges the receipt prints (earliest first print, latest last print, larger
// count) and appends the missing "receipt.print" audit rows, both only for
// deals the restored data hold.
Status carry_receipt_prints(Connection& current, const std::filesystem::path& restored);

// The acceptance level of a database: `rules.version` as an unsigned
// decimal (digits, optional leading "+"); otherwise 1 when
// `rules.accepted_at` is present, else 0.
Result<std::uint64_t> carry_rules_acceptance(Connection& connection);

// The restore's rules step: the current acceptance replaces the restored one
// only when its level is higher.
Status carry_rules_to_restored(Connection& current, const std::filesystem::path& restored);

// Opens the restored database read-write, never creating it.
Result<Connection> open_restored_database(const std::filesystem::path& restored);

}  // namespace hesto
