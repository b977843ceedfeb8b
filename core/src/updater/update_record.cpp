/*
 * Keeps two small text files beside the program folder: the waiting record, which names an
 * update's version, scratch and new program, and the came-up record, which answers it. Programs
 * and folders are matched by device and inode, which stay with a folder when it is renamed within
 * its file system. Who holds the install lock decides what the readers do: while it is held they
 * leave the waiting record in place, and settle_waiting_record writes the came-up record instead.
 * With the lock free, a record that no longer fits the scratch, or whose release has opened the
 * data, is removed together with its answer.
 */
#include "updater/update_record.h"

#include <cerrno>
#include <memory>
#include <string_view>

#include <fmt/format.h>

#include "files/atomic_write.h"
#include "logging/log.h"
#include "updater/install_parts.h"

namespace fs_ns = std::filesystem;

namespace hesto {

using namespace install_parts;

namespace {

// Whether the program that started as `started` in `layout` is the new
// program of `waiting`.
bool of_the_new_release(const WaitingUpdate& waiting, const InstallLayout& layout, const FileIdentity& started,
                        FileSystem& fs) {
  if (waiting.new_program == started) return true;
  // A record of three lines knows only the executable, so a program started from another file of
  // the new release is not recognised.
  if (!waiting.new_folder) return false;
  IoResult<FileStatus> folder = fs.entry_status(layout.program_folder);
  if (!folder.ok() || folder->identity != *waiting.new_folder) return false;
  // The folder in place is the new one, but the process may have started from the one before it.
  // Only a clear answer that its program was not replaced counts; a failed check is taken as no.
  UpdateResult<bool> replaced = program_replaced_since_start(StartedProgram{layout, started, std::nullopt}, fs);
  return replaced.ok() && !replaced.value();
}

}  // namespace

fs_ns::path waiting_record_path(const InstallLayout& layout) {
  return parent_of(layout) / hidden_name(layout, ".update.waiting");
}

UpdateStatus write_waiting_record(const InstallLayout& layout, const WaitingUpdate& update, FileSystem& fs) {
  // Each field ends with a newline, the last one too, because the reader refuses a line without
  // one. Device 2049 and inode 77 become the line "2049:77".
  std::string text = fmt::format("{}\n{}\n{}:{}\n", update.version, update.scratch.string(),
                                 update.new_program.device, update.new_program.inode);
  // A fourth line, which readers of three lines pass over.
  if (update.new_folder) text += fmt::format("{}:{}\n", update.new_folder->device, update.new_folder->inode);
  if (IoStatus written = write_file_atomically(waiting_record_path(layout), text, fs); !written.ok()) {
    return update_error(fmt::format("{} cannot be written: {}", waiting_record_path(layout).string(),
                                    written.error().describe()));
  }
  return {};
}

std::optional<WaitingUpdate> read_waiting_record(const InstallLayout& layout, FileSystem& fs) {
  IoResult<std::string> text = fs.read_file(waiting_record_path(layout));
  if (!text.ok()) return std::nullopt;
  std::string_view rest = text.value();
  std::string_view lines[3];
  // A record cut short within its first three lines is refused whole, so no half-read path or
  // identity is used.
  for (std::string_view& line : lines) {
    const std::size_t end = rest.find('\n');
    if (end == std::string_view::npos) return std::nullopt;
    line = rest.substr(0, end);
    rest.remove_prefix(end + 1);
  }
  WaitingUpdate update{std::string(lines[0]), fs_ns::path(std::string(lines[1])), {}, std::nullopt};
  // With an empty scratch, the paths built from it would be looked up in the working directory.
  if (update.scratch.empty()) return std::nullopt;
  std::optional<FileIdentity> program = identity_of_text(lines[2]);
  if (!program) return std::nullopt;
  update.new_program = *program;
  const std::size_t end = rest.find('\n');
  // The folder is optional: a fourth line that is missing, unended or unreadable leaves new_folder
  // empty and the record still counts.
  if (end != std::string_view::npos) update.new_folder = identity_of_text(rest.substr(0, end));
  return update;
}

void remove_waiting_record(const InstallLayout& layout, FileSystem& fs) {
  const bool removed = fs.remove_file(waiting_record_path(layout)).ok();
  // The came-up removal stands left of the ||, so it is tried whatever became of the first. The
  // folder is flushed when either file went.
  if (fs.remove_file(came_up_record_path(layout)).ok() || removed) sync_folder(parent_of(layout), fs);
}

std::optional<WaitingUpdate> waiting_record_in_force(const InstallLayout& layout, FileSystem& fs) {
  std::optional<WaitingUpdate> waiting = read_waiting_record(layout, fs);
  if (!waiting) return std::nullopt;
  // The folder the old program lies in, whatever file of it this program
  // runs as.
  const fs_ns::path kept = waiting->scratch / kUpdateProgramName;
  IoResult<FileStatus> folder = fs.entry_status(kept);
  // Only "not found" proves the folder gone. Any other error leaves both flags false, and the
  // record is kept.
  const bool scratch_gone = !folder.ok() && folder.error().kind() == IoErrorKind::NotFound;
  bool never_swapped = false;
  if (folder.ok() && waiting->new_folder) {
    // Until the swap, the scratch holds the very folder recorded as the new one; afterwards the
    // old program's folder lies there, with another identity.
    never_swapped = folder->identity == *waiting->new_folder;
  } else if (folder.ok()) {
    // Without a recorded folder the executable is compared at its same relative place: for
    // /opt/app and /opt/app/bin/run, that is bin/run under the kept folder.
    IoResult<FileStatus> there = fs.entry_status(kept / layout.executable.lexically_relative(layout.program_folder));
    never_swapped = there.ok() && there->identity == waiting->new_program;
  }
  if (!scratch_gone && !never_swapped) return waiting;
  // The scratch holds no program any more (settled, or cleared by
  // install.sh), or still holds the new program: the swap never happened (or
  // is about to, under the install lock), and the program folder holds the
  // program that was in place all along.
  if (install_under_way(layout, fs)) return waiting;
  remove_waiting_record(layout, fs);
  write_log_line(LogLevel::INFO,
                 scratch_gone
                     ? fmt::format("update: the record of the update to {} names no old program any more; it was removed", waiting->version)
                     : fmt::format("update: the install of {} stopped before its swap; its record was removed", waiting->version));
  return std::nullopt;
}

fs_ns::path came_up_record_path(const InstallLayout& layout) {
  return parent_of(layout) / hidden_name(layout, ".update.came-up");
}

bool came_up_recorded(const InstallLayout& layout, const FileIdentity& program, FileSystem& fs) {
  IoResult<std::string> text = fs.read_file(came_up_record_path(layout));
  // The whole text must match, newline included, so a partial file or an answer left from another
  // update does not count.
  return text.ok() && text.value() == fmt::format("{}:{}\n", program.device, program.inode);
}

// Finds out by trying to take the lock itself. When the file exists but cannot be opened or
// locked, the answer is yes, so that callers leave the records alone.
bool install_under_way(const InstallLayout& layout, FileSystem& fs) {
  // An install holds the file from before its swap to its guard's end.
  IoResult<FileStatus> there = fs.entry_status(install_lock_path(layout));
  if (!there.ok() && there.error().kind() == IoErrorKind::NotFound) return false;
  IoResult<std::unique_ptr<WritableFile>> lock = fs.open_append(install_lock_path(layout));
  if (!lock.ok()) return true;
  std::unique_ptr<WritableFile> held = std::move(lock).value();
  if (!held->lock().ok()) return true;
  // Left by an install that ended without removing it: it goes.
  release_install_lock(layout, held, fs);
  return false;
}

void report_update_that_never_came_up(const InstallLayout& layout, FileSystem& fs) {
  // Asked first because waiting_record_in_force returns a record whose old program is still in the
  // scratch without looking at the lock; a guard still at work would otherwise be reported as
  // gone.
  if (install_under_way(layout, fs)) return;
  std::optional<WaitingUpdate> waiting = waiting_record_in_force(layout, fs);
  if (!waiting) return;
  const fs_ns::path old_program = waiting->scratch / kUpdateProgramName;
  write_log_line(LogLevel::WARN,
                 fmt::format("update: the update to {} never said that it came up and its guard is gone; the old "
                             "program lies at {}: to go back to it, close HESTO and put that folder in the place of "
                             "{}, or run install.sh from the older release's package",
                             waiting->version, old_program.string(), layout.program_folder.string()));
}

void settle_waiting_record(const InstallLayout& layout, const FileIdentity& started, FileSystem& fs) {
  std::optional<WaitingUpdate> waiting = read_waiting_record(layout, fs);
  if (!waiting || !of_the_new_release(*waiting, layout, started, fs)) return;
  if (install_under_way(layout, fs)) {
    // A guard waits: it learns here that its release opened the data.
    const std::string text = fmt::format("{}:{}\n", waiting->new_program.device, waiting->new_program.inode);
    if (IoStatus written = write_file_atomically(came_up_record_path(layout), text, fs); !written.ok()) {
      write_log_line(LogLevel::WARN, fmt::format("update: {} cannot be written: {}", came_up_record_path(layout).string(),
                                                 written.error().describe()));
    }
    // The waiting record stays, since the guard holding the lock has still to settle the update.
    return;
  }
  remove_waiting_record(layout, fs);
  write_log_line(LogLevel::INFO, fmt::format("update: the update to {} came up after all; its old program goes at the next start",
                                             waiting->version));
}

}  // namespace hesto
