/*
 * Ties a photos folder to the office's database through an id kept in two places, a mark file in
 * the folder and a row in the meta. It also gathers the other evidence about a folder: which
 * stored photos have their files there, whether files with media id names lie in it, and which
 * folder ids were used earlier. Database failures come back as errors, whereas a photo file that
 * cannot be examined simply counts as not present.
 */
#include "media/photos_folder_mark.h"

#include <optional>

#include "files/atomic_write.h"
#include "media/media_files.h"
#include "media/media_item.h"
#include "media/photos_folder_look.h"
#include "store/meta.h"
#include "store/record_id.h"
#include "store/storage_error.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

// Reads back what photos_folder_id_lines writes: "a\nb\n" gives a and b. Empty lines are skipped,
// a last line without a newline still counts, and a missing meta value gives no ids.
std::vector<std::string> id_lines(const std::optional<std::string>& text) {
  std::vector<std::string> ids;
  if (!text) return ids;
  std::string_view rest = *text;
  while (!rest.empty()) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    if (!line.empty()) ids.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  return ids;
}

}  // namespace

std::string photos_folder_id_lines(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) text += id + "\n";
  return text;
}

Result<std::vector<std::string>> earlier_photos_folder_ids(Connection& store) {
  HESTO_TRY_ASSIGN(const std::optional<std::string> text, read_meta(store, kEarlierPhotosFoldersMetaKey));
  return id_lines(text);
}

IoStatus write_photos_folder_mark(const fs::path& folder, std::string_view id, FileSystem& files) {
  return write_file_atomically(folder / kPhotosFolderMarkName, std::string(id) + "\n", files);
}

Status make_photos_folder_mark(Connection& store, const fs::path& folder, FileSystem& files) {
  const std::string id = new_record_id();
  // The file goes first, so a folder that cannot be written leaves the meta as it was. If the meta
  // write then fails, the folder holds an id that the meta does not name.
  if (IoStatus written = write_photos_folder_mark(folder, id, files); !written.ok())
    return map_io_error(written.error());
  return write_meta(store, kPhotosFolderMetaKey, id);
}

Result<bool> holds_a_stored_photo(Connection& store, const fs::path& folder, FileSystem& files) {
  HESTO_TRY_ASSIGN(const PhotosCount count, count_stored_photos_in(store, folder, files, true));
  return count.present > 0;
}

bool holds_any_photo_file(const fs::path& folder, FileSystem& files) {
  IoResult<std::vector<FolderEntry>> entries = files.list_folder(folder);
  // A folder that cannot be listed answers the same as one without photos, so false does not prove
  // that the folder is empty.
  if (!entries.ok()) return false;
  for (const FolderEntry& entry : *entries) {
    if (entry.kind == FileKind::Regular && check_media_id(entry.name).ok()) return true;
  }
  return false;
}

Result<PhotosCount> count_stored_photos_in(Connection& store, const fs::path& folder, FileSystem& files,
                                           bool first_only) {
  HESTO_STORE_TRY_ASSIGN(Statement st, store.prepare("SELECT id FROM media WHERE status IN ('staged', 'attached')"));
  PhotosCount count;
  for (;;) {
    HESTO_STORE_TRY_ASSIGN(const bool row, st.step());
    if (!row) return count;
    HESTO_STORE_TRY_ASSIGN(const std::string id, st.column_text(0));
    ++count.stored;
    // The id becomes a file name below, so one that fails the check never reaches the path; its
    // row still counts as stored.
    if (!check_media_id(id).ok()) continue;
    IoResult<FileStatus> stored = files.status(folder / id);
    if (stored.ok() && stored->kind == FileKind::Regular) {
      ++count.present;
      // `stored` covers just the rows walked so far: if the third row is the first with a file,
      // the counts are present 1, stored 3.
      if (first_only) return count;
    }
  }
}

Result<bool> office_holds_attached_photos(Connection& store) {
  HESTO_STORE_TRY_ASSIGN(Statement st,
                         store.prepare_cached("SELECT EXISTS (SELECT 1 FROM media WHERE status = 'attached')"));
  // SELECT EXISTS yields exactly one row, holding 0 or 1, even when the table is empty.
  HESTO_STORE_TRY(st.step_row());
  HESTO_STORE_TRY_ASSIGN(const std::int64_t held, st.column_int64(0));
  return held != 0;
}

Result<bool> office_holds_photos(Connection& store) {
  HESTO_STORE_TRY_ASSIGN(Statement st, store.prepare_cached(
                                           "SELECT EXISTS (SELECT 1 FROM media WHERE status IN ('staged', 'attached'))"));
  HESTO_STORE_TRY(st.step_row());
  HESTO_STORE_TRY_ASSIGN(const std::int64_t held, st.column_int64(0));
  return held != 0;
}

Result<Connection> open_office_database(const fs::path& db) {
  SqlResult<Connection> opened = Connection::open(sqlite_file_uri(db, "rw"));
  if (!opened.ok()) return storage_error(std::move(opened).failure());
  return std::move(opened).value();
}

}  // namespace hesto
