/*
 * Finds out why the office data did not open, words the box that says so, and carries out the
 * answers that change something on disk. classify_startup_failure names the kind, and the choices,
 * the text and the search for a backup follow from it. The finished StartupFailure goes to
 * show_startup_failure_dialog, which turns the pressed label back into a choice. An automatic
 * restore then lists the backups anew instead of relying on the one the box named. The count of
 * wrong office codes belongs to the caller and is passed through by reference.
 */
#include "startup_failure.h"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "backup/backup_files.h"
#include "backup/backup_list.h"
#include "backup/backup_operations.h"
#include "backup/backup_read.h"
#include "backup/restore_prepare.h"
#include "backup/restore_rules.h"
#include "backup/sha256_stream.h"
#include "files/folders.h"
#include "media/media_item.h"
#include "media/photos_folder.h"
#include "media/photos_folder_actions.h"
#include "logging/log.h"
#include "startup/startup_open.h"
#include "store/record_id.h"
#include "store/schema.h"
#include "store/sqlite_connection.h"
#include "store/storage_error.h"
#include "support_paragraph.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

constexpr std::string_view kLeftToRightIsolate = "\u2066";
constexpr std::string_view kPopIsolate = "\u2069";
constexpr std::size_t kReadChunk = 1 << 20;

// Wraps a path or a code in Unicode isolates, so that its slashes, dots and Latin letters keep
// their left-to-right order inside the right-to-left text of the boxes.
std::string isolated(std::string_view text) {
  return std::string(kLeftToRightIsolate) + std::string(text) + std::string(kPopIsolate);
}

// What a read-only look into the database found.
struct Examination {
  // Set when a step failed on a lock. The fields below then keep their defaults.
  bool busy = false;
  // True only once both queries have given their row; before that, user_version and first_row say
  // nothing about the database.
  bool examined = false;
  std::int64_t user_version = 0;
  // The first row of the check: "ok" for a sound database, otherwise the first problem it reports.
  std::string first_row;
};

// Opens the database read-only and asks for its schema version and a check of its structure. The
// first step that fails ends the look with examined still false and records only whether a lock
// was the cause, so the caller can tell a busy file from a broken one.
Examination examine_database(const fs::path& db, bool full_check) {
  Examination found;
  const auto failed = [&found](const SqliteFailure& failure) {
    const std::optional<int> primary = failure.primary_code();
    // SQLite's primary codes 5 and 6 are SQLITE_BUSY and SQLITE_LOCKED.
    found.busy = primary == 5 || primary == 6;
    return found;
  };
  SqlResult<Connection> opened = Connection::open(sqlite_file_uri(db, "ro"));
  if (!opened.ok()) return failed(opened.failure());
  Connection connection = std::move(opened).value();
  SqlResult<Statement> version = connection.prepare("PRAGMA user_version");
  if (!version.ok()) return failed(version.failure());
  if (SqlStatus row = version->step_row(); !row.ok()) return failed(row.failure());
  SqlResult<std::int64_t> number = version->column_int64(0);
  if (!number.ok()) return failed(number.failure());
  // quick_check does not compare the indexes with their tables, so it is faster than
  // integrity_check but finds less.
  SqlResult<Statement> check = connection.prepare(full_check ? "PRAGMA integrity_check" : "PRAGMA quick_check");
  if (!check.ok()) return failed(check.failure());
  if (SqlStatus row = check->step_row(); !row.ok()) return failed(row.failure());
  SqlResult<std::string> first = check->column_text(0);
  if (!first.ok()) return failed(first.failure());
  found.examined = true;
  found.user_version = *number;
  found.first_row = std::move(*first);
  return found;
}

// Tries a real write, because permission bits do not show that a disk is mounted read-only. The
// new record id in the name keeps the probe apart from existing files, and the probe is removed
// whether or not the write worked.
bool write_probe_fails(const fs::path& folder, FileSystem& files) {
  const fs::path probe = folder / (".hesto-write-" + new_record_id());
  IoResult<std::unique_ptr<WritableFile>> created = files.create_new(probe);
  if (!created.ok()) return true;
  // An empty file can sometimes be created where no byte can be stored, so one byte is written
  // too.
  const bool written = (*created)->append("x").ok();
  (void)(*created)->close();
  (void)files.remove_file(probe);
  return !written;
}

