// Keeping the backups folder small: old "pre-restore-" backups and photos of
// the shared photo store ("media" beside the backup files) that no backup
// lists any more. Both run after an automatic backup's rotation and after a
// restore, with the backup lock held.
#pragma once

#include <filesystem>

#include "files/file_system.h"

namespace hesto {

// Removes every "pre-restore-" backup of `backups_folder` but the two newest
// (by modification time). A folder that cannot be listed, and every failed
// removal, is passed over silently.
void prune_pre_restore_backups(const std::filesystem::path& backups_folder, FileSystem& fs = real_file_system());

// Removes the files of the photo store that no readable backup of the folder
// lists as external. Removes nothing when the folder cannot be listed in full
// or a backup cannot be read at all; a damaged backup is passed over (WARN).
// Logs INFO "media store: {} unused files removed" when it removed any.
void clean_photo_store(const std::filesystem::path& backups_folder, FileSystem& fs = real_file_system());

}  // namespace hesto
