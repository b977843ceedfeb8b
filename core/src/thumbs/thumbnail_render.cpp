#include "thumbs/thumbnail_render.h"

#include <algorithm>
#include <new>

#include "media/photos_disk_calls.h"
#include "thumbs/jpeg_encode.h"
#include "thumbs/pixel_image.h"

namespace hesto {

namespace {

using RenderResult = Expected<std::vector<ThumbnailRendition>, ThumbnailFailure>;

}  // namespace

std::vector<ThumbnailRaster> reduce_for_thumbnails(DecodedImage decoded) {
  const std::uint32_t longest = std::max(decoded.width, decoded.height);
  std::vector<ThumbnailRaster> rasters;
  // S: the image each reduction starts from, with the size it stands for (a
  // JPEG decoded at a reduced scale stands for its full size).
  PixelImage source = std::move(decoded.pixels);
  std::uint32_t source_w = decoded.width;
  std::uint32_t source_h = decoded.height;
  for (ThumbnailKind kind : kThumbnailRenderOrder) {
    const std::uint32_t bound = thumbnail_kind_bound(kind);
    if (longest <= bound) {
      rasters.push_back({kind, std::nullopt});
      continue;
    }
    const FitSize target = fit_inside(source_w, source_h, bound);
    PixelImage reduced = std::max(source_w, source_h) >= 2 * bound
                             ? box_reduce(source, target.width, target.height)
                             : triangle_resample(source, target.width, target.height);
    RgbImage upright{reduced.width, reduced.height, to_rgb8_over_white(reduced)};
    rasters.push_back({kind, orient_rgb(std::move(upright), decoded.orientation.value_or(1))});
    source = std::move(reduced);
    source_w = source.width;
    source_h = source.height;
  }
  return rasters;
}

namespace {

RenderResult render_decoded(DecodedImage decoded) {
  std::vector<ThumbnailRendition> renditions;
  for (ThumbnailRaster& raster : reduce_for_thumbnails(std::move(decoded))) {
    if (!raster.image) {
      renditions.push_back({raster.kind, std::nullopt});
      continue;
    }
    std::optional<std::string> jpeg = encode_thumbnail_jpeg(*raster.image);
    if (!jpeg) return ThumbnailFailure::Corrupt;
    renditions.push_back({raster.kind, std::move(jpeg)});
  }
  return renditions;
}

// The bound of the first kind that will be reduced when the reduction uses
// the box filter, else 0: the decoder may then shrink a JPEG on its own.
std::uint32_t first_box_bound(std::uint32_t w, std::uint32_t h) {
  const std::uint32_t longest = std::max(w, h);
  for (ThumbnailKind kind : kThumbnailRenderOrder) {
    const std::uint32_t bound = thumbnail_kind_bound(kind);
    if (longest <= bound) continue;
    return longest >= 2 * bound ? bound : 0;
  }
  return 0;
}

}  // namespace

RenderResult render_thumbnail_bytes(std::span<const std::uint8_t> content) {
  try {
    auto decoded = decode_image(content, first_box_bound);
    if (!decoded) return decoded.error();
    return render_decoded(std::move(*decoded));
  } catch (const std::bad_alloc&) {
    return ThumbnailFailure::TooLarge;
  }
}

RenderResult render_thumbnail(const std::filesystem::path& source, FileSystem& fs) {
  // The photo lies on the photos disk: a disk that does not answer makes
  // the photo unreadable here within seconds (the original is then asked).
  auto file = open_on_photos_disk(fs, source);
  if (!file) return ThumbnailFailure::Io;
  // The format comes from the first bytes; a file that cannot give them is
  // unreadable, not damaged.
  auto head = (*file)->read_at(0, 16);
  if (!head) return ThumbnailFailure::Io;
  if (!sniff_image_format({reinterpret_cast<const std::uint8_t*>(head->data()), head->size()}))
    return ThumbnailFailure::Unsupported;
  // The whole file is held while it is decoded, so a file past the
  // decoder's memory limit is refused as such.
  auto size = (*file)->size();
  if (!size) return ThumbnailFailure::Corrupt;
  if (*size > kDecodeMemoryLimit) return ThumbnailFailure::TooLarge;
  auto content = (*file)->read_at(0, static_cast<std::size_t>(*size));
  if (!content) return ThumbnailFailure::Corrupt;  // a read error while decoding
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(content->data());
  return render_thumbnail_bytes({bytes, content->size()});
}

}  // namespace hesto
