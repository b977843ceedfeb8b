#include "backup/restore_photos.h"

#include <cerrno>
#include <optional>

#include <fmt/format.h>

#include "backup/backup_files.h"
#include "backup/restore_journal.h"
#include "backup/restore_rules.h"
#include "backup/sha256_stream.h"
#include "files/atomic_write.h"
#include "logging/log.h"
#include "media/photos_folder.h"
#include "store/sqlite_connection.h"
#include "text/arabic_count.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

constexpr std::size_t kPiece = std::size_t{1} << 20;

SqlResult<std::map<std::string, PhotoRecord, std::less<>>> query_photo_records(const fs::path& restored_db) {
  HESTO_SQL_TRY_ASSIGN(Connection connection, Connection::open(sqlite_file_uri(restored_db, "ro")));
  HESTO_SQL_TRY_ASSIGN(Statement statement, connection.prepare("SELECT id, bytes, sha256 FROM media"));
  std::map<std::string, PhotoRecord, std::less<>> records;
  for (;;) {
    HESTO_SQL_TRY_ASSIGN(bool row, statement.step());
    if (!row) break;
    HESTO_SQL_TRY_ASSIGN(std::string id, statement.column_text(0));
    HESTO_SQL_TRY_ASSIGN(std::int64_t bytes, statement.column_int64(1));
    HESTO_SQL_TRY_ASSIGN(std::string sha256, statement.column_text(2));
    if (bytes < 0) continue;
    records[std::move(id)] = PhotoRecord{static_cast<std::uint64_t>(bytes), std::move(sha256)};
  }
  return records;
}

enum class LiveCheck { Matches, Differs, Unreadable };

// The live file against its record: its length first, then its SHA-256.
LiveCheck check_live_photo(FileSystem& files, const fs::path& path, std::uint64_t size, const PhotoRecord& record,
                           std::string& buffer) {
  if (size != record.bytes) return LiveCheck::Differs;
  IoResult<std::unique_ptr<ReadableFile>> source = files.open_read(path);
  if (!source.ok()) return LiveCheck::Unreadable;
  Sha256Stream sum;
  std::uint64_t offset = 0;
  for (;;) {
    IoResult<std::size_t> got = (*source)->read_into(offset, buffer.data(), buffer.size());
    if (!got.ok()) return LiveCheck::Unreadable;
    if (*got == 0) break;
    offset += *got;
    if (offset > record.bytes) return LiveCheck::Differs;  // grew since it was looked at
    sum.update(std::string_view(buffer.data(), *got));
  }
  return offset == record.bytes && sum.hex_digest() == record.sha256 ? LiveCheck::Matches : LiveCheck::Differs;
}

std::optional<IoError> failure_of(const IoStatus& status) {
  return status.ok() ? std::nullopt : std::optional<IoError>(status.error());
}

std::string io_reason(const IoError& error) { return error.describe(); }

// The live photos folder as the step found it: its mark (as uploads check
// it) and its identity, which a lazy unmount changes under the same path
// (none unless the step found a folder there).
struct LiveFolder {
  std::optional<std::string> mark;
  FileIdentity identity;
};

// Why the live folder is no longer the one the step began with, or none. The
// look is bounded: a photos disk that stops answering mid-step counts as gone.
std::optional<std::string> folder_left(const PhotoFolders& folders, const LiveFolder& was, FileSystem& files) {
  const PhotosFolderLook look = bounded_photos_folder_look(folders.data, files);
  if (look.state == PhotosFolderLook::State::Absent) return std::string("the photos folder is gone");
  if (look.state != PhotosFolderLook::State::Folder) return look.reason;
  if (look.mark != was.mark) return std::string("the photos folder holds another mark");
  if (look.identity != was.identity) return std::string("another folder now lies at the photos folder's path");
  return std::nullopt;
}

// Makes a rename of the swap below last before the next one is made.
IoStatus renamed_durably(FileSystem& files, const fs::path& from, const fs::path& to) {
  if (IoStatus moved = files.rename(from, to); !moved.ok()) return moved;
  sync_folder(to.parent_path(), files);
  if (from.parent_path() != to.parent_path()) sync_folder(from.parent_path(), files);
  return {};
}

