/*
 * Decodes Base64 in two stages: whole groups of four characters go through a loop without
 * branches, and a final padded group is handled separately with stricter checks. The size of the
 * result is computed from the text length and padding first, so the limit is enforced and the
 * buffer allocated once before a character is decoded. The lookup tables are built at compile
 * time.
 */
#include "media/chunk_data.h"

#include <array>
#include <cstdint>

namespace hesto {

namespace {

// Real values end at 63, so the top bit is set for invalid characters only, and several values can
// be tested at once by combining them. The padding sign is invalid too, which catches it in a
// wrong place.
constexpr std::uint8_t kInvalid = 0xFF;

constexpr std::array<std::uint8_t, 256> make_table() {
  std::array<std::uint8_t, 256> table{};
  for (auto& entry : table) entry = kInvalid;
  constexpr std::string_view alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  for (std::size_t i = 0; i < alphabet.size(); ++i) table[static_cast<unsigned char>(alphabet[i])] = static_cast<std::uint8_t>(i);
  return table;
}

constexpr std::array<std::uint8_t, 256> kTable = make_table();

// The full groups are decoded with one lookup per character into a table of
// its six bits already in place, and a marker bit for a character outside
// the alphabet that is checked once after the loop: no branch per group.
constexpr std::uint32_t kBadMark = 0x80000000u;

// Shift puts a character's six bits where they belong in the 24-bit group, so four lookups need
// only be combined.
template <int Shift>
constexpr std::array<std::uint32_t, 256> make_shifted_table() {
  std::array<std::uint32_t, 256> table{};
  for (std::size_t c = 0; c < table.size(); ++c) {
    table[c] = kTable[c] == kInvalid ? kBadMark : std::uint32_t{kTable[c]} << Shift;
  }
  return table;
}

constexpr std::array<std::uint32_t, 256> kFirst = make_shifted_table<18>();
constexpr std::array<std::uint32_t, 256> kSecond = make_shifted_table<12>();
constexpr std::array<std::uint32_t, 256> kThird = make_shifted_table<6>();
constexpr std::array<std::uint32_t, 256> kFourth = make_shifted_table<0>();

}  // namespace

std::optional<std::string> decode_chunk_base64(std::string_view text, std::size_t max_bytes) {
  if (text.size() % 4 != 0) return std::nullopt;
  std::size_t padding = 0;
  // A text that is not empty has at least four characters here, so looking at the last but one is
  // in range.
  if (!text.empty() && text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
  const std::size_t decoded_size = text.size() / 4 * 3 - padding;
  if (decoded_size > max_bytes) return std::nullopt;

  std::string out(decoded_size, '\0');
  auto* write = reinterpret_cast<unsigned char*>(out.data());
  // A padded group is left for the code after the loop: "Zm9vZg==" has one full group.
  const std::size_t full_groups = text.empty() ? 0 : text.size() / 4 - (padding ? 1 : 0);
  const auto* read = reinterpret_cast<const unsigned char*>(text.data());
  std::uint32_t seen = 0;
  for (std::size_t g = 0; g < full_groups; ++g, read += 4, write += 3) {
    // For "Zm9v" the values 25, 38, 61 and 47 combine to 0x666F6F, the bytes of "foo". The marker
    // is bit 31 and so never reaches the bytes written.
    const std::uint32_t v = kFirst[read[0]] | kSecond[read[1]] | kThird[read[2]] | kFourth[read[3]];
    seen |= v;
    write[0] = static_cast<unsigned char>(v >> 16);
    write[1] = static_cast<unsigned char>(v >> 8);
    write[2] = static_cast<unsigned char>(v);
  }
  if (seen & kBadMark) return std::nullopt;
  if (padding) {
    const std::uint8_t a = kTable[read[0]], b = kTable[read[1]];
    if ((a | b) & 0x80) return std::nullopt;
    if (padding == 2) {
      // In "Zg==" the second value is 32, whose low four bits are zero; "Zh==" has 33 and is
      // refused.
      if (b & 0x0F) return std::nullopt;  // not canonical
      *write++ = static_cast<unsigned char>((a << 2) | (b >> 4));
    } else {
      const std::uint8_t c = kTable[read[2]];
      // Two bytes leave two spare bits: "Zm8=" has 60 and passes, "Zm9=" has 61 and does not.
      if ((c & 0x80) || (c & 0x03)) return std::nullopt;
      *write++ = static_cast<unsigned char>((a << 2) | (b >> 4));
      *write++ = static_cast<unsigned char>((b << 4) | (c >> 2));
    }
  }
  return out;
}

}  // namespace hesto
