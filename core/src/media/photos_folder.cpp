#include "media/photos_folder.h"

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "files/atomic_write.h"
#include "logging/log.h"
#include "media/media_files.h"
#include "media/media_item.h"
#include "service/backend.h"
#include "store/meta.h"
#include "store/record_id.h"
#include "store/storage_error.h"
#include "text/arabic_count.h"
#include "text/code_points.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

constexpr std::string_view kLeftToRightIsolate = "\u2066";
constexpr std::string_view kPopIsolate = "\u2069";
// A mark holds one id; anything longer is no mark of this program's.
constexpr std::size_t kLongestMark = 64;

// The path as text, each byte that is no UTF-8 shown as U+FFFD.
std::string path_text(const fs::path& path) {
  const std::string& raw = path.native();
  std::string shown;
  for (std::size_t at = 0; at < raw.size();) text::append_utf8(shown, text::next_code_point(raw, at));
  return shown;
}

std::string io_reason(const IoError& error) { return fmt::format("{}: {}", error.kind_name(), error.describe()); }

fs::path mark_path(const fs::path& folder) { return folder / kPhotosFolderMarkName; }

CoreError away(const fs::path& data_dir, std::string_view reason) {
  write_log_line(LogLevel::ERROR,
                 fmt::format("photos folder: {} is not the office's photos folder ({}); the photos disk is not connected",
                             path_text(media_folder(data_dir)), reason));
  return photos_folder_away_error(data_dir);
}

// Why a folder that could be looked into is not the one `recorded` names.
std::string mismatch_reason(const PhotosFolderLook& look) {
  if (look.state == PhotosFolderLook::State::Absent) return "there is no folder at media";
  if (look.state == PhotosFolderLook::State::NotAFolder) return look.reason;
  return look.mark ? "it holds the mark of another photos folder" : "it holds no mark of the office's photos folder";
}

// The look at "media" with its bound; `files` is not owned (the caller's
// FileSystem outlives the look: the real one, or a test's that waits for it).
PhotosFolderLook bounded_look(const fs::path& data_dir, FileSystem& files) {
  return look_at_photos_folder_within(data_dir, std::shared_ptr<FileSystem>(std::shared_ptr<void>(), &files));
}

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

std::string joined_lines(const std::vector<std::string>& ids) {
  std::string text;
  for (const std::string& id : ids) text += id + "\n";
  return text;
}

Result<std::vector<std::string>> earlier_folder_ids(Connection& store) {
  HESTO_TRY_ASSIGN(const std::optional<std::string> text, read_meta(store, kEarlierPhotosFoldersMetaKey));
  return id_lines(text);
}

IoStatus write_mark(const fs::path& folder, std::string_view id, FileSystem& files) {
  return write_file_atomically(mark_path(folder), std::string(id) + "\n", files);
}

// Writes a fresh mark into `folder` and records its id with `store`.
Status make_mark(Connection& store, const fs::path& folder, FileSystem& files) {
  const std::string id = new_record_id();
  if (IoStatus written = write_mark(folder, id, files); !written.ok()) return map_io_error(written.error());
  return write_meta(store, kPhotosFolderMetaKey, id);
}

// Whether the folder holds the file of one of the office's stored photos.
Result<bool> holds_a_stored_photo(Connection& store, const fs::path& folder, FileSystem& files) {
  HESTO_STORE_TRY_ASSIGN(Statement st, store.prepare("SELECT id FROM media WHERE status IN ('staged', 'attached')"));
  for (;;) {
    HESTO_STORE_TRY_ASSIGN(const bool row, st.step());
    if (!row) return false;
    HESTO_STORE_TRY_ASSIGN(const std::string id, st.column_text(0));
    if (!check_media_id(id).ok()) continue;
    IoResult<FileStatus> stored = files.status(folder / id);
    if (stored.ok() && stored->kind == FileKind::Regular) return true;
  }
}