// Swaps the entries at `first` and `second` (both present): in one step
// where the file system can; otherwise (a FUSE or NTFS disk) by three
// renames through `spare`, each durable before the next, so that a stop
// between them leaves both entries on the photos disk, one of them under
// `spare`'s name, for settle_photo_swaps to finish.
IoStatus swap_entries(FileSystem& files, const fs::path& first, const fs::path& second, const fs::path& spare) {
  IoStatus swapped = files.exchange(first, second);
  if (swapped.ok()) return swapped;
  if (!rename_flags_unknown(swapped.error().code) && swapped.error().code != EXDEV) return swapped;
  if (IoStatus moved = renamed_durably(files, second, spare); !moved.ok()) return moved;
  if (IoStatus moved = renamed_durably(files, first, second); !moved.ok()) {
    (void)renamed_durably(files, spare, second);
    return moved;
  }
  return renamed_durably(files, spare, first);
}

fs::path spare_of(const fs::path& aside, const std::string& name) {
  return aside / (name + std::string(kPhotoSwapSuffix));
}

// One photo's attempt, for the account and for what a disk that left during
// it makes the step take back.
enum class Attempt {
  Untouched,  // nothing was written (a whole live photo, one not recorded)
  Added,      // moved into the live folder, which lacked it
  Replaced,   // the damaged entry moved aside, the backup's copy at its name
  Waits,      // not put in place; what it wrote is taken back already
};

// A photo that waits, with its reason for the log and the box.
void note_waiting(const PhotoFolders& folders, RestoredPhotos& placed, const std::string& name, std::string reason,
                  int error) {
  write_log_line(LogLevel::WARN, fmt::format("{}: photo {} waits: {}", folders.log_name, name, reason));
  placed.waiting.push_back(WaitingPhoto{name, std::move(reason), error});
}

// The photos step over one call of place_restored_photos.
class PhotosPlacing {
 public:
  PhotosPlacing(const PhotoFolders& folders, FileSystem& files, RestoredPhotos& placed)
      : folders_(folders), files_(files), placed_(placed) {
    const PhotosFolderLook look = bounded_photos_folder_look(folders.data, files);
    was_.mark = look.mark;
    was_.identity = look.identity;
  }

  // Whether nothing may be written any more: the disk left before, or has
  // just been found gone (logged once).
  bool disk_gone() {
    if (placed_.disk_left) return true;
    std::optional<std::string> left = folder_left(folders_, was_, files_);
    if (!left) return false;
    write_log_line(LogLevel::WARN, fmt::format("{}: the photos disk left ({}); nothing more is written into {}",
                                               folders_.log_name, *left, lossy_text(folders_.live)));
    placed_.disk_left = true;
    return true;
  }

  void wait(const std::string& name, std::string reason, int error = 0) {
    note_waiting(folders_, placed_, name, std::move(reason), error);
  }

  // The backup's copy moved into the live folder, which lacks the photo.
  Attempt add(const std::string& name) {
    // Copied where "media" is a disk of its own.
    if (IoStatus moved = move_file_durably(files_, folders_.work / name, folders_.live / name); !moved.ok()) {
      wait(name, "it could not be written: " + io_reason(moved.error()), moved.error().code);
      return Attempt::Waits;
    }
    return Attempt::Added;
  }

  // The damaged entry at the photo's name moved aside unread and the
  // backup's whole copy put there.
  Attempt mend(const std::string& name, const std::string& damage) {
    write_log_line(LogLevel::WARN, fmt::format("{}: photo {} is damaged ({})", folders_.log_name, name, damage));
    const fs::path copy = folders_.work / name;
    const fs::path kept = folders_.aside / name;
    // The whole copy goes next to the damaged entry on the photos disk,
    // then the two change places: the live name always holds one of them,
    // and the damaged one is never read.
    IoStatus mended = aside_made_ ? IoStatus{} : files_.create_folders(folders_.aside);
    if (mended.ok()) aside_made_ = true;
    if (mended.ok()) mended = move_file_durably(files_, copy, kept);
    if (mended.ok()) {
      mended = swap_entries(files_, kept, folders_.live / name, spare_of(folders_.aside, name));
      if (!mended.ok()) {
        (void)move_file_durably(files_, kept, copy);
      } else {
        sync_folder(folders_.aside, files_);
        sync_folder(folders_.live, files_);
      }
    }
    if (mended.ok()) {
      write_log_line(LogLevel::WARN,
                     fmt::format("{}: photo {} was replaced from the backup; the damaged one is kept in {}",
                                 folders_.log_name, name, lossy_text(folders_.aside)));
      return Attempt::Replaced;
    }
    wait(name, damage + " and it could not be replaced: " + io_reason(mended.error()), mended.error().code);
    return Attempt::Waits;
  }

