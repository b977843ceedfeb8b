/*
 * Prepares the media folders at start-up and clears what earlier runs left behind.
 * open_media_store makes the folders, then removes old staging files and leftover part files,
 * retries the queued removals and finally drops uploads abandoned for over a day. Only a folder
 * that cannot be made stops the opening; the clean-up steps log their trouble or pass over it.
 * Rows in the database decide whether a queued media file may still go.
 */
#include "media/media_startup.h"

#include <chrono>
#include <vector>

#include <fmt/format.h>

#include "clock/time_text.h"
#include "files/atomic_write.h"
#include "files/file_system.h"
#include "logging/log.h"
#include "media/media_files.h"
#include "media/media_item.h"
#include "media/media_names.h"
#include "service/backend.h"
#include "store/storage_error.h"

namespace hesto {

namespace {

bool valid_utf8(std::string_view text) {
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    // The leading bits give the length; 0 marks a byte that cannot start a character, such as a
    // stray continuation byte.
    std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (length == 0 || i + length > text.size()) return false;
    // The mask keeps the payload of the first byte: for length 2 it is 1F. C3 A9 gives 3, then 3 *
    // 64 + 29 hex, which is U+00E9.
    std::uint32_t cp = length == 1 ? c : c & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (next & 0x3F);
    }
    // Refuses values written longer than needed (C0 80 decodes to 0), surrogates, and values above
    // the Unicode range.
    if ((length == 2 && cp < 0x80) || (length == 3 && cp < 0x800) || (length == 4 && cp < 0x10000) ||
        cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

// True when a row names `id` again (or the lookup failed: the file stays).
bool media_row_exists(Backend& backend, std::string_view id) {
  auto st = backend.store.prepare_cached("SELECT 1 FROM media WHERE id = ?1");
  if (!st.ok()) return true;
  if (!st->bind_text(1, id).ok()) return true;
  auto row = st->step();
  return !row.ok() || *row;
}

}  // namespace

void process_pending_deletes(Backend& backend) {
  FileSystem& fs = backend.fs();
  const std::filesystem::path& data = backend.media_root;
  const std::filesystem::path list = removal_list_path(data);
  auto text = fs.read_file(list);
  // A list that is missing, unreadable or not UTF-8 is left as it is, and nothing is removed on
  // its word.
  if (!text || !valid_utf8(*text)) return;
  std::vector<std::string> remaining;
  int removed = 0;
  for (const std::string& entry : parse_removal_list(*text)) {
    const std::filesystem::path path = data / entry;
    // An entry directly in the media folder whose row exists is dropped from the list without
    // touching the file. Entries elsewhere, such as in the staging folder, have no row to ask
    // about.
    if (path.parent_path() == media_folder(data) && media_row_exists(backend, path.filename().string())) continue;
    IoStatus gone = fs.remove_file(path);
    if (gone) {
      ++removed;
    } else if (gone.error().kind() != IoErrorKind::NotFound) {
      // A file that is already gone needs no further try, so only other failures keep their entry.
      remaining.push_back(entry);
    }
  }
  // If this update fails, the old list stays for the next start, where the files removed now
  // answer NotFound and drop out.
  IoStatus updated = [&]() -> IoStatus {
    if (remaining.empty()) {
      IoStatus dropped = fs.remove_file(list);
      if (!dropped && dropped.error().kind() == IoErrorKind::NotFound) return {};
      return dropped;
    }
    std::string lines;
    for (const std::string& entry : remaining) lines += entry + "\n";
    return write_file_atomically(list, lines, fs);
  }();
  if (!updated) {
    write_log_line(LogLevel::WARN, fmt::format("could not update the removal list: {}", updated.error().kind_name()));
  }
  if (removed > 0) {
    write_log_line(LogLevel::INFO, fmt::format("removed {} file(s) left locked by the last run", removed));
  }
}

Result<std::int64_t> drop_abandoned_media(Backend& backend) {
  // Times are compared as text, which works because this fixed form sorts in time order. An upload
  // exactly a day old is not yet below the cutoff.
  const std::string cutoff = rfc3339_millis(backend_now(backend) - std::chrono::seconds(86'400));
  if (backend.store.in_transaction()) {
    write_log_line(LogLevel::WARN, "drop_abandoned_media: a transaction is already open");
    return core_error("STORAGE_ERROR", "قاعدة البيانات مشغولة. أعد المحاولة بعد لحظات.");
  }
  std::vector<std::string> ids;
  {
    // One immediate transaction covers both statements, so no other writer can change the rows
    // between reading the ids and deleting them.
    HESTO_STORE_TRY_ASSIGN(Transaction transaction, Transaction::begin(backend.store, TransactionKind::Immediate));
    {
      HESTO_STORE_TRY_ASSIGN(Statement st,
                             backend.store.prepare_cached("SELECT id FROM media WHERE status IN ('staged', "
                                                          "'staging') AND created_at < ?1"));
      HESTO_STORE_TRY(st.bind_text(1, cutoff));
      while (true) {
        HESTO_STORE_TRY_ASSIGN(const bool row, st.step());
        if (!row) break;
        HESTO_STORE_TRY_ASSIGN(std::string id, st.column_text(0));
        ids.push_back(std::move(id));
      }
    }
    {
      HESTO_STORE_TRY_ASSIGN(Statement st,
                             backend.store.prepare_cached("DELETE FROM media WHERE status IN ('staged', "
                                                          "'staging') AND created_at < ?1"));
      HESTO_STORE_TRY(st.bind_text(1, cutoff));
      HESTO_STORE_TRY(st.execute());
    }
    HESTO_STORE_TRY(transaction.commit());
  }
  // Files go only after the commit: any earlier return leaves rows and files together.
  for (const std::string& id : ids) remove_stored_media(backend.fs(), backend.media_root, id);
  return static_cast<std::int64_t>(ids.size());
}

void remove_stale_staging_files(const std::filesystem::path& data_folder, Clock::WallTime now, FileSystem& fs) {
  const std::filesystem::path staging = staging_folder(data_folder);
  IoResult<std::vector<FolderEntry>> entries = fs.list_folder(staging);
  if (!entries) return;
  for (const FolderEntry& entry : *entries) {
    const std::filesystem::path path = staging / entry.name;
    IoResult<FileStatus> facts = fs.entry_status(path);
    // A file dated later than `now` is kept, since its age cannot be told.
    if (!facts || !facts->modified || *facts->modified > now) continue;
    if (now - *facts->modified >= kStaleStagingAge) (void)fs.remove_file(path);
  }
}

void remove_leftover_media_parts(const std::filesystem::path& data_folder, FileSystem& fs) {
  const std::filesystem::path media = media_folder(data_folder);
  IoResult<std::vector<FolderEntry>> entries = fs.list_folder(media);
  if (!entries) return;
  constexpr std::size_t kIdBytes = 36;
  for (const FolderEntry& entry : *entries) {
    // Only names longer than an id can be a part file, so finished media, named by the bare id,
    // are passed over here.
    if (entry.kind != FileKind::Regular || entry.name.size() <= kIdBytes) continue;
    const std::string_view id = std::string_view(entry.name).substr(0, kIdBytes);
    if (!check_media_id(id).ok() || !is_part_file_name(entry.name, id, kMovePartEnding)) continue;
    (void)fs.remove_file(media / entry.name);
  }
}

Status open_media_store(Backend& backend) {
  FileSystem& fs = backend.fs();
  const std::filesystem::path& data = backend.media_root;
  for (const std::filesystem::path& folder : {media_folder(data), staging_folder(data)}) {
    if (IoStatus made = fs.create_folders(folder); !made) return map_io_error(made.error());
  }
  remove_stale_staging_files(data, backend_now(backend), fs);
  remove_leftover_media_parts(data, fs);
  // Runs before abandoned uploads are dropped, so a file queued by that step waits for the next
  // start instead of being retried at once.
  process_pending_deletes(backend);
  if (Result<std::int64_t> dropped = drop_abandoned_media(backend); !dropped.ok()) {
    write_log_line(LogLevel::WARN, fmt::format("could not remove abandoned media: {}", dropped.error().code));
  }
  return {};
}

}  // namespace hesto
