// The updater: whether a newer release exists on the update host, and its
// signed install.
//
// The shell's app commands call update_check (hesto_update_check) and
// update_install (hesto_update_install) on a worker thread, outside the
// backend mutex; neither touches the office data, and nothing survives from
// one call to the next (each builds its own updater). Failures are CoreErrors
// whose message is the Arabic text the page receives as the command's
// failure; the updater's English texts go to the log only.
//
// Wiring in the shell:
//   UpdateEnvironment env = default_update_environment(data_folder);
//   hesto_update_check:   Result<std::optional<UpdateInfo>> r = update_check(env);
//                         answer update_info_json(*r), or fail with r.error().message
//   hesto_update_install: Status s = update_install(env, [&](std::uint64_t done,
//                             std::optional<std::uint64_t> total) {
//                           emit("hesto-update-progress", update_progress_json(done, total)); });
//                         returns only on failure: fail with s.error().message
// The progress callback runs on the calling thread, once per piece received.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "files/file_system.h"
#include "base/result.h"
#include "updater/minisign.h"
#include "updater/program_install.h"
#include "updater/program_restart.h"
#include "updater/put_back_record.h"
#include "updater/release_feed.h"
#include "updater/scratch_cleanup.h"
#include "updater/semantic_version.h"
#include "updater/start_check.h"
#include "updater/start_guard.h"
#include "updater/update_record.h"
#include "updater/update_transport.h"

