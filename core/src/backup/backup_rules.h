// The naming, space and size rules of writing a backup file.
#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/core_error.h"

namespace hesto {

inline constexpr std::string_view kBackupExtension = "hestobak";
inline constexpr std::string_view kBackupPartSuffix = ".hestobak.part";
// 4032 MiB: from here a backup may not fit a FAT file system's 4 GiB limit.
inline constexpr std::uint64_t kFatLimitBytes = 4227858432ull;
inline constexpr std::uint64_t kSameVolumeSpareBytes = 268435456ull;
inline constexpr std::uint64_t kOtherVolumeSpareBytes = 1048576ull;

// "%Y%m%d-%H%M%S" of the instant in the office's time zone.
std::string backup_stamp(std::chrono::system_clock::time_point time);
// "%Y%m%d-%H%M%S" of the instant in UTC (the backup taken before a restore).
std::string utc_backup_stamp(std::chrono::system_clock::time_point time);

// "hesto-backup-<stamp>.hestobak": the name of a manual backup saved into a
// chosen folder.
std::string manual_backup_file_name(std::chrono::system_clock::time_point time);

// Saturating sum.
std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b);

// Bytes needed at the destination for an estimate `w`: on another known
// volume w + w/50 + 1 MiB, otherwise (same or unknown volume) w + 256 MiB.
std::uint64_t destination_space_need(std::uint64_t w, bool other_volume);

// Whether a file-system type name (upper-cased) is a FAT one.
bool is_fat_file_system(const std::optional<std::string>& type_name);

// BACKUP_FAT32_LIMIT with the estimate in GiB to one decimal.
CoreError fat32_limit_error(std::uint64_t w);

}  // namespace hesto