// Whether the folder holds a file under a media id's name (any office's).
bool holds_any_photo_file(const fs::path& folder, FileSystem& files) {
  IoResult<std::vector<FolderEntry>> entries = files.list_folder(folder);
  if (!entries.ok()) return false;
  for (const FolderEntry& entry : *entries) {
    if (entry.kind == FileKind::Regular && check_media_id(entry.name).ok()) return true;
  }
  return false;
}

// How many of the office's stored photos have their file in the folder, of
// how many stored.
struct PhotosCount {
  std::uint64_t present = 0;
  std::uint64_t stored = 0;
};

Result<PhotosCount> count_stored_photos_in(Connection& store, const fs::path& folder, FileSystem& files) {
  HESTO_STORE_TRY_ASSIGN(Statement st, store.prepare("SELECT id FROM media WHERE status IN ('staged', 'attached')"));
  PhotosCount count;
  for (;;) {
    HESTO_STORE_TRY_ASSIGN(const bool row, st.step());
    if (!row) return count;
    HESTO_STORE_TRY_ASSIGN(const std::string id, st.column_text(0));
    ++count.stored;
    if (!check_media_id(id).ok()) continue;
    IoResult<FileStatus> stored = files.status(folder / id);
    if (stored.ok() && stored->kind == FileKind::Regular) ++count.present;
  }
}

// Whether the folder at "media" is one the office knows though its meta
// names another: an earlier photos folder, or (no mark) one that holds the
// office's stored photos.
enum class KnownFolder { No, Earlier, MarkLost };

Result<KnownFolder> known_folder(Connection& store, const fs::path& data_dir, const PhotosFolderLook& look,
                                 FileSystem& files) {
  if (look.state != PhotosFolderLook::State::Folder) return KnownFolder::No;
  if (look.mark) {
    HESTO_TRY_ASSIGN(const std::vector<std::string> earlier, earlier_folder_ids(store));
    for (const std::string& id : earlier) {
      if (id == *look.mark) return KnownFolder::Earlier;
    }
    return KnownFolder::No;
  }
  HESTO_TRY_ASSIGN(const bool found, holds_a_stored_photo(store, media_folder(data_dir), files));
  return found ? KnownFolder::MarkLost : KnownFolder::No;
}

CoreError known(Connection& store, const fs::path& data_dir, KnownFolder what, FileSystem& files) {
  const bool earlier = what == KnownFolder::Earlier;
  write_log_line(LogLevel::WARN, fmt::format("photos folder: {} is {}, not the office's photos folder now",
                                             path_text(media_folder(data_dir)),
                                             earlier ? "an earlier photos folder of the office"
                                                     : "a folder of the office's photos without its mark"));
  Result<PhotosCount> count = count_stored_photos_in(store, media_folder(data_dir), files);
  if (!count.ok()) return std::move(count).error();
  return photos_folder_known_error(data_dir, earlier, count->present, count->stored);
}

// Whether the store holds photos attached to a property.
Result<bool> office_holds_attached_photos(Connection& store) {
  HESTO_STORE_TRY_ASSIGN(Statement st,
                         store.prepare_cached("SELECT EXISTS (SELECT 1 FROM media WHERE status = 'attached')"));
  HESTO_STORE_TRY(st.step_row());
  HESTO_STORE_TRY_ASSIGN(const std::int64_t held, st.column_int64(0));
  return held != 0;
}