  // After an attempt that wrote into the live folder: where the disk left
  // meanwhile, what the attempt put under the live folder's path (now the
  // folder under the mount point) goes back to the work folder, and the
  // photo waits.
  void account(const std::string& name, Attempt attempt) {
    if (attempt != Attempt::Untouched && disk_gone()) {
      switch (attempt) {
        case Attempt::Added:
          // A whole copy under the mount point goes back to the work folder.
          if (files_.entry_status(folders_.live / name).ok()) {
            (void)move_file_durably(files_, folders_.live / name, folders_.work / name);
          }
          wait(name, "the photos disk left");
          return;
        case Attempt::Waits:
          // The copy went back to the work folder; the aside folder made
          // meanwhile lies under the mount point.
          if (aside_made_) (void)files_.remove_folder(folders_.aside);
          aside_made_ = false;
          placed_.waiting.back().reason = "the photos disk left";
          placed_.waiting.back().error = 0;
          return;
        case Attempt::Replaced:
          // Both entries changed places on the disk itself (an exchange or
          // a rename between the aside folder and the live one finds no
          // entry under an empty mount point).
          break;
        case Attempt::Untouched:
          break;
      }
    }
    if (attempt == Attempt::Added) placed_.added.push_back(name);
    if (attempt == Attempt::Replaced) placed_.replaced.push_back(name);
  }

 private:
  const PhotoFolders& folders_;
  FileSystem& files_;
  RestoredPhotos& placed_;
  LiveFolder was_;
  bool aside_made_ = false;
};

}  // namespace

std::optional<std::map<std::string, PhotoRecord, std::less<>>> try_read_photo_records(const fs::path& restored_db) {
  SqlResult<std::map<std::string, PhotoRecord, std::less<>>> records = query_photo_records(restored_db);
  if (!records.ok()) return std::nullopt;
  return std::move(records).value();
}

std::map<std::string, PhotoRecord, std::less<>> read_photo_records(const fs::path& restored_db,
                                                                   std::string_view log_name) {
  SqlResult<std::map<std::string, PhotoRecord, std::less<>>> records = query_photo_records(restored_db);
  if (records.ok()) return std::move(records).value();
  write_log_line(LogLevel::WARN, fmt::format("{}: the photos' records could not be read ({})", log_name,
                                             records.failure().description));
  return {};
}

IoStatus copy_file_flushed(FileSystem& files, const fs::path& from, const fs::path& to) {
  IoResult<std::unique_ptr<ReadableFile>> source = files.open_read(from);
  if (!source.ok()) return source.error();
  IoResult<std::unique_ptr<WritableFile>> target = files.create_new(to);
  if (!target.ok()) return target.error();
  std::string buffer(kPiece, '\0');
  for (std::uint64_t offset = 0;;) {
    IoResult<std::size_t> got = (*source)->read_into(offset, buffer.data(), buffer.size());
    if (!got.ok()) return got.error();
    if (*got == 0) break;
    if (IoStatus written = (*target)->append(std::string_view(buffer.data(), *got)); !written.ok()) return written;
    offset += *got;
  }
  if (IoStatus synced = (*target)->sync(); !synced.ok()) return synced;
  return (*target)->close();
}