namespace hesto {

// The page's texts.
inline constexpr std::string_view kUpdateCheckFailedMessage = "تعذر التحقق من وجود تحديث الآن. أعد المحاولة لاحقاً.";
inline constexpr std::string_view kUpdateLatestMessage = "هذا هو أحدث إصدار من HESTO.";
inline constexpr std::string_view kUpdateInstallFailedMessage =
    "تعذر تنزيل التحديث أو التحقق منه، ولم يتغير شيء. أعد المحاولة لاحقاً.";
// Linux has no administrator prompt to borrow for the replacement, so an
// install into a folder this user cannot write is refused before anything
// is downloaded.
inline constexpr std::string_view kUpdateNotWritableMessage =
    "لا يمكن تثبيت التحديث لأن HESTO مثبت في مجلد لا يملك هذا المستخدم صلاحية الكتابة فيه، ولم يتغير شيء. "
    "ثبّت الإصدار الجديد بحساب يملك هذه الصلاحية.";
// The program folder holds a file or folder of the office's data (photos
// reached from the data folder by a link into it): the old folder's removal
// would take them with it.
inline constexpr std::string_view kUpdateHoldsOfficeDataMessage =
    "لا يمكن تثبيت التحديث لأن مجلد البرنامج يحوي بعض بيانات المكتب (مثل الصور)، ولم يتغير شيء. "
    "انقل بيانات المكتب إلى خارج مجلد البرنامج ثم أعد المحاولة.";
// The office's folders could not be gathered, or the program folder could
// not be walked (a walk that cannot finish, a folder that cannot be listed):
// whether the old folder's removal would take office data cannot be told.
inline constexpr std::string_view kUpdateCannotCheckProgramFolderMessage =
    "لا يمكن تثبيت التحديث لأنه تعذر فحص مجلد البرنامج، ولم يتغير شيء. أعد المحاولة، وإن تكرر ذلك فراجع الدعم.";
// The new version is in place but the process could not be replaced.
inline constexpr std::string_view kUpdateRestartFailedMessage =
    "تعذر تشغيل الإصدار الجديد من HESTO، فأُعيد الإصدار السابق كما كان. أعد المحاولة لاحقاً.";

// Another window (or another user) installed a new version into the program
// folder after this program started: this one cannot update what it no
// longer runs, and the new version is in place once it starts again.
inline constexpr std::string_view kUpdateRestartNeededMessage =
    "ثُبِّت إصدار جديد من HESTO بعد فتح هذه النافذة. أغلق البرنامج وافتحه من جديد لاستخدامه.";

// Another window (or another user) is installing an update into the same
// program folder (its install lock is held): this one changes nothing.
inline constexpr std::string_view kUpdateUnderWayMessage =
    "يجري تثبيت تحديث لـ HESTO الآن من نافذة أخرى، ولم يتغير شيء هنا. انتظر حتى يكتمل ثم افتح البرنامج من جديد.";

// The CoreError codes of the failures above.
inline constexpr std::string_view kUpdateCheckFailedCode = "UPDATE_CHECK_FAILED";
inline constexpr std::string_view kUpdateLatestCode = "UPDATE_NOT_NEWER";
inline constexpr std::string_view kUpdateInstallFailedCode = "UPDATE_INSTALL_FAILED";
inline constexpr std::string_view kUpdateNotWritableCode = "UPDATE_NOT_WRITABLE";
inline constexpr std::string_view kUpdateRestartFailedCode = "UPDATE_RESTART_FAILED";
inline constexpr std::string_view kUpdateRestartNeededCode = "UPDATE_RESTART_NEEDED";
inline constexpr std::string_view kUpdateUnderWayCode = "UPDATE_UNDER_WAY";

// The updater's settings of the build (the `updater` section of the
// application configuration).
struct UpdaterSettings {
  // Feed addresses of the configuration: empty; the feed address is built
  // from the update host instead (update_feed_url).
  std::vector<std::string> endpoints;
  // Base64 of the minisign public-key file that verifies every package.
  std::string pubkey;
  // How a Windows installer would run; no effect on Linux.
  std::string windows_install_mode = "passive";
  // When true any differing feed version counts (version_differs); when
  // false only a greater one.
  bool allow_downgrades = false;
};

// The build's values: the public key from the build setting
// HESTO_UPDATE_PUBKEY, downgrades off.
UpdaterSettings default_updater_settings();

// The build setting HESTO_UPDATE_HOST (host, or host:port).
std::string_view update_host();
// "https://<host>/downloads/latest.json".
std::string update_feed_url(std::string_view host);

// The answer of hesto_update_check when a newer release exists, or when
// the program folder was updated since this program started
// (restart_needed: then version and notes are empty), or when an update of
// this program did not come up and it was put back (put_back: then version
// and notes are empty when the feed offers nothing, or cannot be asked).
struct UpdateInfo {
  std::string version;
  std::string notes;  // "" when the feed gives none
  bool restart_needed = false;
  std::optional<PutBack> put_back;
};

// One release that counts, with this build's package.
struct AvailableUpdate {
  std::string version;
  std::string notes;
  ReleasePackage package;
};

using UpdateProgressCallback = std::function<void(std::uint64_t done, std::optional<std::uint64_t> total)>;

// Everything one command needs; the defaults are the running program's.
struct UpdateEnvironment {
  std::string feed_url;
  UpdaterSettings settings;
  std::string running_version;  // the configuration's version
  UpdateTransportSettings transport;
  std::vector<std::string> targets = update_targets();
  // The program that is replaced; nullopt for the running one.
  std::optional<InstallLayout> layout;
  // The program as this process started; nullopt: the running one's
  // (running_program_at_start). When the program folder holds another one
  // by now, nothing is offered or installed (kUpdateRestartNeededMessage).
  std::optional<StartedProgram> started;
  // The office's data folder, which an install never replaces: a program
  // folder that is it, lies inside it or holds it is refused (see
  // check_program_folder_is_own). Empty: not known, and every install is
  // refused.
  std::filesystem::path data_folder;
  // Runs the unpacked program's start check before it replaces the
  // installed one: one that does not pass is never put in place.
  std::function<StartCheck(const std::filesystem::path& executable)> check_start =
      [](const std::filesystem::path& executable) { return check_program_start(executable); };
  // Ends the process by starting the new program, the old one kept in the
  // scratch until the new one came up (restart_program); returns only on
  // failure.
  std::function<UpdateStatus(const InstallLayout&, OldProgramKept&, FileSystem&)> restart = restart_program;
  FileSystem* file_system = &real_file_system();
};

// The trusted comment the release signs its package with, which names the
// release and the platform: "HESTO <version> <update_platform()>". A package
// is installed only when its signature's comment is exactly this for the
// feed's version, so a feed cannot pass off an older signed release as the
// version it names.
std::string release_trusted_comment(std::string_view version);

// The running program's environment: feed_url from update_host(),
// default_updater_settings(), the build's version, default transport, and
// the data folder the caller has open.
UpdateEnvironment default_update_environment(const std::filesystem::path& data_folder);

// A ready updater: the feed address, the key and the version comparison.
class Updater {
 public:
  // The check used by both commands: GET the feed; 204 means no release,
  // another 2xx carries the feed, any other status fails. Yields the release
  // when it counts (see UpdaterSettings::allow_downgrades) with the package
  // of the first target served, else nullopt.
  UpdateResult<std::optional<AvailableUpdate>> check() const;