// For an office that holds stored photos and a folder that is not
// Unreachable: the folder its meta names, or, for an office from before the
// mark, the folder that holds one of its photos (marked when `mark`). An
// office from before the mark whose only photos are uploads never attached
// (dropped a day on) passes, its folder marked when there is one.
Status judge_folder_of_stored_photos(Connection& store, const fs::path& data_dir, const PhotosFolderLook& look,
                                     FileSystem& files, bool mark) {
  HESTO_TRY_ASSIGN(const std::optional<std::string> recorded, read_meta(store, kPhotosFolderMetaKey));
  if (recorded) {
    if (look.state == PhotosFolderLook::State::Folder && look.mark == recorded) return {};
    HESTO_TRY_ASSIGN(const KnownFolder what, known_folder(store, data_dir, look, files));
    if (what != KnownFolder::No) return known(store, data_dir, what, files);
    return away(data_dir, mismatch_reason(look));
  }
  const fs::path folder = media_folder(data_dir);
  HESTO_TRY_ASSIGN(const bool attached, office_holds_attached_photos(store));
  if (attached) {
    if (look.state != PhotosFolderLook::State::Folder) return away(data_dir, mismatch_reason(look));
    HESTO_TRY_ASSIGN(const bool found, holds_a_stored_photo(store, folder, files));
    if (!found) return away(data_dir, "it holds none of the office's stored photos");
  } else if (look.state != PhotosFolderLook::State::Folder) {
    return {};
  }
  if (!mark) return {};
  if (look.mark) {
    HESTO_TRY(write_meta(store, kPhotosFolderMetaKey, *look.mark));
  } else {
    const std::string id = new_record_id();
    if (IoStatus written = write_mark(folder, id, files); !written.ok()) {
      // A folder that takes no writes (a read-only disk, or one this user
      // may not write) is the office's all the same, judged by its photos as
      // before the mark: taken unmarked now, marked at a start it takes it.
      const int error = written.error().code;
      if (error != EROFS && error != EACCES && error != EPERM) return map_io_error(written.error());
      write_log_line(LogLevel::WARN, fmt::format("photos folder: {} could not be marked ({}); it holds the office's "
                                                 "photos and is taken unmarked",
                                                 path_text(folder), written.error().kind_name()));
      return {};
    }
    HESTO_TRY(write_meta(store, kPhotosFolderMetaKey, id));
  }
  write_log_line(LogLevel::INFO,
                 fmt::format("photos folder: {} marked as the office's photos folder", path_text(folder)));
  return {};
}

Result<Connection> open_database(const fs::path& db) {
  SqlResult<Connection> opened = Connection::open(sqlite_file_uri(db, "rw"));
  if (!opened.ok()) return storage_error(std::move(opened).failure());
  return std::move(opened).value();
}

// The one look that may wait on a disk that does not answer.
struct LookInFlight {
  std::mutex mutex;
  bool waiting = false;
};

LookInFlight& look_in_flight() {
  static LookInFlight* const flight = new LookInFlight();  // outlives a look still waiting at exit
  return *flight;
}

PhotosFolderLook not_answering() {
  PhotosFolderLook look;
  look.state = PhotosFolderLook::State::Unreachable;
  look.reason = "the photos disk does not answer";
  return look;
}

}  // namespace

PhotosFolderLook look_at_photos_folder_within(const fs::path& data_dir, std::shared_ptr<FileSystem> files,
                                              std::chrono::milliseconds limit) {
  LookInFlight& flight = look_in_flight();
  {
    std::lock_guard<std::mutex> lock(flight.mutex);
    if (flight.waiting) return not_answering();
    flight.waiting = true;
  }
  struct Answer {
    std::mutex mutex;
    std::condition_variable given;
    std::optional<PhotosFolderLook> look;
  };
  auto answer = std::make_shared<Answer>();
  try {
    std::thread([answer, data_dir, files, &flight] {
      PhotosFolderLook look = look_at_photos_folder(data_dir, *files);
      {
        // Cleared first: a look asked for right after this answer finds none waiting.
        std::lock_guard<std::mutex> lock(flight.mutex);
        flight.waiting = false;
      }
      {
        std::lock_guard<std::mutex> lock(answer->mutex);
        answer->look = std::move(look);
      }
      answer->given.notify_all();
    }).detach();
  } catch (const std::system_error&) {
    std::lock_guard<std::mutex> lock(flight.mutex);
    flight.waiting = false;
    return look_at_photos_folder(data_dir, *files);
  }
  std::unique_lock<std::mutex> lock(answer->mutex);
  if (answer->given.wait_for(lock, limit, [&] { return answer->look.has_value(); })) return *answer->look;
  return not_answering();
}

