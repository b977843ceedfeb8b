// render_thumbnail: both thumbnail kinds of one stored photo from a single
// decode.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "files/file_system.h"
#include "base/expected.h"
#include "thumbs/image_decode.h"
#include "thumbs/pixel_image.h"
#include "thumbs/thumbnail_kind.h"

namespace hesto {

// One kind made from a source: JPEG bytes, or none when the source is not
// larger than the kind's bound (the stored file itself then serves).
struct ThumbnailRendition {
  ThumbnailKind kind = ThumbnailKind::Card;
  std::optional<std::string> jpeg;
};

// Reads and decodes the stored file at `source` once and makes the
// renditions of `preview` and then `card`, in that order. Each kind larger
// than the source's longer side is fitted inside its bound (the box filter
// when the reduction is 2 or more along the longer side, else the triangle
// filter), turned upright by the EXIF orientation, laid over white and
// encoded by encode_thumbnail_jpeg; the card is reduced from the preview's
// reduction when there is one. The file is held in memory while it is
// decoded. Failures: Io when the file cannot be opened or its first bytes
// cannot be read (a later read error is Corrupt); Unsupported for content that is not PNG, JPEG or WebP (the stored
// type is not consulted) or a feature the decoder lacks; TooLarge above
// 50,000,000 pixels or the decoder's memory limit; Corrupt for damaged data
// or a failed encoding. The source lies on the photos disk: it is opened and
// read through calls on that disk (photos_disk_calls.h), so a disk that does
// not answer gives Io within seconds. Only reads; writes no file and logs
// nothing. Safe to call from several threads at once.
Expected<std::vector<ThumbnailRendition>, ThumbnailFailure> render_thumbnail(
    const std::filesystem::path& source, FileSystem& fs = real_file_system());

// One kind's upright 8-bit RGB raster before encoding, or none when the
// source is not larger than the kind's bound.
struct ThumbnailRaster {
  ThumbnailKind kind = ThumbnailKind::Card;
  std::optional<RgbImage> image;
};

// The reductions of render_thumbnail without the encoding, `preview` first.
std::vector<ThumbnailRaster> reduce_for_thumbnails(DecodedImage decoded);

// The same as render_thumbnail from bytes already in memory (the content of such a file).
Expected<std::vector<ThumbnailRendition>, ThumbnailFailure> render_thumbnail_bytes(
    std::span<const std::uint8_t> content);

}  // namespace hesto
