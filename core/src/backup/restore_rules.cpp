/*
 * Judges whether a restore may start, from the names it would replace, the manifest, the
 * compression ratios and the free space. No state is kept between calls: answers come from the
 * arguments and, for the link and mount checks, from what FileSystem reports at that moment. The
 * logged refusal and the two silent queries all go through held_name, so they agree on what is in
 * the way.
 */
#include "backup/restore_rules.h"

#include <algorithm>
#include <set>
#include <string>

#include <fmt/format.h>

#include "backup/backup_files.h"
#include "logging/log.h"

namespace hesto {

CoreError backup_corrupt_error() { return core_error("BACKUP_CORRUPT", kBackupCorruptMessage); }
// Shares its code with backup_corrupt_error, so only the message tells the two apart.
CoreError backup_schema_error() { return core_error("BACKUP_CORRUPT", kBackupSchemaMessage); }
CoreError version_unsupported_error() { return core_error("VERSION_UNSUPPORTED", kBackupVersionUnsupportedMessage); }
CoreError disk_space_low_error() { return core_error("DISK_SPACE_LOW", kDiskSpaceLowMessage); }

namespace {

// The link test comes first, so a link is reported as Link without asking about mounts. A failed
// lookup or a failed mount test counts as Free.
HeldName held_name(FileSystem& files, const std::filesystem::path& path) {
  IoResult<FileStatus> entry = files.entry_status(path);
  if (!entry.ok()) return HeldName::Free;
  if (entry->link) return HeldName::Link;
  IoResult<bool> mounted = files.mount_point(path);
  return mounted.ok() && *mounted ? HeldName::Mount : HeldName::Free;
}

}  // namespace

Status refuse_restore_over_link(const std::filesystem::path& data_dir, std::span<const std::string_view> names,
                                FileSystem& files) {
  for (std::string_view name : names) {
    const std::filesystem::path path = data_dir / name;
    // Here continue goes on to the next name, while break leaves only the switch and reaches the
    // link error below it. The mount case returns its own message directly.
    switch (held_name(files, path)) {
      case HeldName::Free: continue;
      case HeldName::Link:
        write_log_line(LogLevel::WARN, fmt::format("restore refused: {} in the data folder is a link to {}", name,
                                                   link_target_text(files, path)));
        break;
      case HeldName::Mount:
        write_log_line(LogLevel::WARN, fmt::format("restore refused: {} in the data folder is a mount point", name));
        return core_error(kRestoreOverLinkCode, kRestoreOverMountMessage);
    }
    return core_error(kRestoreOverLinkCode, kRestoreOverLinkMessage);
  }
  return {};
}

HeldName restore_held_name(const std::filesystem::path& data_dir, std::span<const std::string_view> names,
                           FileSystem& files) {
  for (std::string_view name : names) {
    if (const HeldName held = held_name(files, data_dir / name); held != HeldName::Free) return held;
  }
  return HeldName::Free;
}

bool restore_refused_over_link(const std::filesystem::path& data_dir, std::span<const std::string_view> names,
                               FileSystem& files) {
  return restore_held_name(data_dir, names, files) != HeldName::Free;
}

bool is_backup_file_path(std::string_view path) {
  if (path == kDatabaseEntryName) return true;
  // The length must be 6 + 36 = 42, so the loop below sees exactly 36 characters. Where the
  // hyphens stand is not checked.
  if (path.size() != kMediaEntryPrefix.size() + 36 || !path.starts_with(kMediaEntryPrefix)) return false;
  for (char c : path.substr(kMediaEntryPrefix.size())) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F') || c == '-';
    if (!ok) return false;
  }
  return true;
}

Result<std::uint64_t> check_manifest_for_restore(const Manifest& manifest) {
  if (manifest.format != kManifestFormat || (manifest.version != 1 && manifest.version != 2)) {
    return backup_corrupt_error();
  }
  if (manifest.schema_version > kMaxManifestSchemaVersion) return version_unsupported_error();
  // The views point into the paths of manifest.files, which outlive this set.
  std::set<std::string_view> seen;
  std::uint64_t total = 0;
  bool database_listed = false;
  for (const ManifestFile& file : manifest.files) {
    if (!is_backup_file_path(file.path)) return backup_corrupt_error();
    const bool database = file.path == kDatabaseEntryName;
    if (file.external && (database || manifest.version != 2)) return backup_corrupt_error();
    if (!seen.insert(file.path).second) return backup_corrupt_error();
    // Tested by subtraction because the sum itself could wrap. With total 100, a file of
    // UINT64_MAX bytes exceeds UINT64_MAX - 100 and is refused.
    if (file.bytes > UINT64_MAX - total) return backup_corrupt_error();
    total += file.bytes;
    database_listed = database_listed || database;
  }
  if (!database_listed || total > kMaxRestoreTotalBytes) return backup_corrupt_error();
  return total;
}

bool compression_ratio_acceptable(std::uint64_t size, std::uint64_t compressed_size) {
  if (size < kRatioTestFromBytes) return true;
  // An entry said to compress to nothing is divided by 1, which avoids a division by zero and
  // makes the ratio its full size.
  const std::uint64_t divisor = compressed_size == 0 ? 1 : compressed_size;
  return size / divisor <= kMaxCompressionRatio;
}

bool restore_space_enough(std::optional<std::uint64_t> free_bytes, std::uint64_t total) {
  if (!free_bytes) return true;
  // Without this test the sum below could wrap to a small number and pass on a nearly full disk.
  if (total > UINT64_MAX - kRestoreSpareBytes) return false;
  return *free_bytes >= total + kRestoreSpareBytes;
}

}  // namespace hesto