void place_restored_photos(const PhotoFolders& folders, const std::map<std::string, PhotoRecord, std::less<>>& records,
                           const Manifest& manifest, FileSystem& files, const PhotoProgress& progress,
                           RestoredPhotos& placed) {
  // What the backup's copy of each photo is: the manifest's entry, which
  // the unpacking checked it against.
  std::map<std::string, const ManifestFile*, std::less<>> copies;
  for (const ManifestFile& file : manifest.files) {
    if (file.path.starts_with(kMediaEntryPrefix)) copies[file.path.substr(kMediaEntryPrefix.size())] = &file;
  }
  IoResult<std::vector<FolderEntry>> photos = files.list_folder(folders.work);
  if (!photos.ok()) {
    if (photos.error().kind() == IoErrorKind::NotFound) return;  // a backup without photos
    const std::string reason = "the backup's photos could not be listed: " + io_reason(photos.error());
    for (const auto& [name, file] : copies) note_waiting(folders, placed, name, reason, 0);
    return;
  }
  PhotosPlacing step(folders, files, placed);
  // Only the backup's photos: the work folder may also hold the mark a
  // carry-over wrote.
  std::erase_if(*photos, [&copies](const FolderEntry& photo) { return !copies.contains(photo.name); });
  const std::uint64_t total = photos->size();
  if (progress && total > 0) progress(0, total);
  std::string buffer(kPiece, '\0');
  std::uint64_t done = 0;
  for (const FolderEntry& photo : *photos) {
    const fs::path live = folders.live / photo.name;
    const auto next = [&] {
      ++done;
      if (progress) progress(done, total);
    };
    if (step.disk_gone()) {
      step.wait(photo.name, "the photos disk left");
      next();
      continue;
    }
    Attempt attempt = Attempt::Untouched;
    if (IoResult<FileStatus> present = files.entry_status(live); !present.ok()) {
      if (present.error().kind() == IoErrorKind::NotFound) {
        attempt = step.add(photo.name);
      } else {
        step.wait(photo.name, "it could not be looked at: " + io_reason(present.error()), present.error().code);
        attempt = Attempt::Waits;
      }
    } else {
      const auto record = records.find(photo.name);
      const ManifestFile* copy = copies.at(photo.name);
      const bool copy_is_recorded = record != records.end() && copy->bytes == record->second.bytes &&
                                    copy->sha256 == record->second.sha256;
      std::optional<std::string> damage;
      if (copy_is_recorded) {
        if (present->link) {
          damage = "a link lies at its name";
        } else if (present->kind == FileKind::Folder) {
          damage = "a folder lies at its name";
        } else if (present->kind != FileKind::Regular) {
          damage = "something that is no file lies at its name";
        } else {
          ++placed.checked;
          switch (check_live_photo(files, live, present->size, record->second, buffer)) {
            case LiveCheck::Matches: break;
            case LiveCheck::Differs: damage = "it differs from its record"; break;
            case LiveCheck::Unreadable: damage = "it could not be read"; break;
          }
        }
      }
      if (damage) attempt = step.mend(photo.name, *damage);
    }
    step.account(photo.name, attempt);
    next();
  }
  // A move out of the work folder lasts only once both its folders are on
  // disk: the photos must not go back there after a power cut once the
  // database that records them is in place.
  if (!placed.added.empty() || !placed.replaced.empty()) sync_folder(folders.work, files);
}

bool keep_waiting_photos(const fs::path& work, const fs::path& keep, const std::vector<WaitingPhoto>& waiting,
                         FileSystem& files) {
  if (IoStatus made = files.create_folders(keep); !made.ok()) {
    // A disk with no room for a new folder still takes a rename: the work
    // folder's photos become the kept copies as they lie.
    if (IoStatus moved = files.rename(work, keep); moved.ok()) {
      sync_folder(keep.parent_path(), files);
      sync_folder(work.parent_path(), files);
      return true;
    }
    write_log_line(LogLevel::WARN, fmt::format("start-up restore: the copies of the photos that wait could not be "
                                               "kept: {}",
                                               made.error().describe()));
    return false;
  }
  bool all = true;
  for (const WaitingPhoto& photo : waiting) {
    IoStatus moved = move_file_durably(files, work / photo.name, keep / photo.name);
    if (!moved.ok() && moved.error().kind() != IoErrorKind::NotFound) {
      write_log_line(LogLevel::WARN, fmt::format("start-up restore: the copy of photo {} could not be kept: {}",
                                                 photo.name, moved.error().describe()));
      all = false;
    }
  }
  // The folder, its entry in the broken folder, and the emptied work folder:
  // the copies lie in one of the two places after any power cut.
  sync_folder(keep, files);
  sync_folder(keep.parent_path(), files);
  sync_folder(work, files);
  return all;
}

