// The orientation tag of EXIF metadata.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

namespace hesto {

// The orientation (1 to 8) of a TIFF-structured EXIF block: the tag 0x0112
// of its first image directory, a SHORT of count 1. The block may start with
// the "Exif\0\0" header of a JPEG APP1 segment. None when the block is
// malformed, the tag is absent or its value lies outside 1 to 8. Reads only
// inside `exif`.
std::optional<int> exif_orientation(std::span<const std::uint8_t> exif);

}  // namespace hesto
