// The two thumbnail sizes of a photo (ThumbnailKind comes with the media
// store's hook): names and bounds.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "media/thumbnail_hook.h"

namespace hesto {

// The order in which one rendering makes the kinds: the preview first, the
// card then reduced from it.
inline constexpr std::array<ThumbnailKind, 2> kThumbnailRenderOrder = {ThumbnailKind::Preview,
                                                                       ThumbnailKind::Card};

// "card" or "preview": the file name part and the value of the media
// scheme's `size` query.
constexpr std::string_view thumbnail_kind_name(ThumbnailKind kind) {
  return kind == ThumbnailKind::Card ? "card" : "preview";
}

// The longest side of the kind, in pixels: 480 or 1600.
constexpr std::uint32_t thumbnail_kind_bound(ThumbnailKind kind) {
  return kind == ThumbnailKind::Card ? 480 : 1600;
}

// The kind named exactly `name`, or none ("Card", "cardx" and "" name none).
constexpr std::optional<ThumbnailKind> thumbnail_kind_named(std::string_view name) {
  if (name == "card") return ThumbnailKind::Card;
  if (name == "preview") return ThumbnailKind::Preview;
  return std::nullopt;
}

}  // namespace hesto
