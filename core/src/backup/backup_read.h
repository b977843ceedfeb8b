// Reading a backup's manifest from its archive.
#pragma once

#include "backup/manifest.h"
#include "zip/zip_reader.h"
#include "base/expected.h"

namespace hesto {

// Why a backup's manifest could not be read. `damaged`: the file is not what
// a backup must be (not a ZIP archive, no readable or valid manifest, a
// manifest over 16 MiB); otherwise it could not be read at all (missing,
// refused, a read failure). Callers word their own messages.
struct BackupReadFailure {
  bool damaged = false;
};

template <class T>
using BackupReadResult = Expected<T, BackupReadFailure>;

inline BackupReadFailure backup_read_failure(const ZipReadFailure& failure) { return {failure.damaged}; }

// Reads and decodes "manifest.json" of an archive the caller keeps open. An
// entry recorded larger than 16 MiB is damaged before any byte is read; a
// stream that yields more is damaged too.
BackupReadResult<Manifest> read_backup_manifest(ZipArchiveReader& archive);

}  // namespace hesto