// Damaged says that the backup's own content is wrong; Unreadable says that it could not be judged
// this time. Only the second is counted and told to the user, since such a backup may still be
// good.
enum class Soundness { Sound, Damaged, Unreadable };

// Proves a backup's database by reading that entry to its end. The bytes pass through SHA-256 in
// pieces of at most 1 MiB, so memory use does not grow with the database, and their count and
// digest must match the manifest's record. The other files of the backup are not checked here.
Soundness check_database_entry(const fs::path& path, FileSystem& files) {
  IoResult<std::unique_ptr<RandomAccessSource>> source = open_for_reading(files, path);
  if (!source.ok()) return Soundness::Unreadable;
  ZipReadResult<std::unique_ptr<ZipArchiveReader>> archive = ZipArchiveReader::open(std::move(source).value());
  if (!archive.ok()) return archive.error().damaged ? Soundness::Damaged : Soundness::Unreadable;
  BackupReadResult<Manifest> manifest = read_backup_manifest(**archive);
  if (!manifest.ok()) return manifest.error().damaged ? Soundness::Damaged : Soundness::Unreadable;
  const auto recorded = std::find_if(manifest->files.begin(), manifest->files.end(),
                                     [](const ManifestFile& file) { return file.path == "hesto.sqlite"; });
  const ZipEntryInfo* entry = (*archive)->find("hesto.sqlite");
  // Both sides must know the entry: without the manifest's record there is nothing to compare
  // with, and without the archive's entry there is nothing to restore.
  if (recorded == manifest->files.end() || entry == nullptr) return Soundness::Damaged;
  ZipReadResult<std::unique_ptr<ZipEntryStream>> stream = (*archive)->open_entry(*entry);
  if (!stream.ok()) return stream.error().damaged ? Soundness::Damaged : Soundness::Unreadable;
  Sha256Stream sum;
  std::string buffer(kReadChunk, '\0');
  std::uint64_t count = 0;
  for (;;) {
    ZipReadResult<std::size_t> read = (*stream)->read(buffer.data(), buffer.size());
    if (!read.ok()) return read.error().damaged ? Soundness::Damaged : Soundness::Unreadable;
    if (*read == 0) break;
    count += *read;
    // Stops at the first piece that goes past the recorded size, so an entry that unpacks to far
    // more than its record is not read to the end.
    if (count > recorded->bytes) return Soundness::Damaged;
    sum.update(std::string_view(buffer.data(), *read));
  }
  // An entry that is too short is caught here, as the loop only stops one that is too long.
  if (count != recorded->bytes || sum.hex_digest() != recorded->sha256) return Soundness::Damaged;
  return Soundness::Sound;
}

