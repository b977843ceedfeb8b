/*
 * Builds the errors and log lines about the photos folder, with Arabic text for the user and
 * English for the log. Some functions only build an error, while others also write an ERROR line,
 * so the choice of function decides whether the log hears of it. Paths pass through
 * shown_path_text, and in user messages photos_folder_text also wraps them for right-to-left text.
 * photos_disk_error is the entry for raw write failures and hands them to the more specific
 * builders by errno.
 */
#include "media/photos_folder_messages.h"

#include <fmt/format.h>

#include <cerrno>

#include "logging/log.h"
#include "media/media_files.h"
#include "media/media_item.h"
#include "text/arabic_count.h"
#include "text/code_points.h"

namespace fs = std::filesystem;

namespace hesto {

namespace {

// Without the isolates, the bidirectional algorithm could reorder a path's slashes and Latin names
// within the Arabic sentence.
constexpr std::string_view kLeftToRightIsolate = "\u2066";
constexpr std::string_view kPopIsolate = "\u2069";
// These two pieces are used both to build the silent-disk message and to recognise it later, so
// rewording them here keeps both sides in step.
constexpr std::string_view kSilentOpening = "قرص الصور في مجلد الصور ";
constexpr std::string_view kSilentSaying = " لا يستجيب. ";

}  // namespace

std::string shown_path_text(const fs::path& path) {
  const std::string& raw = path.native();
  std::string shown;
  // The loop has no step of its own: next_code_point moves `at` past the bytes it reads.
  for (std::size_t at = 0; at < raw.size();) text::append_utf8(shown, text::next_code_point(raw, at));
  return shown;
}

std::string io_failure_reason(const IoError& error) {
  return fmt::format("{}: {}", error.kind_name(), error.describe());
}

CoreError photos_folder_not_connected(const fs::path& data_dir, std::string_view reason) {
  write_log_line(LogLevel::ERROR,
                 fmt::format("photos folder: {} is not the office's photos folder ({}); the photos disk is not connected",
                             shown_path_text(media_folder(data_dir)), reason));
  // Callers that want the same message without the log line call photos_folder_away_error
  // directly.
  return photos_folder_away_error(data_dir);
}

CoreError photos_folder_away_error(const fs::path& data_dir) {
  return core_error_owned(
      kPhotosFolderAwayCode,
      fmt::format("قرص الصور غير موصول: لا يجد البرنامج صور المكتب في مجلد الصور {} ، فلم يحفظ فيه شيئاً حتى لا "
                  "تختفي صورك. صِل قرص الصور ثم أعد المحاولة.",
                  photos_folder_text(data_dir)));
}

CoreError photos_disk_silent_error(const fs::path& data_dir, std::string_view outcome, std::string_view what) {
  write_log_line(LogLevel::ERROR, fmt::format("photos folder: {} does not answer ({})",
                                              shown_path_text(media_folder(data_dir)), what));
  return core_error_owned(
      kPhotosFolderAwayCode,
      fmt::format("{}{}{}{} تأكد من اتصال القرص (ومن الشبكة إن كان قرصاً على الشبكة) ثم أعد المحاولة، وإن بقي لا "
                  "يستجيب فأعد تشغيل الجهاز.",
                  kSilentOpening, photos_folder_text(data_dir), kSilentSaying, outcome));
}

// The code alone is not enough, since a disk that is not connected carries PHOTOS_FOLDER_AWAY too.
// That message opens with other words, so the opening and the saying after the path tell the two
// apart.
bool is_photos_disk_silent_error(const CoreError& error) {
  return error.code == kPhotosFolderAwayCode && std::string_view(error.message).starts_with(kSilentOpening) &&
         error.message.find(kSilentSaying) != std::string::npos;
}

std::string photos_folder_text(const fs::path& data_dir) {
  return fmt::format("{}{}{}", kLeftToRightIsolate, shown_path_text(media_folder(data_dir)), kPopIsolate);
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
    // A used-up disk quota is told as a full disk, since freeing space is the advice for both.
    case EDQUOT: return photos_disk_full_error(data_dir);
    case EROFS:
      write_log_line(LogLevel::ERROR,
                     fmt::format("photos folder: {} is read-only", shown_path_text(media_folder(data_dir))));
      return core_error_owned("STORAGE_ERROR",
                              fmt::format("قرص الصور {} للقراءة فقط، فلم يُحفظ الملف فيه. قد يحدث هذا بعد خطأ في "
                                          "القرص: افصله وصِله من جديد أو أعد تشغيل الجهاز، ثم أعد إضافة الملف.",
                                          photos_folder_text(data_dir)));
    case ENOTCONN:
    case ENODEV:
    case ENXIO:
    // These errors mean that the device or mount behind the folder is gone, so the user is told to
    // reconnect the disk instead of getting a general storage error. The errno's description goes
    // to the log as the reason.
    case ESTALE: return photos_folder_not_connected(data_dir, io_failure_reason(error));
    default: return map_io_error(error);
  }
}

// Both messages share one code and quote the label of the start-up button, so the text the user
// looks for matches the button. They differ in the cause: an earlier disk of the office, or a
// folder that lost its mark.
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

}  // namespace hesto
