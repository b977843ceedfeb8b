/*
 * Computes names, space needs and the FAT size message for backup files from its arguments,
 * touching no disk. The stamps share one formatter, and the space sums go through add_saturating,
 * so a huge estimate ends as "too much" instead of wrapping to a small number.
 */
#include "backup/backup_rules.h"

#include <fmt/format.h>

#include <ctime>
#include <limits>

#include "clock/time_text.h"

namespace hesto {

std::string utc_backup_stamp(std::chrono::system_clock::time_point time) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(std::chrono::floor<std::chrono::seconds>(time));
  std::tm parts{};
  gmtime_r(&seconds, &parts);
  char text[32];
  const std::size_t n = std::strftime(text, sizeof text, "%Y%m%d-%H%M%S", &parts);
  return std::string(text, n);
}

std::string backup_stamp(std::chrono::system_clock::time_point time) {
  // Shifting the instant and formatting it as UTC gives local digits: at an offset of +3 hours,
  // 22:30 UTC becomes 01:30 of the next day.
  return utc_backup_stamp(time + office_utc_offset(time));
}

std::string manual_backup_file_name(std::chrono::system_clock::time_point time) {
  return fmt::format("hesto-backup-{}.hestobak", backup_stamp(time));
}

std::uint64_t add_saturating(std::uint64_t a, std::uint64_t b) {
  // Compares against the room left above `a`, since testing a + b itself would already have
  // wrapped.
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::uint64_t destination_space_need(std::uint64_t w, bool other_volume) {
  // For 100 MiB this asks 100 + 2 + 1 = 103 MiB.
  if (other_volume) return add_saturating(add_saturating(w, w / 50), kOtherVolumeSpareBytes);
  return add_saturating(w, kSameVolumeSpareBytes);
}

bool is_fat_file_system(const std::optional<std::string>& type_name) {
  // An unknown type counts as not FAT, so it never causes a refusal.
  if (!type_name) return false;
  const std::string& name = *type_name;
  return name == "FAT" || name == "FAT12" || name == "FAT16" || name == "FAT32" || name == "MSDOS";
}

CoreError fat32_limit_error(std::uint64_t w) {
  const double gib = static_cast<double>(w) / 1073741824.0;
  return core_error_owned(
      "BACKUP_FAT32_LIMIT",
      fmt::format("ذاكرة USB المختارة بنظام FAT32، وهذا النظام لا يقبل ملفاً أكبر من 4 غيغابايت، وحجم النسخة "
                  "الاحتياطية نحو {:.1f} غيغابايت. استخدم ذاكرة بنظام exFAT أو NTFS، أو احفظ النسخة على قرص "
                  "الحاسوب. لم يتغير شيء في بياناتك.",
                  gib));
}

}  // namespace hesto
