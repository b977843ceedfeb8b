// The accepted media types, their kinds, and the type of an upload decided
// from its leading bytes.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hesto {

// How many leading bytes detect_media_type looks at, at most.
inline constexpr std::size_t kMediaSniffBytes = 64;

// "image" for image/jpeg, image/png, image/webp, image/gif, image/avif and
// image/bmp; "video" for video/mp4, video/webm, video/ogg and video/quicktime;
// none for every other text (the comparison is exact and case-sensitive).
std::optional<std::string_view> media_kind_of(std::string_view mime);

// The type of a Matroska file other than WebM: it has no kind, so such an
// upload is refused rather than served under WebM's name.
inline constexpr std::string_view kMatroskaType = "video/x-matroska";

// The type that the first bytes of a file show (at most kMediaSniffBytes
// are looked at), or none when they show none. The tests run in a fixed
// order and the first that holds decides: JPEG, PNG, GIF, BMP (needs 15
// bytes), WebP, the EBML header (WebM when its DocType is "webm" or does
// not show in the bytes looked at, else kMatroskaType), Ogg, then the ISO
// media "ftyp" box with brand avif/avis (AVIF), "qt  " (QuickTime) or any
// other (MP4). Every type it answers but kMatroskaType is accepted.
std::optional<std::string_view> detect_media_type(std::string_view leading_bytes);

// The type stored for an upload declared as `declared` whose content showed
// `detected`. Content that shows an accepted type is stored as that type,
// whatever was declared (a PNG declared image/jpeg is served as image/png);
// content that shows a type without a kind (Matroska) is refused. Content that
// shows none keeps the declared type when it is accepted (an old QuickTime
// file without an "ftyp" box, an empty file), except for a document, which
// must be an image its content shows. Everything else is FILE_UNSUPPORTED
// kMediaTypeRefusedAtFinish.
Result<std::string> settle_media_type(std::string_view declared, std::optional<std::string_view> detected,
                                      bool document);

// FILE_UNSUPPORTED message of media_begin (a type without a kind, or a video
// for a document).
inline constexpr std::string_view kMediaTypeRefusedAtBegin =
    "صيغة الملف غير مدعومة. استخدم صورة أو فيديو بصيغة شائعة.";
// FILE_UNSUPPORTED message of media_finish (content not recognised).
inline constexpr std::string_view kMediaTypeRefusedAtFinish =
    "صيغة الملف غير مدعومة. اختر صورة أو فيديو بصيغة شائعة.";

}  // namespace hesto
