/*
 * Checks the type decision in its three stages: the table of accepted types, detection from
 * leading bytes, and the choice between detected and declared type. The detection tests build
 * short byte strings, through padded for plain signatures and ebml_header for Matroska and WebM,
 * and compare the answer with the expected type. The settling tests pass the detected type in
 * directly, so they do not depend on detection.
 */
#include "media/media_type.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

using namespace std::string_literals;
using namespace std::string_view_literals;

// Zero-fills `head` up to `size` but never cuts it, so a size equal to the head's length tests the
// bare signature.
std::string padded(std::string_view head, std::size_t size = 32) {
  std::string bytes(head);
  bytes.resize(std::max(size, head.size()), '\0');
  return bytes;
}

TEST(MediaKindOf, ExactCaseSensitiveTable) {
  EXPECT_EQ(media_kind_of("image/jpeg"), "image");
  EXPECT_EQ(media_kind_of("image/bmp"), "image");
  EXPECT_EQ(media_kind_of("video/quicktime"), "video");
  // Near misses: other case, an alias, types outside the table and a trailing space, which must
  // not be trimmed away.
  for (std::string_view other : {"IMAGE/JPEG", "image/jpg", "image/heic", "video/x-matroska", "", "image/png "}) {
    EXPECT_FALSE(media_kind_of(other).has_value()) << other;
  }
}

TEST(DetectMediaType, TableInOrderWithLengthNeeds) {
  struct Case {
    std::string bytes;
    std::optional<std::string_view> type;
  };
  // Several signatures appear at their shortest accepted length and again one byte short. Literals
  // with embedded zeros need the sv suffix, since a plain char pointer would end at the first
  // zero. "ftyp" stands in a literal of its own because its "f" is a hex digit and would extend
  // the escape before it.
  const Case cases[] = {
      {padded("\xFF\xD8\xFF"sv, 3), "image/jpeg"},
      {padded("\xFF\xD8"sv, 2), std::nullopt},
      {padded("\x89PNG\r\n\x1A\n"sv, 8), "image/png"},
      {padded("\x89PNG\r\n\x1A"sv, 7), std::nullopt},
      {padded("GIF87a", 6), "image/gif"},
      {padded("GIF89a", 6), "image/gif"},
      {padded("GIF88a", 6), std::nullopt},
      {padded("BM", 15), "image/bmp"},
      {padded("BM", 14), std::nullopt},
      {padded("RIFF\0\0\0\0WEBP"sv, 12), "image/webp"},
      {padded("RIFF\0\0\0\0WAVE"sv, 12), std::nullopt},
      {padded("\x1A\x45\xDF\xA3"sv, 4), "video/webm"},
      {padded("OggS", 4), "video/ogg"},
      {padded("\0\0\0\x1C" "ftypavif"sv, 12), "image/avif"},
      {padded("\0\0\0\x1C" "ftypavis"sv, 12), "image/avif"},
      {padded("\0\0\0\x14" "ftypqt  "sv, 12), "video/quicktime"},
      {padded("\0\0\0\x18" "ftypisom"sv, 12), "video/mp4"},
      {padded("\0\0\0\x18" "ftypiso"sv, 11), std::nullopt},
      {"", std::nullopt},
      {padded("<html>", 64), std::nullopt},
  };
  // Prints the length on failure, as the bytes themselves may not be readable.
  for (const Case& c : cases) EXPECT_EQ(detect_media_type(c.bytes), c.type) << c.bytes.size();
}

// An EBML header as muxers write it: versions, id and size lengths, then
// the DocType (given with its length byte) and its versions.
std::string ebml_header(std::string_view doc_type_element, std::string_view before = {}) {
  // The fixed elements take 18 bytes and end with the DocType's id, so the caller's text must
  // begin with its size byte, such as 0x84 for four letters.
  const std::string elements = std::string(before) +
                               "\x42\x86\x81\x01\x42\xF7\x81\x01\x42\xF2\x81\x04\x42\xF3\x81\x08\x42\x82"s +
                               std::string(doc_type_element) + "\x42\x87\x81\x04\x42\x85\x81\x02"s;
  // The header size is written as one byte with its marker bit, so the elements must stay below
  // 127 bytes. The longest case here has 85, giving 0xD5.
  return "\x1A\x45\xDF\xA3"s + static_cast<char>(0x80 | elements.size()) + elements + std::string(64, '\0');
}

TEST(DetectMediaType, TellsMatroskaFromWebMByTheDocType) {
  const std::string void_element = "\xEC\xB4"s + std::string(0x34, '\0');  // 54 bytes: the DocType lies past 64
  // In the last case the DocType's text starts at byte 24, so a cut at 30 leaves six of its eight
  // letters and no DocType is found.
  const struct {
    std::string bytes;
    std::string_view type;
  } cases[] = {
      {ebml_header("\x88matroska"), kMatroskaType},
      {ebml_header("\x84webm"), "video/webm"},
      {ebml_header("\x85webm\0"sv), "video/webm"},
      {ebml_header("\x84webm", void_element), "video/webm"},
      {ebml_header("\x88matroska").substr(0, 30), "video/webm"},
  };
  for (const auto& c : cases) EXPECT_EQ(detect_media_type(c.bytes), c.type) << c.bytes.size();
}

TEST(DetectMediaType, LooksAtNoMoreThanSixtyFourBytes) {
  // BMP needs 15 bytes; the rest beyond 64 is never looked at.
  EXPECT_EQ(detect_media_type(padded("BM", 1000)), "image/bmp");
}

TEST(SettleMediaType, DetectedTypeIsStored) {
  EXPECT_EQ(settle_media_type("image/jpeg", "image/png", false).value(), "image/png");
  EXPECT_EQ(settle_media_type("image/jpeg", "video/mp4", false).value(), "video/mp4");
  // The declared type need not be accepted once the content shows one that is.
  EXPECT_EQ(settle_media_type("application/x-whatever", "image/gif", false).value(), "image/gif");
}

TEST(SettleMediaType, ContentOfATypeWithoutAKindIsRefused) {
  for (std::string_view declared : {"video/webm", "video/mp4"}) {
    const auto refused = settle_media_type(declared, kMatroskaType, false);
    // Stops the test here, before error() is read from a result that holds a value.
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "FILE_UNSUPPORTED");
    EXPECT_EQ(refused.error().message, kMediaTypeRefusedAtFinish);
  }
}

TEST(SettleMediaType, UndetectedKeepsAnAcceptedDeclaredTypeOfAPublicItem) {
  EXPECT_EQ(settle_media_type("image/bmp", std::nullopt, false).value(), "image/bmp");
  const auto refused = settle_media_type("text/plain", std::nullopt, false);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "FILE_UNSUPPORTED");
  EXPECT_EQ(refused.error().message, kMediaTypeRefusedAtFinish);
}

TEST(SettleMediaType, DocumentMustShowAnImage) {
  EXPECT_EQ(settle_media_type("image/jpeg", "image/webp", true).value(), "image/webp");
  // The second value is empty: a document whose content shows nothing is refused even though its
  // declared image/png is accepted.
  for (auto detected : {std::optional<std::string_view>("video/mp4"), std::optional<std::string_view>()}) {
    const auto refused = settle_media_type("image/png", detected, true);
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().code, "FILE_UNSUPPORTED");
  }
}

}  // namespace
}  // namespace hesto
