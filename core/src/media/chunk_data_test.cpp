/*
 * Checks the Base64 decoder against known pairs, malformed texts and size limits, and the SHA-256
 * digest against known values. The malformed texts are chosen to reach both the loop over full
 * groups and the handling of the padded last group.
 */
#include "media/chunk_data.h"

#include <gtest/gtest.h>

#include "media/upload_digest.h"

namespace hesto {
namespace {

TEST(ChunkData, DecodesStandardBase64) {
  EXPECT_EQ(decode_chunk_base64("", 10), "");
  EXPECT_EQ(decode_chunk_base64("Zg==", 10), "f");
  EXPECT_EQ(decode_chunk_base64("Zm8=", 10), "fo");
  EXPECT_EQ(decode_chunk_base64("Zm9v", 10), "foo");
  EXPECT_EQ(decode_chunk_base64("+/+/", 10), std::string("\xFB\xFF\xBF", 3));
  // All byte values, the zero byte included, which the comparison covers because it goes by
  // length. 256 is 85 groups of three and one byte over, so the text also ends in a padded group.
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  // 256 bytes, made with a known encoder.
  const std::string encoded =
      "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0BBQkNERUZHSElKS0xNTk9Q"
      "UVJTVFVWV1hZWltcXV5fYGFiY2RlZmdoaWprbG1ub3BxcnN0dXZ3eHl6e3x9fn+AgYKDhIWGh4iJiouMjY6PkJGSk5SVlpeYmZqbnJ2en6Ch"
      "oqOkpaanqKmqq6ytrq+wsbKztLW2t7i5uru8vb6/wMHCw8TFxsfIycrLzM3Oz9DR0tPU1dbX2Nna29zd3t/g4eLj5OXm5+jp6uvs7e7v8PHy"
      "8/T19vf4+fr7/P3+/w==";
  EXPECT_EQ(decode_chunk_base64(encoded, 256), all);
}

// "Zg==Zg==" has its first padding inside a full group, where the sign is an invalid character.
// "Zh==" and "Zm9=" use valid characters but leave spare bits set.
TEST(ChunkData, RefusesAnythingElse) {
  for (std::string_view bad : {"Zg", "Zg=", "Zh==", "Zm9=", "Zm9v\n", "Zm 9v", "Zm9-", "Zm9_", "====", "Z===",
                               "Zg==Zg==", "=Zg=", "Zm9vZg=\xC3"}) {
    EXPECT_FALSE(decode_chunk_base64(bad, 100).has_value()) << bad;
  }
}

// A character outside the alphabet anywhere in a long text, even far from
// its end, refuses the whole chunk.
TEST(ChunkData, RefusesAStrayCharacterAnywhereInALongText) {
  std::string text;
  for (int i = 0; i < 1000; ++i) text += "Zm9v";
  ASSERT_TRUE(decode_chunk_base64(text, 3000).has_value());
  // The first four positions reach each of the four lookup tables; the others lie in the middle,
  // in the last group but one, and at the very end.
  for (std::size_t at : {std::size_t{0}, std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{1801},
                         text.size() - 5, text.size() - 1}) {
    for (int c = 0; c < 256; ++c) {
      const bool in_alphabet = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                               c == '+' || c == '/';
      // The padding sign is not skipped. As the last character it makes the group "Zm9=", which is
      // refused for its spare bits and not for the character.
      if (in_alphabet) continue;
      std::string bad = text;
      bad[at] = static_cast<char>(c);
      EXPECT_FALSE(decode_chunk_base64(bad, 3000).has_value()) << "byte " << c << " at " << at;
    }
  }
}

TEST(ChunkData, RefusesMoreThanTheLimitBeforeDecoding) {
  EXPECT_EQ(decode_chunk_base64("Zm9v", 3), "foo");
  EXPECT_FALSE(decode_chunk_base64("Zm9v", 2).has_value());
  // Eight characters with two padding signs decode to 6 - 2 = 4 bytes, so 3 is too small and 4 is
  // just enough.
  EXPECT_FALSE(decode_chunk_base64("Zm9vZg==", 3).has_value());
  EXPECT_TRUE(decode_chunk_base64("Zm9vZg==", 4).has_value());
}

TEST(UploadDigest, PiecewiseEqualsWhole) {
  EXPECT_EQ(sha256_hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(sha256_hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  UploadDigest digest;
  digest.update("a");
  // The copy must keep the state after "a" on its own, untouched by the later update of the
  // original.
  const UploadDigest saved = digest;
  digest.update("bc");
  EXPECT_EQ(digest.hex(), sha256_hex("abc"));
  EXPECT_EQ(digest.hex(), sha256_hex("abc"));  // taking the digest does not end the state
  EXPECT_EQ(saved.hex(), sha256_hex("a"));
}

}  // namespace
}  // namespace hesto