bool photos_folder_look_waiting() {
  LookInFlight& flight = look_in_flight();
  std::lock_guard<std::mutex> lock(flight.mutex);
  return flight.waiting;
}

PhotosFolderLook look_at_photos_folder(const fs::path& data_dir, FileSystem& files) {
  using State = PhotosFolderLook::State;
  const fs::path folder = media_folder(data_dir);
  PhotosFolderLook look;
  const auto unreachable = [&look](std::string reason) {
    look.state = State::Unreachable;
    look.reason = std::move(reason);
    return look;
  };
  IoResult<FileStatus> entry = files.entry_status(folder);
  if (!entry.ok()) {
    if (entry.error().kind() == IoErrorKind::NotFound) return look;
    return unreachable(io_reason(entry.error()));
  }
  FileStatus facts = *entry;
  if (entry->link) {
    IoResult<FileStatus> target = files.status(folder);
    if (!target.ok()) {
      IoResult<fs::path> leads = files.link_target(folder);
      const std::string where = leads.ok() ? path_text(*leads) : std::string("an unreadable place");
      if (target.error().kind() == IoErrorKind::NotFound) return unreachable("a link to " + where + " that leads nowhere");
      return unreachable("a link to " + where + ": " + io_reason(target.error()));
    }
    facts = *target;
  }
  if (facts.kind != FileKind::Folder) {
    look.state = State::NotAFolder;
    look.reason = "it is no folder";
    return look;
  }
  IoResult<std::string> mark = files.read_file(mark_path(folder));
  look.state = State::Folder;
  if (mark.ok()) {
    std::string_view id = *mark;
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r' || id.back() == ' ')) id.remove_suffix(1);
    if (!id.empty() && id.size() <= kLongestMark) look.mark = std::string(id);
  } else if (mark.error().kind() != IoErrorKind::NotFound) {
    return unreachable("its mark cannot be read: " + io_reason(mark.error()));
  }
  return look;
}

CoreError photos_folder_away_error(const fs::path& data_dir) {
  return core_error_owned(
      kPhotosFolderAwayCode,
      fmt::format("قرص الصور غير موصول: لا يجد البرنامج صور المكتب في مجلد الصور {}{}{} ، فلم يحفظ فيه شيئاً حتى لا "
                  "تختفي صورك. صِل قرص الصور ثم أعد المحاولة.",
                  kLeftToRightIsolate, path_text(media_folder(data_dir)), kPopIsolate));
}

std::string photos_folder_text(const fs::path& data_dir) {
  return fmt::format("{}{}{}", kLeftToRightIsolate, path_text(media_folder(data_dir)), kPopIsolate);
}

CoreError photos_disk_full_error(const fs::path& data_dir) {
  return core_error_owned("DISK_SPACE_LOW",
                          fmt::format("لا توجد مساحة كافية على قرص الصور {} لهذا الملف. حرر مساحة عليه ثم أعد إضافة "
                                      "الملف.",
                                      photos_folder_text(data_dir)));
}

CoreError photos_disk_error(const IoError& error, const fs::path& data_dir) {
  switch (error.code) {
    case ENOSPC:
    case EDQUOT: return photos_disk_full_error(data_dir);
    case EROFS:
      write_log_line(LogLevel::ERROR, fmt::format("photos folder: {} is read-only", path_text(media_folder(data_dir))));
      return core_error_owned("STORAGE_ERROR",
                              fmt::format("قرص الصور {} للقراءة فقط، فلم يُحفظ الملف فيه. قد يحدث هذا بعد خطأ في "
                                          "القرص: افصله وصِله من جديد أو أعد تشغيل الجهاز، ثم أعد إضافة الملف.",
                                          photos_folder_text(data_dir)));
    case ENOTCONN:
    case ENODEV:
    case ENXIO:
    case ESTALE: return away(data_dir, io_reason(error));
    default: return map_io_error(error);
  }
}

