/*
 * Deletes surplus backups and stored photos through the FileSystem it is given. Both functions
 * start from read_backups_folder and delete nothing when it fails. The photo cleaning gathers the
 * names still in use from the manifests first and deletes only afterwards, so each early return
 * leaves the store untouched.
 */
#include "backup/backup_pruning.h"

#include <fmt/format.h>

#include <set>
#include <string>

#include "backup/backup_list.h"
#include "logging/log.h"

namespace hesto {

namespace fs = std::filesystem;

void prune_pre_restore_backups(const fs::path& backups_folder, FileSystem& fs) {
  auto listing = read_backups_folder(backups_folder, fs);
  if (!listing.ok()) return;
  int seen = 0;
  for (const BackupListEntry& entry : listing.value().entries) {
    if (!entry.name.starts_with("pre-restore-")) continue;
    // The first two matches in listing order stay, so this depends on the listing being newest
    // first; names without the prefix do not raise the count.
    if (++seen <= 2) continue;
    (void)fs.remove_file(backups_folder / entry.name);
  }
}

void clean_photo_store(const fs::path& backups_folder, FileSystem& fs) {
  const fs::path store = backups_folder / "media";
  auto stored = fs.list_folder(store);
  if (!stored.ok()) return;
  auto listing = read_backups_folder(backups_folder, fs);
  // An entry left out of the listing could be a backup whose photos would then look unused.
  if (!listing.ok() || listing.value().left_out > 0) {
    write_log_line(LogLevel::WARN, "media store not cleaned: the backups folder could not be listed in full");
    return;
  }
  std::set<std::string> listed;
  for (const BackupListEntry& entry : listing.value().entries) {
    auto manifest = open_backup_archive(backups_folder / entry.name, fs);
    if (!manifest.ok()) {
      if (manifest.error().damaged) {
        write_log_line(LogLevel::WARN, fmt::format("media store: backup {} is not a readable backup", entry.name));
        continue;
      }
      write_log_line(LogLevel::WARN, fmt::format("media store not cleaned: backup {} could not be read", entry.name));
      return;
    }
    for (const ManifestFile& file : manifest.value().files) {
      if (file.external && file.path.starts_with(kMediaEntryPrefix)) {
        // "media/a" is kept as "a", the form in which the store's listing names its files.
        listed.insert(file.path.substr(kMediaEntryPrefix.size()));
      }
    }
  }
  std::uint64_t removed = 0;
  for (const FolderEntry& entry : stored.value()) {
    if (listed.contains(entry.name)) continue;
    if (fs.remove_file(store / entry.name).ok()) ++removed;
  }
  if (removed > 0) write_log_line(LogLevel::INFO, fmt::format("media store: {} unused files removed", removed));
}

}  // namespace hesto
