/*
 * Both actions take one bounded look at "media" first, then bring two things into agreement: the
 * id in the folder's mark and the id in the database's meta. The first names a fresh id and puts
 * the old one on the list of earlier ids; the second goes back to a folder already known, by
 * rewriting its lost mark or by swapping ids in the meta. Each opens its own connection to the
 * database, and does so only after the look has ruled out a silent disk.
 */
#include "media/photos_folder_actions.h"

#include <fmt/format.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <vector>

#include "logging/log.h"
#include "media/media_files.h"
#include "media/media_item.h"
#include "media/photos_folder.h"
#include "store/meta.h"
#include "store/storage_error.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

constexpr std::string_view kPhotosFolderNotKept = "لم يُعتمد مجلد الصور ولم يتغير شيء.";

}  // namespace

Status start_new_photos_folder(const fs::path& data_dir, FileSystem& files) {
  const fs::path folder = media_folder(data_dir);
  // Nothing but the bounded look meets the disk before it has answered.
  const PhotosFolderLook look = bounded_photos_folder_look(data_dir, files);
  // A link that leads nowhere can also be reported as Unreachable, so it is told apart here;
  // otherwise the refusal below would catch the one unreachable case that can be repaired.
  const bool dead_link = look.link_leads_nowhere;
  if (look.state == PhotosFolderLook::State::Unreachable && !dead_link) {
    write_log_line(LogLevel::ERROR, fmt::format("photos folder: no new photos folder at {} ({})", shown_path_text(folder),
                                                look.reason));
    return core_error_owned(
        kPhotosFolderAwayCode,
        fmt::format("لا يستطيع البرنامج بدء مجلد صور جديد في {} لأن قرص الصور الموصول هناك لا يستجيب. أعد "
                    "تشغيل الجهاز ثم افتح البرنامج: إن عاد القرص ظهرت صوره، وإلا أمكنك بدء مجلد صور جديد.",
                    photos_folder_text(data_dir)));
  }
  if (dead_link) {
    // A link into a disk that is gone: the new folder takes its place.
    if (IoStatus removed = files.remove_file(folder); !removed.ok()) return map_io_error(removed.error());
  }
  if (IoStatus made = files.create_folders(folder); !made.ok()) return map_io_error(made.error());
  // Opened only once the folder is there, so a disk that refuses the folder leaves the meta as it
  // was.
  HESTO_TRY_ASSIGN(Connection store, open_office_database(data_dir / "hesto.sqlite"));
  // The folder named until now stays known, for the day its disk comes back.
  HESTO_TRY_ASSIGN(const std::optional<std::string> recorded, read_meta(store, kPhotosFolderMetaKey));
  if (recorded) {
    HESTO_TRY_ASSIGN(std::vector<std::string> earlier, earlier_photos_folder_ids(store));
    // With B recorded and A earlier, the list becomes A, B. If a later step fails while the meta
    // still names B, another try finds B listed and does not add it twice.
    if (std::find(earlier.begin(), earlier.end(), *recorded) == earlier.end()) {
      earlier.push_back(*recorded);
      HESTO_TRY(write_meta(store, kEarlierPhotosFoldersMetaKey, photos_folder_id_lines(earlier)));
    }
  }
  // Comes after the earlier list is written, because this replaces the recorded id, which would
  // otherwise be lost if the work stopped in between.
  HESTO_TRY(make_photos_folder_mark(store, folder, files));
  write_log_line(LogLevel::WARN,
                 fmt::format("photos folder: a new photos folder was started at {}; the photos of the earlier one will "
                             "not be found",
                             shown_path_text(folder)));
  return {};
}

Status keep_photos_folder(const fs::path& data_dir, FileSystem& files) {
  const fs::path folder = media_folder(data_dir);
  const PhotosFolderLook look = bounded_photos_folder_look(data_dir, files);
  // Nothing is judged of a disk that does not answer: it is said as such.
  if (look.silent) return photos_disk_silent_error(data_dir, kPhotosFolderNotKept, "keeping the photos folder");
  HESTO_TRY_ASSIGN(Connection store, open_office_database(data_dir / "hesto.sqlite"));
  HESTO_TRY_ASSIGN(const std::optional<std::string> recorded, read_meta(store, kPhotosFolderMetaKey));
  if (!recorded) return photos_folder_not_connected(data_dir, "the office names no photos folder");
  // Already the office's folder: a repeated call succeeds and writes nothing.
  if (look.state == PhotosFolderLook::State::Folder && look.mark == recorded) return {};
  HESTO_TRY_ASSIGN(const KnownFolder what, known_folder(store, data_dir, look, files));
  if (what == KnownFolder::No) return photos_folder_not_connected(data_dir, mismatch_reason(look));
  // The meta already names the right id here, so only the mark file is written.
  if (what == KnownFolder::MarkLost) {
    if (IoStatus written = write_photos_folder_mark(folder, *recorded, files); !written.ok())
      return map_io_error(written.error());
  } else {
    HESTO_TRY_ASSIGN(std::vector<std::string> earlier, earlier_photos_folder_ids(store));
    // With B recorded, A and C earlier and A on the mark, the list becomes C, B and the meta names
    // A.
    std::erase(earlier, *look.mark);
    earlier.push_back(*recorded);
    // Both ids change together: no moment names the same folder twice.
    HESTO_STORE_TRY(store.execute_batch("BEGIN IMMEDIATE"));
    Status changed = write_meta(store, kEarlierPhotosFoldersMetaKey, photos_folder_id_lines(earlier));
    if (changed.ok()) changed = write_meta(store, kPhotosFolderMetaKey, *look.mark);
    if (!changed.ok()) {
      (void)store.execute_batch("ROLLBACK");
      // Answers the failed write's own error; the result of the rollback is dropped.
      return changed;
    }
    HESTO_STORE_TRY(store.execute_batch("COMMIT"));
  }
  write_log_line(LogLevel::WARN,
                 fmt::format("photos folder: {} is the office's photos folder again", shown_path_text(folder)));
  return {};
}

}  // namespace hesto
