/*
 * Sorts a file-system failure into one of four user-facing errors, testing raw errno values beside
 * the error kind so that either one is enough.
 */
#include "backup/backup_io_error.h"

#include <fmt/format.h>

#include "logging/log.h"

namespace hesto {

CoreError map_backup_io_error(const IoError& error) {
  const IoErrorKind kind = error.kind();
  if (error.code == ENOSPC || kind == IoErrorKind::StorageFull) {
    return core_error("STORAGE_ERROR", "لا توجد مساحة كافية على القرص. حرر مساحة ثم أعد المحاولة.");
  }
  if (error.code == EFBIG || kind == IoErrorKind::FileTooLarge) {
    return core_error("FILE_TOO_LARGE",
                      "الملف أكبر مما يقبله القرص المختار: نظام FAT32 لا يقبل ملفاً أكبر من 4 غيغابايت. استخدم "
                      "ذاكرة USB أو قرصاً بنظام exFAT أو NTFS.");
  }
  // Only failures without a sentence of their own are logged: the general message hides the kind
  // and errno, and the log line keeps them.
  if (kind != IoErrorKind::NotFound) {
    write_log_line(LogLevel::ERROR, fmt::format("io error: {} (os Some({}))", error.kind_name(), error.code));
    return core_error("STORAGE_ERROR", "تعذر الوصول إلى ملفات البرنامج على الجهاز.");
  }
  return core_error("FILE_MISSING", "الملف غير موجود على الجهاز. قد يكون حُذف أو نُقل.");
}

}  // namespace hesto
