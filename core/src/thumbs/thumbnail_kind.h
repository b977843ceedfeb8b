// The two thumbnail sizes of a photo.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

namespace hesto {

enum class ThumbnailKind { card, preview };

// The order in which one rendering makes the kinds: the preview first, the
// card then reduced from it.
inline constexpr std::array<ThumbnailKind, 2> kThumbnailRenderOrder = {ThumbnailKind::preview,
                                                                       ThumbnailKind::card};

// "card" or "preview": the file name part and the value of the media
// scheme's `size` query.
constexpr std::string_view thumbnail_kind_name(ThumbnailKind kind) {
  return kind == ThumbnailKind::card ? "card" : "preview";
}

// The longest side of the kind, in pixels: 480 or 1600.
constexpr std::uint32_t thumbnail_kind_bound(ThumbnailKind kind) {
  return kind == ThumbnailKind::card ? 480 : 1600;
}

// The kind named exactly `name`, or none ("Card", "cardx" and "" name none).
constexpr std::optional<ThumbnailKind> thumbnail_kind_named(std::string_view name) {
  if (name == "card") return ThumbnailKind::card;
  if (name == "preview") return ThumbnailKind::preview;
  return std::nullopt;
}

}  // namespace hesto
