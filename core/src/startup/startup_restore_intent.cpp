/*
 * Saves, reads back and settles a small text record that lets the next start finish or roll back a
 * start-up restore that was cut short. Writing reduces both folders to bare names; settling parses
 * them strictly and joins them to the data folder again before it touches anything. No state is
 * held in memory between calls, so what to do is told from the disk alone. The record is removed
 * last, so a stop during settling leaves it in place and the same steps can run again.
 */
#include "startup/startup_restore_intent.h"

#include <optional>
#include <string>

#include <fmt/format.h>

#include "backup/restore_photos.h"
#include "files/atomic_write.h"
#include "logging/log.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

// A folder name of the form "<prefix><letters, digits, '-'>": nothing that
// could leave the data folder.
bool is_named_folder(std::string_view name, std::string_view prefix) {
  // The size check refuses a bare prefix: "broken-" alone names no folder, while "broken-a"
  // passes.
  if (!name.starts_with(prefix) || name.size() == prefix.size()) return false;
  for (char c : name.substr(prefix.size())) {
    const bool ok = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
    if (!ok) return false;
  }
  return true;
}

struct Intent {
  std::string broken;
  std::string work;
};

// Accepts exactly two lines, each ended by a newline, with nothing after. For
// "broken-a\nrestore-work-b\n" the newlines are at 8 and 23 and the size is 24, so it parses; a
// cut-off second line or a third line gives none.
std::optional<Intent> parse_intent(std::string_view text) {
  const std::size_t first = text.find('\n');
  if (first == std::string_view::npos) return std::nullopt;
  const std::size_t second = text.find('\n', first + 1);
  if (second == std::string_view::npos || second + 1 != text.size()) return std::nullopt;
  Intent intent{std::string(text.substr(0, first)), std::string(text.substr(first + 1, second - first - 1))};
  if (!is_named_folder(intent.broken, "broken-") || !is_named_folder(intent.work, "restore-work-")) return std::nullopt;
  return intent;
}

}  // namespace

IoStatus write_startup_restore_intent(const fs::path& data_dir, const fs::path& broken, const fs::path& work,
                                      FileSystem& files) {
  const std::string text = broken.filename().string() + "\n" + work.filename().string() + "\n";
  return write_file_atomically(data_dir / kStartupRestoreIntentName, text, files);
}

void clear_startup_restore_intent(const fs::path& data_dir, FileSystem& files) {
  (void)files.remove_file(data_dir / kStartupRestoreIntentName);
  sync_folder(data_dir, files);
}

IoStatus settle_startup_restore_intent(const fs::path& data_dir, FileSystem& files) {
  IoResult<std::string> text = files.read_file(data_dir / kStartupRestoreIntentName);
  if (!text.ok()) {
    if (text.error().kind() == IoErrorKind::NotFound) return {};
    write_log_line(LogLevel::ERROR, fmt::format("the start-up restore record could not be opened: {}; it is kept",
                                                text.error().kind_name()));
    return {};
  }
  const std::optional<Intent> intent = parse_intent(*text);
  if (!intent) {
    write_log_line(LogLevel::ERROR, "the start-up restore record cannot be read; it is kept for support");
    return {};
  }
  const fs::path broken = data_dir / intent->broken;
  const fs::path work = data_dir / intent->work;
  if (files.status(work / "hesto.sqlite").ok()) {
    for (std::string_view suffix : {"-wal", "-shm"}) {
      const std::string name = std::string("hesto.sqlite") + std::string(suffix);
      // Skipping what has already moved lets this loop run twice: if a stop came after "-wal" went
      // back, the next run moves only "-shm". A file already in the data folder is not
      // overwritten.
      if (!files.status(broken / name).ok() || files.status(data_dir / name).ok()) continue;
      if (IoStatus moved = files.rename(broken / name, data_dir / name); !moved.ok()) {
        write_log_line(LogLevel::ERROR, fmt::format("the start-up restore could not be settled: {}",
                                                    moved.error().kind_name()));
        return moved;
      }
    }
    // The moves are flushed before the record goes; otherwise a power cut could keep the removal
    // but lose the moves, leaving the log in the broken folder with nothing pointing to it.
    sync_folder(data_dir, files);
    // The copies of photos kept for a restore that did not happen go with
    // its work folder.
    if (files.status(broken / kWaitingPhotosFolderName).ok()) {
      (void)files.remove_tree(broken / kWaitingPhotosFolderName);
      sync_folder(broken, files);
    }
    write_log_line(LogLevel::WARN,
                   "start-up restore was stopped before the backup was in place; the previous data files are back");
  } else {
    write_log_line(LogLevel::WARN,
                   "start-up restore was stopped after the backup was in place; the previous data are kept aside");
  }
  clear_startup_restore_intent(data_dir, files);
  return {};
}

}  // namespace hesto