CoreError photos_folder_known_error(const fs::path& data_dir, bool earlier, std::uint64_t present,
                                    std::uint64_t stored) {
  const std::string folder = photos_folder_text(data_dir);
  // "صور المكتب المحفوظة: صورتان، منها فيه صورة واحدة", counted as Arabic counts.
  const std::string counted =
      fmt::format("صور المكتب المحفوظة: {}، {}", text::arabic_count(stored, text::kPhotosNoun),
                  present == 0 ? std::string("وليس فيه شيء منها")
                               : "منها فيه " + text::arabic_count(present, text::kPhotosNoun));
  if (earlier) {
    return core_error_owned(
        kPhotosFolderKnownCode,
        fmt::format("قرص الصور الموصول في مجلد الصور {} هو قرص صور سابق لهذا المكتب، والمكتب يعمل الآن بمجلد صور غيره. "
                    "{}. لم يحفظ البرنامج فيه شيئاً ولم يحذف منه شيئاً. للعمل به من جديد اختر «{}» عند فتح "
                    "البرنامج: تظهر صوره، وتبقى الصور المحفوظة في مجلد الصور الآخر فيه دون أن يُحذف منها شيء، "
                    "ويعرفه البرنامج متى عاد.",
                    folder, counted, kKeepPhotosFolderLabel));
  }
  return core_error_owned(
      kPhotosFolderKnownCode,
      fmt::format("مجلد الصور {} فيه صور هذا المكتب ({})، لكنه فقد العلامة التي يعرفه بها البرنامج. لم يحفظ "
                  "البرنامج فيه شيئاً ولم يحذف منه شيئاً. للعمل به اختر «{}» عند فتح البرنامج.",
                  folder, counted, kKeepPhotosFolderLabel));
}

Result<bool> office_holds_photos(Connection& store) {
  HESTO_STORE_TRY_ASSIGN(Statement st, store.prepare_cached(
                                           "SELECT EXISTS (SELECT 1 FROM media WHERE status IN ('staged', 'attached'))"));
  HESTO_STORE_TRY(st.step_row());
  HESTO_STORE_TRY_ASSIGN(const std::int64_t held, st.column_int64(0));
  return held != 0;
}

Status check_photos_folder_at_start_up(Connection& store, const fs::path& data_dir, FileSystem& files) {
  using State = PhotosFolderLook::State;
  const PhotosFolderLook look = bounded_look(data_dir, files);
  if (look.state == State::Unreachable) return away(data_dir, look.reason);
  HESTO_TRY_ASSIGN(const bool holds, office_holds_photos(store));
  // With no photo stored, whatever lies at "media" is left to the making of
  // the media folders (a file there fails the open as before).
  if (!holds) return {};
  return judge_folder_of_stored_photos(store, data_dir, look, files, true);
}

Status require_photos_folder(Backend& backend) {
  using State = PhotosFolderLook::State;
  FileSystem& files = backend.fs();
  const fs::path& data_dir = backend.media_root;
  const PhotosFolderLook look = look_at_photos_folder_within(data_dir, backend.file_system);
  if (look.state == State::Unreachable || look.state == State::NotAFolder) return away(data_dir, look.reason);
  HESTO_TRY_ASSIGN(const std::optional<std::string> recorded, read_meta(backend.store, kPhotosFolderMetaKey));
  if (look.state == State::Folder && look.mark && look.mark == recorded) return {};
  HESTO_TRY_ASSIGN(const bool holds, office_holds_photos(backend.store));
  if (holds) return judge_folder_of_stored_photos(backend.store, data_dir, look, files, true);
  // No photo stored yet: this folder becomes the office's photos folder.
  const fs::path folder = media_folder(data_dir);
  if (look.state == State::Absent) {
    if (IoStatus made = files.create_folders(folder); !made.ok()) return map_io_error(made.error());
  }
  HESTO_TRY(make_mark(backend.store, folder, files));
  write_log_line(LogLevel::INFO, fmt::format("photos folder: {} is the office's photos folder", path_text(folder)));
  return {};
}

