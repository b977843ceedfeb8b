// The rules by which a backup is judged before anything is restored from it,
// and the restore's refusals.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

#include "backup/manifest.h"
#include "base/core_error.h"
#include "base/result.h"
#include "files/file_system.h"

namespace hesto {

inline constexpr std::string_view kBackupCorruptMessage =
    "ملف النسخة الاحتياطية تالف أو غير مكتمل. لم يتغير أي شيء في بياناتك.";
inline constexpr std::string_view kBackupSchemaMessage =
    "ملف النسخة الاحتياطية تالف أو غير مدعوم: بنية قاعدة البيانات فيه لا تطابق برنامج HESTO. لم يتغير أي شيء في "
    "بياناتك.";
inline constexpr std::string_view kBackupVersionUnsupportedMessage =
    "النسخة الاحتياطية من إصدار أحدث من البرنامج. حدّث البرنامج أولاً.";
inline constexpr std::string_view kDiskSpaceLowMessage =
    "لا توجد مساحة كافية على القرص لهذه العملية. حرر مساحة أو اختر قرصاً آخر ثم أعد المحاولة.";
inline constexpr std::string_view kStoredPhotoReadMessage =
    "تعذرت قراءة صورة من الصور المحفوظة على هذا الجهاز، فلم يكتمل الاسترجاع ولم يتغير أي شيء في بياناتك. أعد "
    "المحاولة بعد لحظات، وإذا تكرر ذلك فراجع الدعم.";
inline constexpr std::string_view kRestoreOverLinkCode = "RESTORE_LINKED_DATA";
inline constexpr std::string_view kRestoreOverLinkMessage =
    "لا يمكن وضع النسخة الاحتياطية مكان البيانات لأن ملف البيانات (hesto.sqlite) في مجلد البيانات اختصار إلى مكان "
    "آخر (قرص آخر مثلاً)، ولا يستبدل البرنامج هذا الاختصار. لم يتغير أي شيء في بياناتك. راجع الدعم.";
// The same refusal where the name is a mount point: a disk of its own.
inline constexpr std::string_view kRestoreOverMountMessage =
    "لا يمكن وضع النسخة الاحتياطية مكان البيانات لأن ملف البيانات (hesto.sqlite) في مجلد البيانات على قرص خاص به "
    "موصول في مكانه، ولا يضع البرنامج شيئاً مكان هذا القرص. لم يتغير أي شيء في بياناتك. راجع الدعم.";

// The highest manifest schemaVersion and database user_version restored.
inline constexpr std::int64_t kMaxManifestSchemaVersion = 5;
inline constexpr std::int64_t kMaxRestoredUserVersion = 4;
// At most 1 TiB in all; 256 MiB spare on the work folder's volume.
inline constexpr std::uint64_t kMaxRestoreTotalBytes = 1099511627776ull;
inline constexpr std::uint64_t kRestoreSpareBytes = 268435456ull;
// Entries of 1 MiB or more may be at most 200 times their compressed size.
inline constexpr std::uint64_t kRatioTestFromBytes = 1048576ull;
inline constexpr std::uint64_t kMaxCompressionRatio = 200;

CoreError backup_corrupt_error();
CoreError backup_schema_error();
CoreError version_unsupported_error();
CoreError disk_space_low_error();

// "hesto.sqlite", or "media/" followed by exactly 36 characters from
// 0-9, a-f, A-F and "-". Nothing else can name a file of a backup, so no
// manifest path can reach outside the restore work folder ("../", "/",
// "\", drive letters and the like all fail).
bool is_backup_file_path(std::string_view path);

// The manifest checks made before anything is extracted, in order: format
// and version (BACKUP_CORRUPT), schemaVersion above 5 (VERSION_UNSUPPORTED),
// then each file: a valid path, `external` only on a media path of a
// version-2 manifest, no path twice, the running total without overflow;
// "hesto.sqlite" listed; the total at most 1 TiB. Answers the total bytes.
Result<std::uint64_t> check_manifest_for_restore(const Manifest& manifest);

// Whether an entry may be decompressed: under 1 MiB always; otherwise the
// size divided by the compressed size (0 counting as 1) at most 200.
bool compression_ratio_acceptable(std::uint64_t size, std::uint64_t compressed_size);

// A restore puts the restored database in the data folder by a rename
// there, which would replace a link at that name (the database kept on a
// second disk) and leave the office's data behind on the other disk, and
// cannot move a disk mounted at it (EBUSY, after the pre-restore backup and
// half a swap). ("media" held so is a photos disk of its own: the restores
// leave it in place and put the photos onto it.) So while one of `names` in the data folder is a symbolic
// link (even one that leads nowhere) or a mount point (FileSystem::
// mount_point) the restore is refused before anything changes: WARN
// "restore refused: {name} in the data folder is a link to {target}" or
// "restore refused: {name} in the data folder is a mount point", and
// RESTORE_LINKED_DATA (kRestoreOverLinkMessage for a link,
// kRestoreOverMountMessage for a mount point). A name that cannot be looked
// at is left to the restore's own steps.
Status refuse_restore_over_link(const std::filesystem::path& data_dir, std::span<const std::string_view> names,
                                FileSystem& fs);

// What lies at a name a restore would replace: nothing in the way, a link,
// or a mount point (a disk of its own).
enum class HeldName { Free, Link, Mount };

// What refuse_restore_over_link would refuse for, with nothing logged: the
// first of `names` that is held, or Free.
HeldName restore_held_name(const std::filesystem::path& data_dir, std::span<const std::string_view> names,
                           FileSystem& fs);

// Whether refuse_restore_over_link would refuse, with nothing logged: a
// restore that would be refused is not offered.
bool restore_refused_over_link(const std::filesystem::path& data_dir, std::span<const std::string_view> names,
                               FileSystem& fs);

// Whether free space suffices for `total` restored bytes plus 256 MiB;
// unknown free space passes.
bool restore_space_enough(std::optional<std::uint64_t> free_bytes, std::uint64_t total);

}  // namespace hesto
