// When the office data cannot be opened at start-up: the classification of
// the failure, the backup that may be offered for it, the failure dialog with
// its choices, and the restore carried out from it.
//
// Everything runs on the main thread before the application state exists;
// the dialog and the office-code prompt go through StartupUi.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/core_error.h"
#include "clock/clock.h"
#include "files/file_system.h"
#include "startup.h"
#include "startup/startup_restore.h"

namespace hesto {

inline constexpr std::uint64_t kStartupFreeSpaceLimit = 67108864;  // 64 MiB

enum class StartupChoice {
  RestoreAutomatic,
  RestorePreUpdate,
  Retry,
  OpenFolder,
  Close,
  NewPhotosFolder,
  KeepPhotosFolder
};

// The button label of a choice ("إعادة المحاولة", ...).
std::string_view startup_choice_label(StartupChoice choice);

// A backup the failure dialog may offer: its file and creation time text.
struct RestoreOffer {
  std::filesystem::path path;
  std::string created_at;
};

// The first rule that holds decides: VERSION_UNSUPPORTED; PHOTOS_FOLDER_AWAY
// (PhotosAway: the data are sound, the photos disk is away); PHOTOS_FOLDER_KNOWN
// (PhotosKnown: a folder the office knows is at "media"); the busy message;
// the upgrade-failure message; DATA_MISSING (Corrupt for
// an empty "hesto.sqlite", else Missing); an empty database beside a
// write-ahead log that holds data is Corrupt (it is never opened, since
// opening it would delete the log); then the database looked into read-only
// (busy or locked: Busy; readable and of a newer schema: NewerVersion), free
// space below 64 MiB or the disk-full message (DiskFull), a database file
// without write permission or a failed write probe in the data folder or,
// when "hesto.sqlite" is a link, in the folder of the file it leads to
// (ReadOnly), no database
// (Unknown), a database that could not be looked into (Corrupt), and last
// the check's first row ("ok": Unknown, else Corrupt).
StartupFailureKind classify_startup_failure(const CoreError& error, const std::filesystem::path& data_dir,
                                            FileSystem& fs = real_file_system());

struct AutomaticBackupSearch {
  std::optional<RestoreOffer> offer;
  std::uint64_t unreadable = 0;
};

// The first start-up offer (list_startup_backup_offers) whose "hesto.sqlite"
// entry reads through with the manifest's length and SHA-256. A backup that
// cannot be read logs WARN "start-up: an automatic backup could not be read
// and is not offered" and counts as unreadable; a damaged one logs WARN
// "start-up: an automatic backup is damaged and is not offered".
AutomaticBackupSearch find_sound_automatic_backup(const std::filesystem::path& data_dir, Clock::WallTime now,
                                                  FileSystem& fs = real_file_system());

// The copy a newer version saved of this version's data before upgrading
// them: "pre-upgrade-v4-v<n>.hestobak" with n at least 5, whose manifest
// reads and is offerable; the latest createdAt text wins.
std::optional<RestoreOffer> find_pre_update_copy(const std::filesystem::path& data_dir,
                                                 FileSystem& fs = real_file_system());

// What the failure dialog shows.
struct StartupFailure {
  StartupFailureKind kind = StartupFailureKind::Unknown;
  CoreError error;
  std::optional<RestoreOffer> offer;
  // A restore would be refused ("hesto.sqlite" is a link:
  // restore_refused_over_link of kStartupRestoreReplaced): none is offered,
  // and the text says why in place of the restore line.
  bool restore_refused = false;
  // ... because "hesto.sqlite" is a mount point (a disk of its own), not a link.
  bool refused_at_mount = false;
  std::uint64_t unreadable = 0;
  std::filesystem::path data_dir;
  std::optional<std::uint64_t> free_bytes;  // for DiskFull
};

// "512 MB" below 1 GiB, "2.5 GB" from 1 GiB on (0 when unknown).
std::string free_space_text(std::optional<std::uint64_t> free_bytes);

// The buttons of the dialog, in order.
std::vector<StartupChoice> startup_failure_choices(const StartupFailure& failure);

// The dialog's text: the kind's text, the restore line (or why no restore
// can be made, for a kind that offers one), the note about
// unreadable backups, the data folder and the error code (each isolated left
// to right), and the support paragraph.
std::string startup_failure_text(const StartupFailure& failure);

// The choice of an answer: the offered button of that label (Close for a
// label that matches none).
StartupChoice startup_choice_of_answer(std::string_view answer, const std::vector<StartupChoice>& offered);

// Shows the dialog at level error and answers the choice.
StartupChoice show_startup_failure_dialog(StartupUi& ui, const StartupFailure& failure);

// Carries out a restore choice: refused at once while "hesto.sqlite" is a
// link (refuse_restore_over_link); the office code when the current data hold
// one, then (under the backup lock) the pre-update copy or the first
// automatic backup that prepares (a refusal for want of space naming the
// data folder: name_full_disk), put in place by startup_restore with the
// photos' check shown (startup_photo_progress); the outcome is shown in a box. `wrong_codes` counts wrong office codes in a
// row across the whole start-up; each one waits min(2 * 2^(n-1), 60) s before
// its error box.
void restore_at_start_up(StartupUi& ui, StartupFailureKind kind, StartupChoice choice,
                         const std::optional<RestoreOffer>& offer, const std::filesystem::path& data_dir,
                         int& wrong_codes, FileSystem& fs = real_file_system(), const Clock& clock = real_clock());

// The confirming button of the question before a new photos folder.
inline constexpr std::string_view kNewPhotosFolderConfirm = "بدء مجلد صور جديد ونسيان صور القرص الغائب";

// For a photos disk lost for good: asks, in a warning box, whether to start
// a new photos folder, saying that the photos on that disk will not be found
// (buttons "رجوع" and kNewPhotosFolderConfirm); on confirmation
// start_new_photos_folder (run as a step, StartupUi::run_step: the disk may
// not answer), whose failure is logged ERROR "start-up: no new photos
// folder: {code}" and shown. Answers whether the folder was started.
bool start_new_photos_folder_at_start_up(StartupUi& ui, const std::filesystem::path& data_dir,
                                         FileSystem& fs = real_file_system());

// For a folder the office knows at "media" (PhotosKnown): keep_photos_folder
// (run as a step, StartupUi::run_step), whose failure is logged ERROR "start-up: photos folder not kept: {code}"
// and shown. Answers whether the folder is the office's again.
bool keep_photos_folder_at_start_up(StartupUi& ui, const std::filesystem::path& data_dir,
                                    FileSystem& fs = real_file_system());

// The wait after the n-th wrong office code in a row.
std::chrono::seconds wrong_code_wait(int wrong_codes);

// "جارٍ التحقق من صور النسخة الاحتياطية: {done} من {total}".
std::string photo_check_text(std::uint64_t done, std::uint64_t total);

// The start-up restore's progress through its photos, shown by `ui`: the
// first and the last count, and each count in between that reaches a further
// hundredth of the whole.
PhotoProgress startup_photo_progress(StartupUi& ui);

}  // namespace hesto