Status check_photos_folder_for_chunk(Backend& backend) {
  using State = PhotosFolderLook::State;
  HESTO_TRY_ASSIGN(const std::optional<std::string> recorded, read_meta(backend.store, kPhotosFolderMetaKey));
  // With no folder named yet, media_begin made the mark or the office is
  // from before it: the finish judges.
  if (!recorded) return {};
  const fs::path& data_dir = backend.media_root;
  const PhotosFolderLook look = look_at_photos_folder_within(data_dir, backend.file_system);
  if (look.state == State::Folder && look.mark == recorded) return {};
  if (look.state == State::Unreachable || look.state == State::NotAFolder) return away(data_dir, look.reason);
  return judge_folder_of_stored_photos(backend.store, data_dir, look, backend.fs(), false);
}

Status check_photos_folder_for_restore(Backend& backend) {
  using State = PhotosFolderLook::State;
  FileSystem& files = backend.fs();
  const fs::path& data_dir = backend.media_root;
  const PhotosFolderLook look = look_at_photos_folder_within(data_dir, backend.file_system);
  if (look.state == State::Unreachable || look.state == State::NotAFolder) return away(data_dir, look.reason);
  HESTO_TRY_ASSIGN(const bool holds, office_holds_photos(backend.store));
  if (!holds) return {};
  return judge_folder_of_stored_photos(backend.store, data_dir, look, files, false);
}

Status start_new_photos_folder(const fs::path& data_dir, FileSystem& files) {
  const fs::path folder = media_folder(data_dir);
  const PhotosFolderLook look = bounded_look(data_dir, files);
  IoResult<FileStatus> entry = files.entry_status(folder);
  const bool dead_link = entry.ok() && entry->link && !files.status(folder).ok();
  if (look.state == PhotosFolderLook::State::Unreachable && !dead_link) {
    write_log_line(LogLevel::ERROR, fmt::format("photos folder: no new photos folder at {} ({})", path_text(folder),
                                                look.reason));
    return core_error_owned(
        kPhotosFolderAwayCode,
        fmt::format("لا يستطيع البرنامج بدء مجلد صور جديد في {}{}{} لأن قرص الصور الموصول هناك لا يستجيب. أعد "
                    "تشغيل الجهاز ثم افتح البرنامج: إن عاد القرص ظهرت صوره، وإلا أمكنك بدء مجلد صور جديد.",
                    kLeftToRightIsolate, path_text(folder), kPopIsolate));
  }
  if (dead_link) {
    // A link into a disk that is gone: the new folder takes its place.
    if (IoStatus removed = files.remove_file(folder); !removed.ok()) return map_io_error(removed.error());
  } else if (!entry.ok() && entry.error().kind() != IoErrorKind::NotFound) {
    return map_io_error(entry.error());
  }
  if (IoStatus made = files.create_folders(folder); !made.ok()) return map_io_error(made.error());
  HESTO_TRY_ASSIGN(Connection store, open_database(data_dir / "hesto.sqlite"));
  // The folder named until now stays known, for the day its disk comes back.
  HESTO_TRY_ASSIGN(const std::optional<std::string> recorded, read_meta(store, kPhotosFolderMetaKey));
  if (recorded) {
    HESTO_TRY_ASSIGN(std::vector<std::string> earlier, earlier_folder_ids(store));
    if (std::find(earlier.begin(), earlier.end(), *recorded) == earlier.end()) {
      earlier.push_back(*recorded);
      HESTO_TRY(write_meta(store, kEarlierPhotosFoldersMetaKey, joined_lines(earlier)));
    }
  }
  HESTO_TRY(make_mark(store, folder, files));
  write_log_line(LogLevel::WARN,
                 fmt::format("photos folder: a new photos folder was started at {}; the photos of the earlier one will "
                             "not be found",
                             path_text(folder)));
  return {};
}

