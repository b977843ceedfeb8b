// The restore journal ("restore.journal" in the data folder): which
// restore-old and restore work folders an interrupted restore left, and how
// far it got. A restore writes it before its first swap step and again at
// every decision; the start-up recovery reads it to bring the data folder
// back to one whole state.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "files/file_system.h"
#include "service/backend.h"

namespace hesto {

// Completed, RolledBack, Held: how a restore ended.
using RestoreOutcome = RestoreRecovery;

inline constexpr std::string_view kRestoreJournalName = "restore.journal";
inline constexpr std::string_view kRestoreOldPrefix = "restore-old-";
inline constexpr std::string_view kRestoreWorkPrefix = "restore-work-";
inline constexpr std::string_view kRestoreHeldMarker = "restore-held";
inline constexpr std::string_view kRestoreFinishedMarker = "restore-finished";

struct Journal {
  std::string old;   // final component of the restore-old folder
  std::string work;  // final component of the restore work folder
  bool hold = false;  // a failed rollback left the folders to be kept
  // A rollback has begun: the previous data are being put back, so whatever
  // stops it, the restore must end rolled back. Written before the rollback's
  // first step; absent (false) otherwise.
  bool rollback = false;
  std::optional<RestoreOutcome> settled;  // decided: RolledBack or Completed
  // "media" is a disk of its own (mounted there, or a link to one): it is
  // never moved; the backup's photos are put into it before the database
  // goes in place, and the restore is settled by the database alone.
  bool photos_in_place = false;
  bool operator==(const Journal&) const = default;
};

// "rolledBack", "completed", "held" as a JSON text value (with the quotes).
std::string restore_outcome_name(RestoreOutcome outcome);
// The word without quotes.
std::string_view restore_outcome_word(RestoreOutcome outcome);
// "RolledBack", "Completed", "Held": the outcome as log lines name it.
std::string_view restore_outcome_log_name(RestoreOutcome outcome);

// Compact JSON, keys in the order old, work, hold, rollback (only when true),
// settled (only when present), photosInPlace (only when true).
std::string journal_text(const Journal& journal);

// Reads a journal text: `old` and `work` texts required, `hold`,
// `rollback` and `photosInPlace` booleans defaulting to false, `settled` optional (null counts as
// absent; "rolledBack", "completed" or "held"); other keys are passed over.
// None when the text is not such an object (a key twice included).
std::optional<Journal> read_journal_text(std::string_view text);

// Writes "restore.journal" in `data_dir` atomically: the ".part" twin made
// fresh, written whole, flushed, closed, renamed over the journal, and the
// data folder flushed. File failures: map_io_error.
Status write_restore_journal(const std::filesystem::path& data_dir, const Journal& journal, FileSystem& fs);

// Whether `name` is `prefix` followed by at least one character, each a
// digit, "a"-"f", "A"-"F" or "-" (no separator, no dots).
bool is_restore_folder_name(std::string_view name, std::string_view prefix);

// The final component of a path as text (ill-formed UTF-8 replaced; empty
// when there is none).
std::string path_file_name_text(const std::filesystem::path& path);

}  // namespace hesto
