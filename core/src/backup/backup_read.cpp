/*
 * Loads the manifest entry in chunks into one string and parses it, sorting each failure into
 * damaged or unreadable.
 */
#include "backup/backup_read.h"

namespace hesto {

BackupReadResult<Manifest> read_backup_manifest(ZipArchiveReader& archive) {
  const ZipEntryInfo* entry = archive.find(kManifestEntryName);
  if (entry == nullptr) return BackupReadFailure{true};
  if (entry->size > kManifestMaxBytes) return BackupReadFailure{true};
  auto stream = archive.open_entry(*entry);
  // A stream error keeps its own damaged flag, so a disk failure is not reported as a bad backup.
  if (!stream.ok()) return backup_read_failure(stream.error());
  std::string text;
  text.reserve(static_cast<std::size_t>(entry->size));
  char buffer[64 * 1024];
  for (;;) {
    auto got = stream.value()->read(buffer, sizeof buffer);
    if (!got.ok()) return backup_read_failure(got.error());
    if (got.value() == 0) break;
    text.append(buffer, got.value());
    // The recorded size is only the archive's claim, so the real length is checked after each
    // chunk.
    if (text.size() > kManifestMaxBytes) return BackupReadFailure{true};
  }
  auto manifest = parse_manifest(text);
  if (!manifest.ok()) return BackupReadFailure{true};
  return std::move(manifest).value();
}

}  // namespace hesto