void return_kept_photos(const fs::path& keep, const fs::path& work, const std::vector<WaitingPhoto>& waiting,
                        FileSystem& files, const UndoReport& report) {
  if (!files.status(work).ok()) {
    // Kept by renaming the work folder's photos folder itself.
    IoStatus back = files.rename(keep, work);
    if (back.ok()) {
      sync_folder(work.parent_path(), files);
      sync_folder(keep.parent_path(), files);
    }
    report(failure_of(back));
    return;
  }
  for (const WaitingPhoto& photo : waiting) {
    if (!files.entry_status(keep / photo.name).ok()) continue;
    report(failure_of(move_file_durably(files, keep / photo.name, work / photo.name)));
  }
  sync_folder(keep, files);
  (void)files.remove_folder(keep);
}

PhotosDiskTrouble photos_disk_trouble(const std::vector<WaitingPhoto>& waiting, bool disk_left) {
  bool read_only = false, denied = false, full = false;
  for (const WaitingPhoto& photo : waiting) {
    read_only = read_only || photo.error == EROFS;
    denied = denied || photo.error == EACCES || photo.error == EPERM;
    full = full || photo.error == ENOSPC || photo.error == EDQUOT;
  }
  if (disk_left) return PhotosDiskTrouble::Left;
  if (read_only) return PhotosDiskTrouble::ReadOnly;
  if (denied) return PhotosDiskTrouble::Denied;
  if (full) return PhotosDiskTrouble::Full;
  return PhotosDiskTrouble::Other;
}

std::string waiting_photos_text(const std::vector<WaitingPhoto>& waiting, bool disk_left, std::string_view live_text,
                                std::string_view copies_text) {
  const char* why = "تعذر وضعها في مجلد الصور";
  switch (photos_disk_trouble(waiting, disk_left)) {
    case PhotosDiskTrouble::Left: why = "انقطع قرص الصور أثناء الاسترجاع، فلم يُكتب فيه شيء بعد ذلك"; break;
    case PhotosDiskTrouble::ReadOnly: why = "قرص الصور لا يقبل الكتابة الآن (للقراءة فقط)"; break;
    case PhotosDiskTrouble::Denied: why = "لا يسمح مجلد الصور لهذا المستخدم بالكتابة فيه (صلاحيات المجلد)"; break;
    case PhotosDiskTrouble::Full: why = "امتلأ قرص الصور"; break;
    case PhotosDiskTrouble::Other: break;
  }
  const std::size_t count = waiting.size();
  std::string text = fmt::format("لم توضع {} من صور النسخة الاحتياطية في مجلد الصور:\n{}\nالسبب: {}.",
                                 text::arabic_count(count, text::kPhotosNoun), live_text, why);
  if (copies_text.empty()) {
    text += count == 1 ? " وتعذر حفظ نسختها من النسخة الاحتياطية، فتبقى في مجلد الصور كما كانت."
                       : " وتعذر حفظ نسخها من النسخة الاحتياطية، فتبقى في مجلد الصور كما كانت.";
    text += " استعد النسخة الاحتياطية من جديد حين يقبل قرص الصور الكتابة.";
    return text;
  }
  const char* kept = count == 1 ? "نسختها محفوظة في" : count == 2 ? "نسختاها محفوظتان في" : "نُسخها محفوظة في";
  text += fmt::format(" {}:\n{}\nويضعها البرنامج في مكانها عند التشغيل التالي إذا قبل قرص الصور الكتابة.", kept,
                      copies_text);
  return text;
}

