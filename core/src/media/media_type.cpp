/*
 * Decides which type an upload is stored under by matching its leading bytes against fixed
 * signatures, with a small EBML reader that tells WebM from other Matroska files.
 * detect_media_type answers what the bytes show; settle_media_type weighs that against the
 * declared type and asks media_kind_of whether the result is accepted. Nothing is kept between
 * calls, and the types and kinds answered as views point at constants, so they outlive the input.
 */
#include "media/media_type.h"

#include <array>
#include <cstdint>

namespace hesto {

namespace {

struct KindOf {
  std::string_view mime;
  std::string_view kind;
};

// The count must match the rows: a spare entry would be value-initialised and still be searched by
// media_kind_of.
constexpr std::array<KindOf, 10> kAccepted{{
    {"image/jpeg", "image"},
    {"image/png", "image"},
    {"image/webp", "image"},
    {"image/gif", "image"},
    {"image/avif", "image"},
    {"image/bmp", "image"},
    {"video/mp4", "video"},
    {"video/webm", "video"},
    {"video/ogg", "video"},
    {"video/quicktime", "video"},
}};

// The size test comes first because substr throws when the offset lies past the end. "WEBP" at
// offset 8 thus needs 12 bytes.
bool at(std::string_view bytes, std::size_t offset, std::string_view expected) {
  return bytes.size() >= offset + expected.size() && bytes.substr(offset, expected.size()) == expected;
}

// One EBML variable-length number at `pos` (advanced past it): an element
// id keeps its length marker, a size does not. None when the bytes end
// first or the first byte marks no length.
std::optional<std::uint64_t> ebml_number(std::string_view bytes, std::size_t& pos, bool keep_marker) {
  if (pos >= bytes.size()) return std::nullopt;
  const auto first = static_cast<unsigned char>(bytes[pos]);
  std::size_t length = 1;
  unsigned mask = 0x80;
  while (mask != 0 && (first & mask) == 0) {
    mask >>= 1;
    ++length;
  }
  // A zero first byte shifts the mask down to 0. On either failure `pos` stays where it was.
  if (mask == 0 || pos + length > bytes.size()) return std::nullopt;
  // As a size, 0x81 loses its marker and gives 1; as an id, the bytes 0x42 0x82 keep it and give
  // 0x4282.
  std::uint64_t value = keep_marker ? first : (first & (mask - 1));
  for (std::size_t i = 1; i < length; ++i) value = (value << 8) | static_cast<unsigned char>(bytes[pos + i]);
  pos += length;
  return value;
}

// The DocType of the EBML header that `bytes` start with ("webm",
// "matroska"), or none when the bytes end before it or the header has none.
std::optional<std::string_view> ebml_doc_type(std::string_view bytes) {
  constexpr std::uint64_t kDocTypeId = 0x4282;
  std::size_t pos = 4;
  const auto header_size = ebml_number(bytes, pos, false);
  if (!header_size) return std::nullopt;
  // Clamped to the bytes at hand: a 35-byte header with 25 bytes left after position 5 ends at 30.
  // Comparing with the remainder keeps a huge declared size from overflowing the sum.
  const std::size_t header_end = *header_size < bytes.size() - pos ? pos + *header_size : bytes.size();
  while (pos < header_end) {
    const auto id = ebml_number(bytes, pos, true);
    const auto size = ebml_number(bytes, pos, false);
    // An element running past the bytes ends the search, so `pos` never exceeds bytes.size() and
    // the subtraction cannot wrap.
    if (!id || !size || *size > bytes.size() - pos) return std::nullopt;
    if (*id == kDocTypeId) {
      std::string_view doc_type = bytes.substr(pos, *size);
      while (!doc_type.empty() && doc_type.back() == '\0') doc_type.remove_suffix(1);
      return doc_type;
    }
    pos += *size;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::string_view> media_kind_of(std::string_view mime) {
  for (const KindOf& entry : kAccepted) {
    if (entry.mime == mime) return entry.kind;
  }
  return std::nullopt;
}

std::optional<std::string_view> detect_media_type(std::string_view bytes) {
  using namespace std::string_view_literals;
  if (bytes.size() > kMediaSniffBytes) bytes = bytes.substr(0, kMediaSniffBytes);
  const std::size_t n = bytes.size();
  if (at(bytes, 0, "\xFF\xD8\xFF"sv)) return "image/jpeg";
  if (at(bytes, 0, "\x89PNG\r\n\x1A\n"sv)) return "image/png";
  if (at(bytes, 0, "GIF87a"sv) || at(bytes, 0, "GIF89a"sv)) return "image/gif";
  if (n >= 15 && at(bytes, 0, "BM"sv)) return "image/bmp";
  if (at(bytes, 0, "RIFF"sv) && at(bytes, 8, "WEBP"sv)) return "image/webp";
  if (at(bytes, 0, "\x1A\x45\xDF\xA3"sv)) {
    const auto doc_type = ebml_doc_type(bytes);
    return !doc_type || *doc_type == "webm" ? "video/webm" : kMatroskaType;
  }
  if (at(bytes, 0, "OggS"sv)) return "video/ogg";
  // The brand needs all 12 bytes: with 11, substr would give three characters and the answer would
  // fall through to MP4.
  if (n >= 12 && at(bytes, 4, "ftyp"sv)) {
    const std::string_view brand = bytes.substr(8, 4);
    if (brand == "avif" || brand == "avis") return "image/avif";
    if (brand == "qt  ") return "video/quicktime";
    return "video/mp4";
  }
  return std::nullopt;
}

Result<std::string> settle_media_type(std::string_view declared, std::optional<std::string_view> detected,
                                      bool document) {
  if (detected) {
    if (!media_kind_of(*detected)) return core_error("FILE_UNSUPPORTED", kMediaTypeRefusedAtFinish);
    if (document && media_kind_of(*detected) != "image") {
      return core_error("FILE_UNSUPPORTED", kMediaTypeRefusedAtFinish);
    }
    return std::string(*detected);
  }
  if (!document && media_kind_of(declared).has_value()) return std::string(declared);
  return core_error("FILE_UNSUPPORTED", kMediaTypeRefusedAtFinish);
}

}  // namespace hesto
