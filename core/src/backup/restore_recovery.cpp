/*
 * Works out how far a stopped restore had got from which files lie in which folder, and then
 * finishes or undoes it by renames. recover_interrupted_restore looks at the live media once and
 * reads the journal. A usable journal goes to settle_journal; otherwise recover_without_journal
 * judges by the folders alone, and tidy_data_folder clears leftovers last. The steps test what is
 * there before they move it, so a run that is itself cut off can be taken up at the next start.
 * The journal is removed after the folders it names, and a Held answer returns before any
 * clean-up.
 */
#include "backup/restore_recovery.h"

#include <fmt/format.h>

#include "backup/backup_files.h"
#include "backup/backup_writer.h"
#include "backup/restore_photos.h"
#include "logging/log.h"
#include "media/photos_disk_calls.h"

namespace hesto {

namespace fs = std::filesystem;

namespace {

// SQLite's write-ahead log and its shared-memory index. They belong to one particular database
// file and have to move with it.
constexpr std::string_view kSideSuffixes[] = {"-wal", "-shm"};

// Any error from status reads as "not there", not only NotFound.
bool exists(FileSystem& files, const fs::path& path) { return static_cast<bool>(files.status(path)); }

bool is_folder(FileSystem& files, const fs::path& path) {
  auto status = files.status(path);
  return status && status->kind == FileKind::Folder;
}

// The live "media" as the recovery finds it. It may be a disk of its own
// that does not answer (a FUSE daemon stopped, a network share gone quiet),
// so it is looked at once, as a call on the photos disk, and never again:
// a disk that does not answer is there (its mount is), but nothing that
// would have to look into it or move it is done.
enum class LiveMedia { Present, Absent, Silent };

LiveMedia look_at_live_media(FileSystem& files, const fs::path& data) {
  IoResult<FileStatus> status = status_on_photos_disk(files, data / "media");
  if (status.ok()) return LiveMedia::Present;
  // Only the error that stands for silence is kept apart; every other failure to read the status
  // counts as Absent.
  return is_photos_disk_silence(status.error()) ? LiveMedia::Silent : LiveMedia::Absent;
}

// Finishes a rollback that the journal says had begun. What the rollback
// already did is read from the folders: the restored database is in place
// while the work folder no longer holds it and the restore-old folder still
// holds the copy of the previous one; the previous media are still set aside
// while the restore-old folder holds "media".
IoStatus finish_interrupted_rollback(FileSystem& files, const fs::path& data, const fs::path& old,
                                     const fs::path& work, LiveMedia live) {
  // Once the previous database is back, the restore-old folder no longer holds it and a repeated
  // run skips this block. That matters because the side files in the data folder may by then be
  // the previous database's own, and the loop below would delete them.
  if (!exists(files, work / kDatabaseName) && exists(files, old / kDatabaseName)) {
    for (std::string_view suffix : kSideSuffixes) {
      // These side files were written for the restored database, so they must be gone before the
      // previous one takes its place. One that is already missing is fine.
      IoStatus removed = files.remove_file(data / (std::string(kDatabaseName) + std::string(suffix)));
      if (!removed && removed.error().kind() != IoErrorKind::NotFound) return removed;
    }
    if (IoStatus back = durable_rename(files, old / kDatabaseName, data / kDatabaseName); !back) return back;
  }
  // Comes after the deletion above, since move_side_files leaves a name alone that the data folder
  // already has.
  if (IoStatus sides = move_side_files(data, old, files); !sides) return sides;
  if (is_folder(files, old / "media")) {
    // The restored media cannot be set aside from a disk that does not answer.
    if (live == LiveMedia::Silent) return IoError{kPhotosDiskSilentCode};
    // With Absent, an earlier attempt had already set the restored media aside, and only the last
    // rename is left to do.
    if (live == LiveMedia::Present) {
      const fs::path rejected = work / "media-rejected";
      (void)files.create_folders(work);
      // A folder cannot be renamed onto one that has content, so the remains of an earlier attempt
      // are cleared first.
      if (exists(files, rejected)) {
        if (IoStatus cleared = files.remove_tree(rejected); !cleared) return cleared;
      }
      if (IoStatus aside = durable_rename(files, data / "media", rejected); !aside) return aside;
    }
    // If the run stops just before this rename, the next start finds no live media and "media"
    // still in the restore-old folder, and comes straight here.
    if (IoStatus back = durable_rename(files, old / "media", data / "media"); !back) return back;
  } else if (live == LiveMedia::Absent) {
    // There are no media in either place, so the rollback cannot be reported as done.
    return IoError{EIO};
  }
  return {};
}


// Exactly one of the two is set in what settle_journal returns.
struct Settled {
  std::optional<RestoreOutcome> outcome;
  std::optional<IoError> failure;
};

// Decides by elimination, so the order of the checks matters: what the journal records comes
// first, and the folders are compared only when it records neither a usable result, a rollback nor
// photos that stayed in place.
Settled settle_journal(FileSystem& files, const fs::path& data, const Journal& journal, LiveMedia live) {
  const fs::path old = data / journal.old;
  const fs::path work = data / journal.work;
  // A silent disk counts as there, because its mount is.
  const bool live_media = live != LiveMedia::Absent;
  // The result was already recorded and only the clean-up is left. Without live media the record
  // is not relied on and the checks below decide.
  if (journal.settled && live_media) return {journal.settled, std::nullopt};
  if (journal.rollback) {
    if (IoStatus done = finish_interrupted_rollback(files, data, old, work, live); !done) {
      return {std::nullopt, done.error()};
    }
    return {RestoreOutcome::RolledBack, std::nullopt};
  }
  if (journal.photos_in_place) {
    // "media" never moved: the restore is done once the restored database
    // has left the work folder (its one rename into place).
    if (!exists(files, work / kDatabaseName) && exists(files, data / kDatabaseName)) {
      return {RestoreOutcome::Completed, std::nullopt};
    }
    // The database had not been swapped yet, so putting back its side files undoes everything that
    // had moved.
    if (IoStatus moved = move_side_files(data, old, files); !moved) return {std::nullopt, moved.error()};
    return {RestoreOutcome::RolledBack, std::nullopt};
  }
  const bool old_media = exists(files, old / "media");
  const bool work_media = exists(files, work / "media");
  // The previous media are set aside and the work folder has given up its own, so the live ones
  // are the restored ones and the last rename was done.
  if (live_media && old_media && !work_media) return {RestoreOutcome::Completed, std::nullopt};
  // Otherwise the live media are still the previous ones. They are set aside before the database
  // is replaced, so the database is the previous one too and only side files may need to go back.
  if (live_media) {
    if (IoStatus moved = move_side_files(data, old, files); !moved) return {std::nullopt, moved.error()};
    return {RestoreOutcome::RolledBack, std::nullopt};
  }
  // The restored database has left the work folder and its media have not: one rename finishes the
  // restore, while going back would take several.
  if (!exists(files, work / kDatabaseName) && work_media) {
    if (IoStatus moved = durable_rename(files, work / "media", data / "media"); !moved) {
      return {std::nullopt, moved.error()};
    }
    return {RestoreOutcome::Completed, std::nullopt};
  }
  // The restored database is still in the work folder, so the live one was not replaced. Side
  // files and media return to where they were.
  if (old_media) {
    if (IoStatus moved = move_side_files(data, old, files); !moved) return {std::nullopt, moved.error()};
    if (IoStatus moved = durable_rename(files, old / "media", data / "media"); !moved) {
      return {std::nullopt, moved.error()};
    }
    return {RestoreOutcome::RolledBack, std::nullopt};
  }
  return {std::nullopt, IoError{EIO}};  // no media folder to settle on (kind Other)
}

// C: no usable journal.
std::optional<RestoreOutcome> recover_without_journal(FileSystem& files, const fs::path& data, LiveMedia live) {
  // Live media that are there, or silent, give nothing to decide on without a journal.
  if (live != LiveMedia::Absent) return std::nullopt;
  std::optional<RestoreOutcome> outcome;
  for (const fs::path& work : list_prefixed_entries(data, kRestoreWorkPrefix, files)) {
    if (exists(files, work / kRestoreHeldMarker)) continue;  // a start-up restore's waiting copies
    // Media without a database beside them mean that the database had already been moved into
    // place, so the restore is finished rather than undone.
    if (is_folder(files, work / "media") && !exists(files, work / kDatabaseName)) {
      if (!durable_rename(files, work / "media", data / "media")) return std::nullopt;
      outcome = RestoreOutcome::Completed;
      break;
    }
  }
  // Going back is tried only when no work folder could finish the restore; the first fitting
  // folder in path order is used.
  if (!outcome) {
    for (const fs::path& old : list_prefixed_entries(data, kRestoreOldPrefix, files)) {
      if (is_folder(files, old / "media")) {
        if (!move_side_files(data, old, files)) return std::nullopt;
        if (!durable_rename(files, old / "media", data / "media")) return std::nullopt;
        outcome = RestoreOutcome::RolledBack;
        break;
      }
    }
  }
  if (outcome) {
    write_log_line(LogLevel::WARN,
                   fmt::format("interrupted restore (no journal) found at start-up: {}", restore_outcome_log_name(*outcome)));
  }
  return outcome;
}

// D: tidying up.
void tidy_data_folder(FileSystem& files, const fs::path& data, Clock::WallTime now) {
  (void)files.remove_file(data / (std::string(kRestoreJournalName) + ".part"));
  // A journal still here at this point could not be used. It may lay claim to any of these
  // folders, so they are kept while it exists; the backup leftovers below are cleared regardless.
  if (!exists(files, data / kRestoreJournalName)) {
    for (const fs::path& work : list_prefixed_entries(data, kRestoreWorkPrefix, files)) {
      if (exists(files, work / kRestoreHeldMarker)) {
        write_log_line(LogLevel::WARN, fmt::format("{} holds the only copies of photos a start-up restore could not "
                                                   "put in place, and is kept",
                                                   lossy_text(work)));
        continue;
      }
      (void)files.remove_tree(work);
    }
    for (const fs::path& old : list_prefixed_entries(data, kRestoreOldPrefix, files)) {
      // The checks run from most to least reason to keep: a held folder stays, one with media goes
      // only if its finished marker is a regular file, and one without media goes.
      if (exists(files, old / kRestoreHeldMarker)) {
        write_log_line(LogLevel::WARN, "a restore-old folder whose rollback failed is kept for support");
      } else if (exists(files, old / "media")) {
        auto finished = files.status(old / kRestoreFinishedMarker);
        if (finished && finished->kind == FileKind::Regular) {
          (void)files.remove_tree(old);
        } else {
          write_log_line(LogLevel::WARN, "a restore-old folder with media is kept (no journal claims it)");
        }
      } else {
        (void)files.remove_tree(old);
      }
    }
  }
  for (const fs::path& work : list_prefixed_entries(data, "backup-work-", files)) {
    if (is_older_than_an_hour(files, work, now)) (void)files.remove_tree(work);
  }
  remove_stale_part_files(data / "backups", now, files);
  (void)files.flush_folder(data);
}

// Whether an aside folder holds the spare of a swap (settle_photo_swaps).
bool has_unsettled_swap(FileSystem& files, const fs::path& aside) {
  auto entries = files.list_folder(aside);
  // A folder that cannot be listed may still hold a spare, so it counts as unsettled and is kept.
  if (!entries) return true;
  return std::any_of(entries->begin(), entries->end(),
                     [](const FolderEntry& entry) { return entry.name.ends_with(kPhotoSwapSuffix); });
}

}  // namespace

IoStatus move_side_files(const fs::path& target, const fs::path& source, FileSystem& files) {
  for (std::string_view suffix : kSideSuffixes) {
    const std::string name = std::string(kDatabaseName) + std::string(suffix);
    // Never overwrites a file in the target. If "-wal" was moved and "-shm" failed, a second call
    // finds the first gone from the source and moves only the second.
    if (exists(files, source / name) && !exists(files, target / name)) {
      if (IoStatus moved = durable_rename(files, source / name, target / name); !moved) return moved;
    }
  }
  return {};
}

std::vector<fs::path> list_prefixed_entries(const fs::path& folder, std::string_view prefix, FileSystem& files) {
  std::vector<fs::path> found;
  auto entries = files.list_folder(folder);
  if (!entries) return found;
  for (const FolderEntry& entry : entries.value()) {
    const std::string name = lossy_text(fs::path(entry.name));
    // The name is compared as text, but the path is built from the entry's own name, so a name
    // that does not convert cleanly still leads to the right folder.
    if (name.rfind(prefix, 0) != 0) continue;
    if (is_folder(files, folder / entry.name)) found.push_back(folder / entry.name);
  }
  // Listing order is not fixed, and recover_without_journal takes the first match, so sorting
  // makes its choice repeatable.
  std::sort(found.begin(), found.end());
  return found;
}

void remove_restore_photos_aside(const fs::path& data, FileSystem& files) {
  const fs::path media = data / "media";
  auto entries = files.list_folder(media);
  if (!entries) return;
  const std::string prefix = std::string(kPhotosAsidePrefix) + std::string(kRestoreOldPrefix);
  bool removed = false;
  for (const FolderEntry& entry : entries.value()) {
    const std::string name = lossy_text(fs::path(entry.name));
    if (!name.starts_with(prefix)) continue;
    // Cutting off the aside prefix leaves the name of the restore-old folder: what follows it, say
    // "restore-old-1", is looked up directly in the data folder.
    if (exists(files, data / name.substr(kPhotosAsidePrefix.size()))) continue;
    // The entry itself is examined, so a link is recognised and left alone.
    auto facts = files.entry_status(media / entry.name);
    if (!facts || facts->link || facts->kind != FileKind::Folder) continue;
    // A swap that could not be finished still holds a photo here.
    if (has_unsettled_swap(files, media / entry.name)) continue;
    (void)files.remove_tree(media / entry.name);
    removed = true;
  }
  if (removed) (void)files.flush_folder(media);
}

std::optional<RestoreOutcome> recover_interrupted_restore(const fs::path& data, FileSystem& files,
                                                          Clock::WallTime now) {
  std::optional<RestoreOutcome> outcome;
  bool settled_by_journal = false;
  const LiveMedia live = look_at_live_media(files, data);
  auto text = files.read_file(data / kRestoreJournalName);
  if (!text) {
    // No journal is the ordinary case and is not logged. After any failure here the recovery goes
    // on without a journal.
    if (text.error().kind() != IoErrorKind::NotFound) {
      write_log_line(LogLevel::ERROR, fmt::format("the restore journal could not be opened: {}; its folders are kept",
                                                  text.error().kind_name()));
    }
  } else if (std::optional<Journal> journal = read_journal_text(text.value()); !journal) {
    write_log_line(LogLevel::ERROR, "the restore journal cannot be read; its folders are kept for support");
  } else if (is_restore_folder_name(journal->old, kRestoreOldPrefix) &&
             is_restore_folder_name(journal->work, kRestoreWorkPrefix)) {
    const fs::path old = data / journal->old;
    // Either sign is enough, the journal's own flag or the marker in the folder. Returning here
    // also skips the tidying.
    if (journal->hold || exists(files, old / kRestoreHeldMarker)) {
      write_log_line(LogLevel::WARN, "an earlier restore could not be rolled back; its folders are kept for support");
      return RestoreOutcome::Held;
    }
    Settled settled = settle_journal(files, data, *journal, live);
    // The journal and its folders stay as they are, so the next start tries again.
    if (!settled.outcome) {
      const IoError failure = settled.failure.value_or(IoError{EIO});
      write_log_line(LogLevel::ERROR,
                     fmt::format("interrupted restore could not be settled: {}", failure.kind_name()));
      return RestoreOutcome::Held;
    }
    write_log_line(LogLevel::WARN,
                   fmt::format("interrupted restore found at start-up: {}", restore_outcome_log_name(*settled.outcome)));
    (void)files.remove_tree(data / journal->work);
    (void)files.remove_tree(old);
    (void)files.flush_folder(data);
    (void)files.remove_file(data / kRestoreJournalName);
    (void)files.flush_folder(data);
    outcome = settled.outcome;
    settled_by_journal = true;
  }
  // Also reached when a journal exists but cannot be read or names folders that are not accepted.
  if (!settled_by_journal) outcome = recover_without_journal(files, data, live);
  tidy_data_folder(files, data, now);
  return outcome;
}

}  // namespace hesto