void mend_waiting_photos(const fs::path& data_dir, FileSystem& files) {
  IoResult<std::vector<FolderEntry>> entries = files.list_folder(data_dir);
  if (!entries.ok()) return;
  std::vector<fs::path> keeps;
  for (const FolderEntry& entry : *entries) {
    if (!entry.name.starts_with("broken-")) continue;
    const fs::path keep = data_dir / entry.name / kWaitingPhotosFolderName;
    if (files.status(keep).ok()) keeps.push_back(keep);
  }
  if (keeps.empty()) return;
  // Without the records nothing can be judged, and the copies stay.
  const auto read = try_read_photo_records(data_dir / kDatabaseName);
  if (!read) return;
  const std::map<std::string, PhotoRecord, std::less<>>& records = *read;
  // The copies were checked against the backup's manifest when it was
  // unpacked, and that manifest against these records when they waited.
  Manifest recorded;
  for (const auto& [name, record] : records) {
    recorded.files.push_back(ManifestFile{std::string(kMediaEntryPrefix) + name, record.sha256, record.bytes, false});
  }
  std::size_t placed_count = 0;
  for (const fs::path& keep : keeps) {
    const PhotoFolders folders{
        data_dir, data_dir / "media", keep,
        data_dir / "media" / (std::string(kPhotosAsidePrefix) + path_file_name_text(keep.parent_path())), "start-up"};
    RestoredPhotos placed;
    place_restored_photos(folders, records, recorded, files, {}, placed);
    placed_count += placed.added.size() + placed.replaced.size();
    // Copies that were not needed (the live photo matched) are dropped once
    // nothing waits.
    if (placed.waiting.empty()) {
      (void)files.remove_tree(keep);
      sync_folder(keep.parent_path(), files);
    }
  }
  if (placed_count > 0) {
    write_log_line(LogLevel::INFO, fmt::format("start-up: {} waiting photo(s) put in place", placed_count));
  }
}

void settle_photo_swaps(const fs::path& data_dir, FileSystem& files) {
  const fs::path media = data_dir / "media";
  IoResult<std::vector<FolderEntry>> entries = files.list_folder(media);
  if (!entries.ok()) return;
  for (const FolderEntry& entry : *entries) {
    if (!entry.name.starts_with(kPhotosAsidePrefix)) continue;
    const fs::path aside = media / entry.name;
    IoResult<FileStatus> facts = files.entry_status(aside);
    if (!facts.ok() || facts->link || facts->kind != FileKind::Folder) continue;
    IoResult<std::vector<FolderEntry>> inside = files.list_folder(aside);
    if (!inside.ok()) continue;
    for (const FolderEntry& spare : *inside) {
      if (!spare.name.ends_with(kPhotoSwapSuffix)) continue;
      const std::string name = spare.name.substr(0, spare.name.size() - kPhotoSwapSuffix.size());
      if (!is_backup_file_path(std::string(kMediaEntryPrefix) + name)) continue;
      const fs::path live = media / name;
      const fs::path kept = aside / name;
      const bool live_there = files.entry_status(live).ok();
      const bool kept_there = files.entry_status(kept).ok();
      // Both names taken: no stop of a swap leaves that, and nothing moves.
      if (live_there && kept_there) continue;
      // The swap's second rename (the entry in the aside folder to the live
      // name), then its third (the spare to the aside name); with nothing at
      // either name the spare goes back to the photo's own.
      IoStatus done;
      if (!live_there && kept_there) done = renamed_durably(files, kept, live);
      if (done.ok()) done = renamed_durably(files, aside / spare.name, live_there || kept_there ? kept : live);
      if (done.ok()) {
        write_log_line(LogLevel::WARN, fmt::format("start-up: a swap of photo {} stopped half-way was finished", name));
      } else {
        write_log_line(LogLevel::WARN, fmt::format("start-up: a swap of photo {} stopped half-way could not be "
                                                   "finished: {}",
                                                   name, done.error().kind_name()));
      }
    }
  }
}

void take_back_restored_photos(const PhotoFolders& folders, const RestoredPhotos& placed, FileSystem& files,
                               const UndoReport& report) {
  for (const std::string& name : placed.replaced) {
    IoStatus back =
        swap_entries(files, folders.aside / name, folders.live / name, spare_of(folders.aside, name));
    if (back.ok()) {
      sync_folder(folders.aside, files);
      sync_folder(folders.live, files);
      back = move_file_durably(files, folders.aside / name, folders.work / name);
    }
    report(failure_of(back));
  }
  for (const std::string& name : placed.added) {
    report(failure_of(move_file_durably(files, folders.live / name, folders.work / name)));
  }
  if (!placed.replaced.empty()) (void)files.remove_folder(folders.aside);
}

}  // namespace hesto