  // Downloads the package (progress once per piece), verifies its signature
  // with the key as it arrives, unpacks it, runs the unpacked program's
  // start check (UpdateEnvironment::check_start) and replaces the program
  // folder. Fails leaving the program untouched. Does not restart.
  // With `kept`, the old program stays in the scratch after the swap, which
  // is handed over there with its mark still locked.
  UpdateStatus download_and_install(const AvailableUpdate& update, const InstallLayout& layout,
                                    const UpdateProgressCallback& progress, OldProgramKept* kept = nullptr) const;

 private:
  friend Result<Updater> build_updater(const UpdateEnvironment& env);
  Updater(const UpdateEnvironment& env, MinisignPublicKey key, SemanticVersion running);

  const UpdateEnvironment* env_;
  MinisignPublicKey key_;
  SemanticVersion running_;
};

// Yields a ready updater, or the failure the page receives: a feed address
// that is not a valid https URL (nothing logged), or an updater that cannot
// be finished (public key or running version unreadable; logged at WARN
// "update: updater not available (...)"). The updater refers to `env`,
// which must outlive it.
Result<Updater> build_updater(const UpdateEnvironment& env);

// hesto_update_check: nullopt when no newer release exists; restart_needed
// (asking nothing of the update host) when the program folder was updated
// since this program started. The record of a put-back beside the program
// folder (read_put_back) goes with the answer while this program runs an
// older version than the one put back, even when the feed offers nothing or
// cannot be asked: the page tells the user, and offers that version again
// only when the user asks. Once this program runs that version or a newer
// one, the record is stale and is taken away (logged at INFO "update: put-back
// record cleared ({version})").
Result<std::optional<UpdateInfo>> update_check(const UpdateEnvironment& env);

// hesto_update_install: checks again, makes sure the program folder is the
// program's own (check_program_folder_is_own) and writable before anything is
// downloaded, then downloads, verifies, installs and restarts through
// env.restart. Returns only on failure (or when the restart of env returns
// success, as in tests). Every failure after the check leaves the program
// folder as it was and no scratch behind (but the old program, when it could
// not be moved back, in the scratch that names it).
Status update_install(const UpdateEnvironment& env, const UpdateProgressCallback& progress);

// The JSON forms the page receives: UpdateInfo as {"version","notes"} (null
// for nullopt; {"restartNeeded": true, "message": kUpdateRestartNeededMessage}
// when a restart is needed), with "putBack": {"version","at"} after a
// put-back (alone when no version is offered), and the payload of
// "hesto-update-progress", {"done": n, "total": n or null}.
nlohmann::json update_info_json(const std::optional<UpdateInfo>& info);
nlohmann::json update_progress_json(std::uint64_t done, std::optional<std::uint64_t> total);

}  // namespace hesto
