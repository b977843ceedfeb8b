#include "media/media_type.h"

#include <array>

namespace hesto {

namespace {

struct KindOf {
  std::string_view mime;
  std::string_view kind;
};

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

bool at(std::string_view bytes, std::size_t offset, std::string_view expected) {
  return bytes.size() >= offset + expected.size() && bytes.substr(offset, expected.size()) == expected;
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
  if (at(bytes, 0, "\x1A\x45\xDF\xA3"sv)) return "video/webm";
  if (at(bytes, 0, "OggS"sv)) return "video/ogg";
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
    if (document && media_kind_of(*detected) != "image") {
      return core_error("FILE_UNSUPPORTED", kMediaTypeRefusedAtFinish);
    }
    return std::string(*detected);
  }
  if (!document && media_kind_of(declared).has_value()) return std::string(declared);
  return core_error("FILE_UNSUPPORTED", kMediaTypeRefusedAtFinish);
}

}  // namespace hesto
