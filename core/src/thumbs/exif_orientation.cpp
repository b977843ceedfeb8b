/*
 * Finds the orientation by walking the first directory of a TIFF block: byte-order mark, the
 * number 42, the directory's offset, then its entries in turn.
 */
#include "thumbs/exif_orientation.h"

#include <cstring>

namespace hesto {

std::optional<int> exif_orientation(std::span<const std::uint8_t> exif) {
  if (exif.size() >= 6 && std::memcmp(exif.data(), "Exif\0\0", 6) == 0) exif = exif.subspan(6);
  if (exif.size() < 8) return std::nullopt;
  bool little;
  if (exif[0] == 'I' && exif[1] == 'I')
    little = true;
  else if (exif[0] == 'M' && exif[1] == 'M')
    little = false;
  else
    return std::nullopt;
  auto u16 = [&](std::size_t at) -> std::uint32_t {
    return little ? exif[at] | (exif[at + 1] << 8) : (exif[at] << 8) | exif[at + 1];
  };
  auto u32 = [&](std::size_t at) -> std::uint32_t {
    return little ? u16(at) | (u16(at + 2) << 16) : (u16(at) << 16) | u16(at + 2);
  };
  if (u16(2) != 42) return std::nullopt;
  std::uint64_t ifd = u32(4);
  // The offset is held in 64 bits, so that one near 2^32 cannot wrap around and pass this check.
  if (ifd + 2 > exif.size()) return std::nullopt;
  std::uint32_t entries = u16(ifd);
  for (std::uint32_t i = 0; i < entries; ++i) {
    // Entries of 12 bytes follow the 2-byte count: with the directory at 8, entry 1 starts at 8 +
    // 2 + 12 = 22.
    std::uint64_t entry = ifd + 2 + 12ull * i;
    if (entry + 12 > exif.size()) return std::nullopt;
    if (u16(entry) != 0x0112) continue;
    // Type SHORT (3), count 1: the value sits in the first two bytes of the
    // value field.
    if (u16(entry + 2) != 3 || u32(entry + 4) != 1) return std::nullopt;
    std::uint32_t value = u16(entry + 8);
    if (value < 1 || value > 8) return std::nullopt;
    return static_cast<int>(value);
  }
  return std::nullopt;
}

}  // namespace hesto