// "pre-upgrade-v4-v<n>.hestobak" with n (an optional sign and digits) >= 5.
bool is_pre_update_copy_name(std::string_view name) {
  const std::string head = fmt::format("pre-upgrade-v{}-v", kSchemaVersion);
  constexpr std::string_view kTail = ".hestobak";
  // The name must be longer than head and tail together, which leaves at least one character for
  // the number and makes front() below valid.
  if (!name.starts_with(head) || !name.ends_with(kTail) || name.size() <= head.size() + kTail.size()) return false;
  std::string_view number = name.substr(head.size(), name.size() - head.size() - kTail.size());
  bool negative = false;
  if (number.front() == '+' || number.front() == '-') {
    negative = number.front() == '-';
    number.remove_prefix(1);
  }
  if (number.empty() || !std::all_of(number.begin(), number.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  if (negative) return false;
  // The value is judged by its digits as text, so a number too long for an integer cannot
  // overflow. "005" leaves "5" and passes, "04" leaves "4" and fails, "12" passes for having two
  // digits, and "000" leaves nothing and fails.
  const std::size_t first = std::min(number.find_first_not_of('0'), number.size());
  const std::string_view digits = number.substr(first);
  return digits.size() > 1 || (digits.size() == 1 && digits.front() >= '5');
}

std::string_view kind_text(StartupFailureKind kind) {
  switch (kind) {
    case StartupFailureKind::NewerVersion: return "هذه البيانات من إصدار أحدث من HESTO. ثبّت أحدث إصدار.";
    case StartupFailureKind::Corrupt:
      return "تعذر فتح بيانات HESTO لأن ملف قاعدة البيانات تالف أو غير مكتمل. قد يحدث هذا بعد انقطاع الكهرباء أو "
             "بسبب برنامج حماية.";
    case StartupFailureKind::Busy:
      return "ملف بيانات HESTO مفتوح في برنامج آخر. أغلق البرامج التي قد تستخدمه (برامج المزامنة أو قواعد البيانات) "
             "ثم أعد المحاولة.";
    case StartupFailureKind::ReadOnly:
      return "لا يستطيع البرنامج الكتابة في مجلد بياناته (الملف أو المجلد للقراءة فقط). أزل خاصية «للقراءة فقط» أو "
             "انقل البيانات إلى قرص قابل للكتابة ثم أعد المحاولة.";
    case StartupFailureKind::DiskFull: return "";  // filled with the free space
    case StartupFailureKind::Missing:
      return "ملف بيانات HESTO غير موجود في مجلد البيانات، مع أن المجلد فيه نسخ احتياطية أو بيانات محفوظة جانباً. "
             "لم يُنشئ البرنامج ملفاً جديداً فارغاً حتى لا تضيع بياناتك.";
    case StartupFailureKind::UpgradeFailed:
      return "تعذر تحديث بيانات HESTO إلى هذا الإصدار. لم يتغير شيء في بياناتك، وحُفظت نسخة منها قبل التحديث في "
             "مجلد النسخ الاحتياطية. راجع الدعم، ويمكنك حتى ذلك الحين تثبيت الإصدار السابق ومتابعة العمل.";
    case StartupFailureKind::Unknown: return "تعذر فتح بيانات HESTO.";
    case StartupFailureKind::PhotosKnown: return "";  // the core's message says what the folder is
    case StartupFailureKind::PhotosAway:
      return "قرص الصور غير موصول: لا يجد البرنامج صور المكتب في مجلد الصور. صِل قرص الصور ثم افتح البرنامج من جديد أو "
             "اضغط «إعادة المحاولة». بياناتك سليمة، ولا يحفظ البرنامج شيئاً في مجلد الصور حتى يعود القرص.";
  }
  return "تعذر فتح بيانات HESTO.";
}

// The same three kinds for which open_office_data_with_retries searches the automatic backups. The
// two lists must stay alike, or the text would tell the result of a search that was not made.
bool offers_automatic(StartupFailureKind kind) {
  return kind == StartupFailureKind::Corrupt || kind == StartupFailureKind::Missing ||
         kind == StartupFailureKind::Unknown;
}

// Logs the code, makes start-up wait after a wrong office code, and shows the reason.
// PASSWORD_INVALID raises the count, other PASSWORD_ codes leave it as it is, and any other
// failure sets it back to zero.
void show_restore_failure(StartupUi& ui, const CoreError& error, int& wrong_codes) {
  write_log_line(LogLevel::ERROR, fmt::format("start-up restore failed: {}", error.code));
  if (error.code == "PASSWORD_INVALID") {
    // The limit lies far past the point where the wait stops growing and keeps the counter from
    // overflowing.
    if (wrong_codes < 1000) ++wrong_codes;
    // The wait comes before the box, so the next try cannot begin until it has passed.
    ui.wait(wrong_code_wait(wrong_codes));
  } else if (!error.code.starts_with("PASSWORD_")) {
    wrong_codes = 0;
  }
  ui.show_message_box(MessageBoxLevel::error, fmt::format("تعذرت الاستعادة: {}", error.message), {"رجوع"});
}

}  // namespace

// The labels also serve as keys: startup_choice_of_answer compares the pressed button's text with
// them, so two choices offered in one box must not share a label.
std::string_view startup_choice_label(StartupChoice choice) {
  switch (choice) {
    case StartupChoice::RestoreAutomatic: return "استعادة آخر نسخة احتياطية تلقائية";
    case StartupChoice::RestorePreUpdate: return "استعادة نسخة ما قبل التحديث";
    case StartupChoice::Retry: return "إعادة المحاولة";
    case StartupChoice::OpenFolder: return "فتح مجلد البيانات";
    case StartupChoice::Close: return "إغلاق";
    case StartupChoice::NewPhotosFolder: return "بدء مجلد صور جديد";
    case StartupChoice::KeepPhotosFolder: return kKeepPhotosFolderLabel;
  }
  return "إغلاق";
}

// The order of the tests decides the answer: first what the error itself says, then what the
// database file shows, then the disk's free space and the right to write, and damage last. A full
// or read-only disk can keep a sound database from opening, and calling that corrupt would lead
// the user to a restore that loses newer work.
StartupFailureKind classify_startup_failure(const CoreError& error, const fs::path& data_dir, FileSystem& files) {
  using Kind = StartupFailureKind;
  const fs::path db = data_dir / kDatabaseFileName;
  if (error.code == "VERSION_UNSUPPORTED") return Kind::NewerVersion;
  // Said only after the database opened and passed its check.
  if (error.code == kPhotosFolderAwayCode) return Kind::PhotosAway;
  if (error.code == kPhotosFolderKnownCode) return Kind::PhotosKnown;
  // These two kinds are known by the error's message and not by its code, so the comparison holds
  // only while the errors carry these very constants.
  if (error.message == kStorageBusyMessage) return Kind::Busy;
  if (error.message == kMigrationFailedMessage) return Kind::UpgradeFailed;
  // One code covers two cases: a database file that is there but empty counts as corrupt, and
  // otherwise the database counts as missing.
  if (error.code == kDataMissingCode) return is_empty_regular_file(db, files) ? Kind::Corrupt : Kind::Missing;
  // Opened even read-only, such a database would lose its log.
  if (is_database_emptied_beside_wal(data_dir, files)) return Kind::Corrupt;
  // The marker's presence alone asks for the slower full check; its content is not read.
  const bool full_check = files.status(data_dir / kCheckMarkerName).ok();
  IoResult<FileStatus> db_status = files.status(db);
  std::optional<Examination> found;
  if (db_status.ok()) {
    found = examine_database(db, full_check);
    // Has to be settled here, because a locked database was not examined and would otherwise end
    // as corrupt further down.
    if (found->busy) return Kind::Busy;
    if (found->examined && found->user_version > kSchemaVersion) return Kind::NewerVersion;
  }
  const std::optional<std::uint64_t> free = free_disk_space(data_dir, files);
  // When the free space cannot be found out, this test is passed over, and the error's own message
  // about a full disk still decides on the next line.
  if (free && *free < kStartupFreeSpaceLimit) return Kind::DiskFull;
  if (error.message == kStorageFullMessage) return Kind::DiskFull;
  // Read-only means that no write bit is set for owner, group or others: 0444 & 0222 is 0, while
  // 0644 & 0222 leaves 0200.
  if (db_status.ok() && (db_status->mode & 0222) == 0) return Kind::ReadOnly;
  if (write_probe_fails(data_dir, files)) return Kind::ReadOnly;
  // A link at the database's name (the data on a second disk): the engine
  // writes beside the file itself, so the folder it really lies in is
  // probed too. A read-only disk there is no damaged database.
  if (IoResult<FileStatus> entry = files.entry_status(db); entry.ok() && entry->link) {
    if (IoResult<fs::path> real = files.resolved_path(db); real.ok() && write_probe_fails(real->parent_path(), files))
      return Kind::ReadOnly;
  }
  // Without a status the database was not examined and found is empty, so this return must stay
  // ahead of the two lines that read it.
  if (!db_status.ok()) return Kind::Unknown;
  if (!found->examined) return Kind::Corrupt;
  // A check that finds nothing wrong means the cause lies elsewhere, so the failure stays unknown
  // and is not called damage.
  return found->first_row == "ok" ? Kind::Unknown : Kind::Corrupt;
}

// Takes the backups in the order of the list and stops at the first whose database proves sound,
// so those after it are not read. Unreadable ones met on the way are added to the list's own
// count, which the box turns into a warning; damaged ones are only logged.
AutomaticBackupSearch find_sound_automatic_backup(const fs::path& data_dir, Clock::WallTime now, FileSystem& files) {
  StartupOffers offers = list_startup_backup_offers(data_dir, now, files);
  AutomaticBackupSearch search;
  search.unreadable = offers.unreadable;
  for (const BackupOffer& offer : offers.offers) {
    switch (check_database_entry(offer.path, files)) {
      case Soundness::Sound:
        search.offer = RestoreOffer{offer.path, offer.created_at};
        return search;
      case Soundness::Damaged:
        write_log_line(LogLevel::WARN, "start-up: an automatic backup is damaged and is not offered");
        break;
      case Soundness::Unreadable:
        write_log_line(LogLevel::WARN, "start-up: an automatic backup could not be read and is not offered");
        ++search.unreadable;
        break;
    }
  }
  return search;
}

// Picks the copy with the latest created_at among those whose name fits and whose manifest can be
// read and may be offered. It goes by the manifest and, unlike the automatic search, does not hash
// the database entry here. A folder that cannot be listed gives no offer instead of an error.
std::optional<RestoreOffer> find_pre_update_copy(const fs::path& data_dir, FileSystem& files) {
  Result<BackupFolderListing> listing = read_backups_folder(data_dir / "backups", files);
  if (!listing.ok()) {
    write_log_line(LogLevel::WARN,
                   fmt::format("start-up: the backups folder could not be listed: {}", listing.error().code));
    return std::nullopt;
  }
  std::optional<RestoreOffer> best;
  for (const BackupListEntry& entry : listing->entries) {
    // The name is tested first, so that backups of other kinds need not be opened.
    if (!is_pre_update_copy_name(entry.name)) continue;
    const fs::path path = data_dir / "backups" / entry.name;
    BackupReadResult<Manifest> manifest = open_backup_archive(path, files);
    if (!manifest.ok() || !is_offerable_at_start_up(*manifest)) continue;
    // Newest creation text first (byte order; a longer text before its prefix).
    if (!best || manifest->created_at > best->created_at) best = RestoreOffer{path, manifest->created_at};
  }
  return best;
}

std::string free_space_text(std::optional<std::uint64_t> free_bytes) {
  const std::uint64_t bytes = free_bytes.value_or(0);
  if (bytes < 1073741824ull) return fmt::format("{} MB", bytes / 1048576ull);
  // One decimal, rounded as the bytes divided by 1 GiB.
  return fmt::format("{:.1f} GB", static_cast<double>(bytes) / 1073741824.0);
}

// Gives the buttons in the order they are handed to the box, three at most. For Corrupt, Missing
// and Unknown an offered restore takes the place of Retry. Close ends each list, so the fallback
// of startup_choice_of_answer is a choice the user was shown.
std::vector<StartupChoice> startup_failure_choices(const StartupFailure& failure) {
  using C = StartupChoice;
  using Kind = StartupFailureKind;
  switch (failure.kind) {
    case Kind::NewerVersion:
      if (failure.offer) return {C::RestorePreUpdate, C::OpenFolder, C::Close};
      return {C::OpenFolder, C::Close};
    case Kind::Corrupt:
    case Kind::Missing:
    case Kind::Unknown:
      if (failure.offer) return {C::RestoreAutomatic, C::OpenFolder, C::Close};
      return {C::Retry, C::OpenFolder, C::Close};
    case Kind::Busy:
    case Kind::ReadOnly:
    case Kind::DiskFull: return {C::Retry, C::OpenFolder, C::Close};
    case Kind::UpgradeFailed: return {C::OpenFolder, C::Close};
    case Kind::PhotosAway: return {C::Retry, C::NewPhotosFolder, C::Close};
    case Kind::PhotosKnown: return {C::KeepPhotosFolder, C::Retry, C::Close};
  }
  return {C::OpenFolder, C::Close};
}

// Builds the text from top to bottom: the cause, what can be restored, the photos folder when its
// disk is away, a warning about unread backups, and last the data folder, the error code and the
// support paragraph.
std::string startup_failure_text(const StartupFailure& failure) {
  using Kind = StartupFailureKind;
  std::string text;
  if (failure.kind == Kind::DiskFull) {
    text = fmt::format(
        "لا توجد مساحة كافية على القرص لتشغيل HESTO (المتاح: {}). احذف ملفات غير ضرورية ثم أعد المحاولة. بياناتك لم "
        "تتغير.",
        free_space_text(failure.free_bytes));
  } else if (failure.kind == Kind::PhotosKnown ||
             (failure.kind == Kind::PhotosAway && is_photos_disk_silent_error(failure.error))) {
    // The core's message says what the folder is, or that its disk does not answer.
    text = failure.error.message;
  } else {
    text = kind_text(failure.kind);
  }
  // Tested before the offers: a refused restore comes with no offer because no search was made,
  // and the branch below would tell the user that no sound backup exists.
  if (failure.restore_refused && (failure.kind == Kind::NewerVersion || offers_automatic(failure.kind))) {
    text += failure.refused_at_mount
                ? "\n\nلا يمكن استعادة نسخة احتياطية هنا لأن ملف البيانات في مجلد البيانات على قرص خاص به موصول في "
                  "مكانه، ولا يضع البرنامج شيئاً مكان هذا القرص. لا تحذف شيئاً من مجلد البيانات وراجع الدعم."
                : "\n\nلا يمكن استعادة نسخة احتياطية هنا لأن ملف البيانات في مجلد البيانات اختصار إلى مكان آخر (قرص "
                  "آخر مثلاً)، ولا يستبدل البرنامج هذا الاختصار. لا تحذف شيئاً من مجلد البيانات وراجع الدعم.";
  } else if (failure.kind == Kind::NewerVersion && failure.offer) {
    text += fmt::format(
        "\n\nأو استعد نسخة البيانات التي حُفظت قبل أن يحدّثها الإصدار الأحدث (من {}). تُحفظ البيانات الحالية جانباً في "
        "مجلد البيانات ولا تُحذف، وتضيع التعديلات التي تمت بعد التحديث.",
        office_time_text(failure.offer->created_at));
  } else if (offers_automatic(failure.kind)) {
    if (failure.offer) {
      text += fmt::format(
          "\n\nيمكن استعادة آخر نسخة احتياطية تلقائية سليمة (من {}). سيُحفظ الملف الحالي جانباً في مجلد البيانات ولن "
          "يُحذف، وتضيع التعديلات التي تمت بعد تلك النسخة.",
          office_time_text(failure.offer->created_at));
    } else {
      text += "\n\nلا توجد نسخة احتياطية تلقائية سليمة. لا تحذف شيئاً من مجلد البيانات وراجع الدعم.";
    }
  }
  if (failure.kind == Kind::PhotosAway) {
    text += "\n\nمجلد الصور:\n" + isolated(lossy_text(media_folder(failure.data_dir)));
    text += "\n\nوإذا ضاع قرص الصور نهائياً فاضغط «بدء مجلد صور جديد».";
  }
  // Shown beside an offer too, because the unread backup may be newer than the one offered.
  if (failure.unreadable > 0) {
    text +=
        "\n\nتعذرت قراءة بعض النسخ الاحتياطية التلقائية على هذا الجهاز، فلم يعرضها البرنامج وقد تكون أحدث من المعروضة. "
        "أغلق البرنامج وافتحه من جديد بعد لحظات، وإذا تكرر ذلك فراجع الدعم قبل الاستعادة.";
  }
  text += "\n\nمجلد البيانات:\n" + isolated(lossy_text(failure.data_dir));
  text += "\nرمز الخطأ:\n" + isolated(failure.error.code);
  text += startup_support_paragraph();
  return text;
}

// A box closed without a button answers with empty text, which matches no label and so means
// Close, as does any text that was not offered.
StartupChoice startup_choice_of_answer(std::string_view answer, const std::vector<StartupChoice>& offered) {
  for (StartupChoice choice : offered) {
    if (startup_choice_label(choice) == answer) return choice;
  }
  return StartupChoice::Close;
}

// One list makes the labels and reads the answer, so a label can only lead back to a choice that
// this box offered.
StartupChoice show_startup_failure_dialog(StartupUi& ui, const StartupFailure& failure) {
  const std::vector<StartupChoice> offered = startup_failure_choices(failure);
  std::vector<std::string> labels;
  for (StartupChoice choice : offered) labels.emplace_back(startup_choice_label(choice));
  const std::string answer = ui.show_message_box(MessageBoxLevel::error, startup_failure_text(failure), labels);
  return startup_choice_of_answer(answer, offered);
}

// Doubles from 2 seconds up to a limit of 60: the first wrong code gives 2, the second 4, the
// fifth 32, and the sixth would give 64 and is cut to 60. The clamp to 0..16 keeps the shift valid
// for a count of 0 as well as for 1000.
std::chrono::seconds wrong_code_wait(int wrong_codes) {
  const int exponent = std::clamp(wrong_codes - 1, 0, 16);
  return std::chrono::seconds(std::min<std::int64_t>(std::int64_t{2} << exponent, 60));
}

std::string photo_check_text(std::uint64_t done, std::uint64_t total) {
  return fmt::format("جارٍ التحقق من صور النسخة الاحتياطية: {} من {}", done, total);
}

// The function it returns remembers the last percentage shown and passes on a call only when that
// changes or the work is complete. Counting through 20,000 photos thus redraws about a hundred
// times. It holds ui by reference and must not outlive it.
PhotoProgress startup_photo_progress(StartupUi& ui) {
  return [&ui, shown = std::optional<std::uint64_t>()](std::uint64_t done, std::uint64_t total) mutable {
    // With no photos there is nothing to show, and the division below needs a total above zero.
    if (total == 0) return;
    const std::uint64_t hundredths = done * 100 / total;
    if (shown && *shown == hundredths && done != total) return;
    shown = hundredths;
    ui.show_progress(photo_check_text(done, total), static_cast<double>(done) / static_cast<double>(total));
  };
}

// Runs a restore from the first refusal to the final report: link check, office code, restore,
// result. Each early return shows a box first, except when the user cancels the prompt. Nothing is
// returned, because the caller opens the data again whatever happened here.
void restore_at_start_up(StartupUi& ui, StartupFailureKind kind, StartupChoice choice,
                         const std::optional<RestoreOffer>& offer, const fs::path& data_dir, int& wrong_codes,
                         FileSystem& files, const Clock& clock) {
  // Said before the office code is asked and the backup unpacked;
  // startup_restore looks again.
  if (Status kept = refuse_restore_over_link(data_dir, kStartupRestoreReplaced, files); !kept.ok())
    return show_restore_failure(ui, kept.error(), wrong_codes);
  // A copy from before an update is checked as NewerVersion whatever kind was passed in; an
  // automatic restore keeps the diagnosed kind. Both password calls below must be given the same
  // value.
  const StartupFailureKind check_kind =
      choice == StartupChoice::RestorePreUpdate ? StartupFailureKind::NewerVersion : kind;
  Result<std::optional<std::string>> protection = read_office_protection(data_dir, check_kind, files);
  if (!protection.ok()) return show_restore_failure(ui, protection.error(), wrong_codes);
  std::string typed;
  // Without protection no prompt appears and typed stays empty, but the password check below still
  // runs.
  if (*protection) {
    const OfficeCodeAnswer answer = ui.prompt_office_code(
        "أدخل رمز المكتب للاستعادة. تُحفظ البيانات الحالية جانباً في مجلد البيانات ولا تُحذف.", "استعادة النسخة",
        "تراجع");
    // Kept apart from Cancelled: here the user had no chance to answer and must be told, while a
    // cancel is the user's own choice and returns silently.
    if (answer.state == OfficeCodeAnswer::State::Unavailable) {
      write_log_line(LogLevel::WARN, "start-up restore: the password box could not be shown");
      ui.show_message_box(MessageBoxLevel::error,
                          "تعذر عرض نافذة إدخال رمز المكتب على هذا الجهاز، فلم تتم الاستعادة. ثبّت أحدث إصدار من "
                          "HESTO أو راجع الدعم.",
                          {"رجوع"});
      return;
    }
    if (answer.state == OfficeCodeAnswer::State::Cancelled) return;
    typed = answer.code;
  }
  if (Status checked = check_startup_restore_password(data_dir, check_kind, typed, files); !checked.ok())
    return show_restore_failure(ui, checked.error(), wrong_codes);

  // The lambda sets the span of the lock. It is released on return, before the result boxes below,
  // so no other backup operation has to wait until the user closes them. Its returns also bring
  // each failure to the one check after it.
  Result<StartupRestoreDone> done = [&]() -> Result<StartupRestoreDone> {
    std::unique_lock<std::mutex> lock = lock_backup_operations();
    if (choice == StartupChoice::RestorePreUpdate) {
      if (!offer) return core_error("NO_BACKUP", "لا توجد نسخة احتياطية تلقائية سليمة على هذا الجهاز.");
      Result<PreparedRestore> prepared = prepare_restore(data_dir, offer->path, files);
      if (!prepared.ok()) return name_full_disk(prepared.error(), data_dir);
      return startup_restore(data_dir, std::move(prepared).value(), BackupOffer{offer->path, offer->created_at},
                             clock.wall_now(), files, startup_photo_progress(ui));
    }
    // The backups are listed again under the lock, so the one restored can differ from the one the
    // box named. The report at the end therefore takes its time from done and not from offer.
    const StartupOffers offers = list_startup_backup_offers(data_dir, clock.wall_now(), files);
    if (offers.offers.empty()) return core_error("NO_BACKUP", "لا توجد نسخة احتياطية تلقائية سليمة على هذا الجهاز.");
    std::optional<CoreError> last;
    // Moves on to the next backup only while preparing one fails. Once startup_restore has been
    // called its result is final, good or bad, and no further backup is tried.
    for (const BackupOffer& candidate : offers.offers) {
      Result<PreparedRestore> prepared = prepare_restore(data_dir, candidate.path, files);
      if (!prepared.ok()) {
        write_log_line(LogLevel::WARN, fmt::format("start-up restore: backup skipped ({})", prepared.error().code));
        // Overwritten each time, so if no backup can be prepared the user sees the reason of the
        // last one tried.
        last = name_full_disk(prepared.error(), data_dir);
        continue;
      }
      return startup_restore(data_dir, std::move(prepared).value(), candidate, clock.wall_now(), files,
                             startup_photo_progress(ui));
    }
    if (last) return *last;
    return core_error("INTERNAL", "تعذر إكمال العملية. أعد المحاولة، وإذا تكرر ذلك فراجع الدعم.");
  }();
  // Comes before the check of the result, so the progress display is also taken down when the
  // restore failed partway.
  ui.end_progress();
  if (!done.ok()) return show_restore_failure(ui, done.error(), wrong_codes);
  // The copy is named as the box that offered it named it.
  const std::string_view restored =
      choice == StartupChoice::RestorePreUpdate ? "نسخة ما قبل التحديث" : "النسخة الاحتياطية التلقائية";
  ui.show_message_box(MessageBoxLevel::info,
                      fmt::format("تمت استعادة {} من {}. حُفظ الملف السابق في:\n{}", restored,
                                  office_time_text(done->offer.created_at), isolated(lossy_text(done->broken))),
                      {"متابعة"});
  // A restore can succeed with photos still waiting, so this warning follows the success box and
  // does not replace it.
  if (!done->waiting.empty()) {
    ui.show_message_box(MessageBoxLevel::warning,
                        waiting_photos_text(done->waiting, done->disk_left,
                                            isolated(lossy_text(media_folder(data_dir))),
                                            done->waiting_copies.empty()
                                                ? std::string()
                                                : isolated(lossy_text(done->waiting_copies))),
                        {"متابعة"});
  }
  // A success starts the count again, so a wrong code later in this start-up waits only 2 seconds.
  wrong_codes = 0;
}

// Asks for a confirmation of its own before it changes anything, and gives true only when the new
// folder was started. A box closed without a button answers with empty text, which is not the
// confirming label and so counts as no.
bool start_new_photos_folder_at_start_up(StartupUi& ui, const fs::path& data_dir, FileSystem& files) {
  const std::string question = fmt::format(
      "لن يجد البرنامج الصور المحفوظة على قرص الصور الغائب: ستبقى في قائمة كل عقار لكنها غير متاحة. ويبدأ المكتب "
      "مجلد صور جديداً في:\n{}\nويمكنك بعد ذلك استرجاع صور نسخة احتياطية إليه. هل تريد بدء مجلد صور جديد؟",
      isolated(lossy_text(media_folder(data_dir))));
  const std::string answer =
      ui.show_message_box(MessageBoxLevel::warning, question, {"رجوع", std::string(kNewPhotosFolderConfirm)});
  if (answer != kNewPhotosFolderConfirm) return false;
  Status started;
  // The step writes started by reference and the next line reads it, which works because run_step
  // returns only once the step has ended.
  ui.run_step([&] { started = start_new_photos_folder(data_dir, files); });
  if (!started.ok()) {
    write_log_line(LogLevel::ERROR, fmt::format("start-up: no new photos folder: {}", started.error().code));
    ui.show_message_box(MessageBoxLevel::error, fmt::format("تعذر بدء مجلد صور جديد: {}", started.error().message),
                        {"رجوع"});
    return false;
  }
  return true;
}

// Asks nothing first, unlike the start of a new folder. A failure is logged and shown here, so the
// caller can ignore the result and simply open the data again.
bool keep_photos_folder_at_start_up(StartupUi& ui, const fs::path& data_dir, FileSystem& files) {
  Status kept;
  ui.run_step([&] { kept = keep_photos_folder(data_dir, files); });
  if (!kept.ok()) {
    write_log_line(LogLevel::ERROR, fmt::format("start-up: photos folder not kept: {}", kept.error().code));
    ui.show_message_box(MessageBoxLevel::error, fmt::format("تعذر اعتماد مجلد الصور: {}", kept.error().message),
                        {"رجوع"});
    return false;
  }
  return true;
}

}  // namespace hesto