Status keep_photos_folder(const fs::path& data_dir, FileSystem& files) {
  const fs::path folder = media_folder(data_dir);
  const PhotosFolderLook look = bounded_look(data_dir, files);
  HESTO_TRY_ASSIGN(Connection store, open_database(data_dir / "hesto.sqlite"));
  HESTO_TRY_ASSIGN(const std::optional<std::string> recorded, read_meta(store, kPhotosFolderMetaKey));
  if (!recorded) return away(data_dir, "the office names no photos folder");
  if (look.state == PhotosFolderLook::State::Folder && look.mark == recorded) return {};
  HESTO_TRY_ASSIGN(const KnownFolder what, known_folder(store, data_dir, look, files));
  if (what == KnownFolder::No) return away(data_dir, mismatch_reason(look));
  if (what == KnownFolder::MarkLost) {
    if (IoStatus written = write_mark(folder, *recorded, files); !written.ok()) return map_io_error(written.error());
  } else {
    HESTO_TRY_ASSIGN(std::vector<std::string> earlier, earlier_folder_ids(store));
    std::erase(earlier, *look.mark);
    earlier.push_back(*recorded);
    // Both ids change together: no moment names the same folder twice.
    HESTO_STORE_TRY(store.execute_batch("BEGIN IMMEDIATE"));
    Status changed = write_meta(store, kEarlierPhotosFoldersMetaKey, joined_lines(earlier));
    if (changed.ok()) changed = write_meta(store, kPhotosFolderMetaKey, *look.mark);
    if (!changed.ok()) {
      (void)store.execute_batch("ROLLBACK");
      return changed;
    }
    HESTO_STORE_TRY(store.execute_batch("COMMIT"));
  }
  write_log_line(LogLevel::WARN,
                 fmt::format("photos folder: {} is the office's photos folder again", path_text(folder)));
  return {};
}

Status carry_photos_folder_mark(Connection& current, const fs::path& folder, const fs::path& restored_db,
                                FileSystem& files) {
  HESTO_TRY_ASSIGN(const std::optional<std::string> recorded, read_meta(current, kPhotosFolderMetaKey));
  HESTO_TRY_ASSIGN(Connection restored, open_database(restored_db));
  // The earlier photos folders stay known after the restore.
  HESTO_TRY_ASSIGN(const std::optional<std::string> earlier, read_meta(current, kEarlierPhotosFoldersMetaKey));
  if (earlier) {
    HESTO_TRY(write_meta(restored, kEarlierPhotosFoldersMetaKey, *earlier));
  } else {
    HESTO_TRY(delete_meta(restored, kEarlierPhotosFoldersMetaKey));
  }
  if (!recorded) return delete_meta(restored, kPhotosFolderMetaKey);
  if (IoStatus written = write_mark(folder, *recorded, files); !written.ok()) return map_io_error(written.error());
  return write_meta(restored, kPhotosFolderMetaKey, *recorded);
}

Status carry_photos_folder_to_restored(const fs::path& data_dir, const fs::path& restored_db, FileSystem& files) {
  using State = PhotosFolderLook::State;
  const PhotosFolderLook look = look_at_photos_folder(data_dir, files);
  if (look.state == State::Unreachable) return away(data_dir, look.reason);
  HESTO_TRY_ASSIGN(Connection restored, open_database(restored_db));
  if (look.mark) return write_meta(restored, kPhotosFolderMetaKey, *look.mark);
  HESTO_TRY_ASSIGN(const std::optional<std::string> recorded, read_meta_plain(restored, kPhotosFolderMetaKey));
  HESTO_TRY_ASSIGN(const bool holds, office_holds_photos(restored));
  bool found = false;
  if (holds && look.state == State::Folder) {
    HESTO_TRY_ASSIGN(found, holds_a_stored_photo(restored, media_folder(data_dir), files));
  }
  // A backup from before the mark names no photos folder: an unmarked
  // "media" that holds no photo at all is then the empty folder under the
  // photos disk's mount point, not the office's photos folder.
  if (holds && !found && (recorded || !holds_any_photo_file(media_folder(data_dir), files))) {
    return away(data_dir, mismatch_reason(look));
  }
  // An unmarked folder that holds the restored photos: the next start marks it.
  return delete_meta(restored, kPhotosFolderMetaKey);
}

}  // namespace hesto
