// The translation of a file-system failure of backups and restores into the
// CoreError the user sees.
#pragma once

#include "files/io_error.h"
#include "base/core_error.h"

namespace hesto {

// A full disk: STORAGE_ERROR with the full-disk sentence; a file too large
// for the volume: FILE_TOO_LARGE with the FAT32 sentence; not found:
// FILE_MISSING; any other kind: STORAGE_ERROR "تعذر الوصول إلى ملفات البرنامج
// على الجهاز." after the ERROR line "io error: {kind} (os Some({n}))".
CoreError map_backup_io_error(const IoError& error);

}  // namespace hesto
