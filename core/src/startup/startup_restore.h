// Restoring a backup at start-up, while the office's data cannot be opened:
// which automatic backups may be offered and in what order, the office-code
// check before data that can still be read are replaced, putting the chosen
// backup in place with the previous database set aside in a "broken-" folder
// (never removed by the program), and the date text shown for a backup.
//
// Everything here runs on the main thread while the data are not open; the
// shell holds the backup lock from prepare_restore until startup_restore has
// returned.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "backup/restore_prepare.h"
#include "base/result.h"
#include "clock/clock.h"
#include "files/file_system.h"
#include "backup/restore_photos.h"
#include "startup/startup_open.h"

namespace hesto {

// The shell's classification of a failed start-up open. PhotosAway: the
// data are sound but "media" is not the office's photos folder (its disk is
// not connected); no restore is offered for it. PhotosKnown: "media" is a
// folder the office knows but does not name now (an earlier photos disk, or
// its photos folder without the mark); it may be made the office's again.
enum class StartupFailureKind {
  NewerVersion,
  Corrupt,
  Busy,
  ReadOnly,
  DiskFull,
  Missing,
  UpgradeFailed,
  Unknown,
  PhotosAway,
  PhotosKnown
};

// "NewerVersion", "Corrupt", ...: the names log lines use.
std::string_view startup_failure_kind_name(StartupFailureKind kind);

struct BackupOffer {
  std::filesystem::path path;
  std::string created_at;  // the manifest's createdAt
};

struct StartupOffers {
  std::vector<BackupOffer> offers;  // in offer order
  std::uint64_t unreadable = 0;     // automatic backups that could not be read
};

// Whether a backup with this manifest may be offered at start-up: format
// "hesto-backup", version 1 or 2, schemaVersion at most 5, and a files entry
// "hesto.sqlite".
bool is_offerable_at_start_up(const Manifest& manifest);

// The "auto-" backups of "<data_dir>/backups" whose manifest reads, has the
// format "hesto-backup", version 1 or 2, schemaVersion at most 5 and lists
// "hesto.sqlite", sorted by compare_backups (stably). A file that cannot be
// read logs WARN "start-up: backup {} could not be read" and counts in
// `unreadable`; a damaged or foreign one is passed over silently. A folder
// that cannot be listed logs WARN "start-up: the backups folder could not be
// listed: {code}" and counts 1. Never fails.
StartupOffers list_startup_backup_offers(const std::filesystem::path& data_dir, Clock::WallTime now,
                                         FileSystem& fs = real_file_system());

// Whether `a` is offered before `b`: one dated more than a day after `now`
// comes last; then the newer createdAt (as a time; an unreadable one after a
// readable one); then createdAt texts in descending byte order.
bool compare_backups(Clock::WallTime now, const BackupOffer& a, const BackupOffer& b);

inline constexpr std::string_view kPasswordUnreadableMessage =
    "تعذر التحقق من رمز المكتب في البيانات الحالية، فلم تتم الاستعادة. ثبّت أحدث إصدار من HESTO أو راجع الدعم.";
inline constexpr std::string_view kPasswordRequiredMessage = "أدخل رمز المكتب أو كلمة مرور الحساب للاستعادة.";
inline constexpr std::string_view kPasswordInvalidMessage = "الرمز غير صحيح. أعد المحاولة.";

// The office code (PHC text of `office.password`) that protects the current
// data, or none. Only the kinds NewerVersion (strict) and Unknown (lenient)
// look: every other kind answers none and no code is asked. The current
// "hesto.sqlite" is read read-only: a code present but not PHC text, or
// absent while the stored office profile says `initialized`, fails with
// PASSWORD_UNREADABLE (WARN "start-up restore: the office code is missing or
// cannot be read"). When the database cannot be opened or read (WARN
// "start-up restore: the office code could not be read ({})"), a strict
// check fails with PASSWORD_UNREADABLE and a lenient one answers none. An
// emptied database beside a write-ahead log is never opened (that would
// delete the log) and counts as unreadable.
Result<std::optional<std::string>> read_office_protection(const std::filesystem::path& data_dir,
                                                          StartupFailureKind kind,
                                                          FileSystem& fs = real_file_system());

// read_office_protection, then: no protection passes; an empty `typed` fails
// with PASSWORD_REQUIRED; a text that does not verify fails with
// PASSWORD_INVALID after WARN "start-up restore: wrong office code or
// password". Keeps no attempt count (the shell waits between attempts).
Status check_startup_restore_password(const std::filesystem::path& data_dir, StartupFailureKind kind,
                                      std::string_view typed, FileSystem& fs = real_file_system());

struct StartupRestoreDone {
  BackupOffer offer;
  std::filesystem::path broken;  // where the previous data were set aside
  // The photos that could not be put into "media" (place_restored_photos),
  // whose copies are kept in `waiting_copies` (empty where they could not be
  // kept there: they then stay in the work folder, which the restore leaves);
  // whether the photos disk left.
  std::vector<WaitingPhoto> waiting;
  std::filesystem::path waiting_copies;
  bool disk_left = false;
};

inline constexpr std::string_view kRestoreNotPlacedMessage =
    "تعذر وضع النسخة الاحتياطية مكان البيانات (قد يكون برنامج حماية يستخدم الملف)، فبقي كل شيء كما كان. "
    "أعد المحاولة بعد قليل.";
// A placing undone because a disk filled up; {} is the folder on that disk
// (the data folder, or "media" where the photos have a disk of their own).
inline constexpr std::string_view kRestoreDiskFullMessage =
    "امتلأ القرص الذي يحمل المجلد {} فلم توضع النسخة الاحتياطية مكان البيانات، وبقي كل شيء كما كان. حرر مساحة "
    "على هذا القرص ثم أعد المحاولة.";

// The names of the data folder a start-up restore puts files at by renames
// (a link or a mount there would be replaced or refuse the rename:
// refuse_restore_over_link). The photos go into "media", through a link or
// onto a disk mounted there, and never replace it.
inline constexpr std::string_view kStartupRestoreReplaced[] = {kDatabaseFileName};

// Puts the prepared backup's database in place of "hesto.sqlite" (consuming
// `prepared`): refuses a link at "hesto.sqlite" with RESTORE_LINKED_DATA
// before anything changes (refuse_restore_over_link), and refuses with
// PHOTOS_FOLDER_AWAY while the photos disk is away
// (carry_photos_folder_to_restored, which gives the restored database the
// live photos folder's mark); carries the security meta and receipt prints of the current
// data into the restored database when the current one can be opened
// read-only (a failure of either logs WARN and the restore goes on); makes "broken-<UTC %Y%m%d-%H%M%S>-<8 hex>", writes the
// start-up restore record (startup_restore_intent.h), puts the backup's
// photos into the live "media" (place_restored_photos, restore_photos.h:
// those it lacks added, damaged ones moved aside into the aside folder
// inside "media" and replaced; `progress` told as they are checked; copied
// where "media" is a disk of its own; a photo that cannot be put in place
// waits and never holds the database back), moves the companion files into the
// broken folder, copies the database there (flushed), keeps the copies of
// the photos that wait in "<broken>/photos-waiting" (keep_waiting_photos,
// flushed), and only then renames the restored database over the live one;
// then logs WARN "start-up restore: {n} photo(s) wait; their copies are kept
// in {folder}" (or "left in {work folder}" where they could not be kept, and
// the work folder then stays), answers them in `waiting` for the box that
// follows, removes the work folder and the record, logs "start-up restore: {checked} photo(s) checked, {replaced}
// damaged replaced from the backup" (WARN when one was replaced, else INFO;
// none when no live photo was checked) and WARN "start-up restore: {} put in
// place; the previous database is kept aside".
// A failure before the last rename is undone (companions, kept copies and
// photos back, the broken folder and record removed): RESTORE_NOT_PLACED with the first
// message, or, where a disk was full, DISK_SPACE_LOW with
// kRestoreDiskFullMessage naming the folder on that disk (WARN "start-up
// restore: no space left on the disk of {folder}"). When the undo itself
// fails, the work folder, the broken folder and the record stay (the next
// start moves the companions back) and the second message names both
// folders.
Result<StartupRestoreDone> startup_restore(const std::filesystem::path& data_dir, PreparedRestore prepared,
                                           const BackupOffer& offer, Clock::WallTime now,
                                           FileSystem& fs = real_file_system(), const PhotoProgress& progress = {});

// The refusal of a backup's unpacking at start-up (prepare_restore, into a
// work folder in the data folder) for want of space, DISK_SPACE_LOW or the
// disk-full STORAGE_ERROR, as DISK_SPACE_LOW with kRestoreDiskFullMessage
// naming `data_dir`; any other error unchanged.
CoreError name_full_disk(CoreError error, const std::filesystem::path& data_dir);

// An RFC 3339 text as "%Y-%m-%d %H:%M" in the office's time zone; any other
// text unchanged.
std::string office_time_text(std::string_view text);

// With a failure: logs ERROR "start-up restore undo failed at {step}: {kind}"
// and clears `sound`.
void log_undo_step(bool& sound, std::string_view step, const std::optional<IoError>& failure);

}  // namespace hesto
