/*
 * Tests the base64 functions and the parsing and checking of minisign files, using keys and
 * signatures that MinisignTestKey makes. check() chains the signature parser and
 * verify_minisign(), so a refusal by either comes back as one status. The refusal tests mostly
 * alter one part of a good file or swap the data, and compare the error's wording as well as the
 * failure.
 */
#include "updater/minisign.h"

#include <gtest/gtest.h>

#include "testing/minisign_signer.h"

namespace hesto {
namespace {

using testing::MinisignTestKey;

MinisignPublicKey public_key_of(const MinisignTestKey& key) {
  auto parsed = parse_minisign_public_key(key.public_key_file());
  EXPECT_TRUE(parsed.ok());
  return parsed.value();
}

UpdateStatus check(const MinisignTestKey& key, std::string_view signature_file, std::string_view data) {
  auto signature = parse_minisign_signature(signature_file);
  if (!signature.ok()) return std::move(signature).error();
  return verify_minisign(public_key_of(key), signature.value(), data);
}

// Replaces the first occurrence of `from` in `text` by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  // A pattern that is not found is named in the test's output before replace() throws on the bad
  // position.
  std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}

TEST(Base64Test, DecodesStrictlyAndRoundTrips) {
  // One, two and three bytes encode with two, one and no '=', and four bytes start a second group.
  for (std::string_view bytes : {"", "a", "ab", "abc", "abcd", "\x00\xff\x10"}) {
    auto decoded = decode_base64(encode_base64(bytes));
    ASSERT_TRUE(decoded.ok());
    EXPECT_EQ(decoded.value(), bytes);
  }
  // "YQ" fails on its length, "Y=Q=" on an '=' among the data, and "!!!!" on characters outside
  // the alphabet.
  for (const char* bad : {"YQ", "Y===", "Y=Q=", "YQ=*", "YWJj\nZA==x", "!!!!"}) {
    EXPECT_FALSE(decode_base64(bad).ok()) << bad;
  }
  EXPECT_EQ(decode_base64("  YWI=\n").value(), "ab");
}

TEST(MinisignTest, AcceptsPrehashedAndLegacySignaturesOfTheSignedData) {
  MinisignTestKey key;
  const std::string data = "the package bytes";
  EXPECT_TRUE(check(key, key.sign(data), data).ok());
  EXPECT_TRUE(check(key, key.sign(data, "timestamp:1", /*prehashed=*/false), data).ok());

  // The same signature read piece by piece.
  auto signature = parse_minisign_signature(key.sign(data));
  auto verifier = MinisignVerifier::begin(public_key_of(key), signature.value());
  ASSERT_TRUE(verifier.ok());
  // The two pieces join to exactly `data`, with the cut inside the message.
  verifier->update("the package");
  verifier->update(" bytes");
  EXPECT_TRUE(verifier->finish().ok());
}

TEST(MinisignTest, RefusesEveryAlteredPart) {
  MinisignTestKey key;
  MinisignTestKey other;
  const std::string data = "the package bytes";
  const std::string good = key.sign(data, "timestamp:1\tfile:hesto.zip");
  struct Case {
    const char* name;
    std::string signature_file;
    std::string data;
    // Text the error must contain, so that a case cannot pass by being refused for another reason.
    const char* error_part;
  } cases[] = {
      {"other data", good, "the package bytez", "signature does not match"},
      {"legacy signature of other data", key.sign("x", "c", false), data, "signature does not match"},
      {"signed by another key with its id", other.sign(data), data, "key id"},
      {"another key id", key.sign_with_key_id(data, other.key_id()), data, "key id"},
      {"trusted comment changed", replaced(good, "timestamp:1", "timestamp:2"), data, "trusted comment"},
      {"untrusted comment missing", replaced(good, "untrusted comment: ", "comment: "), data, "invalid signature"},
      {"trusted comment line missing", replaced(good, "trusted comment: ", "trusted: "), data, "invalid signature"},
      {"signature line not base64", replaced(good, "\n", "\n*"), data, "invalid signature"},
  };
  for (const Case& c : cases) {
    UpdateStatus result = check(key, c.signature_file, c.data);
    ASSERT_FALSE(result.ok()) << c.name;
    EXPECT_NE(result.error().text.find(c.error_part), std::string::npos) << c.name << ": " << result.error().text;
  }
}

TEST(MinisignTest, PublicKeyFileMustHoldOneEd25519Key) {
  MinisignTestKey key;
  const std::string good = key.public_key_file();
  EXPECT_TRUE(parse_minisign_public_key(good).ok());
  EXPECT_TRUE(parse_minisign_public_key(replaced(good, "\n", "\r\n")).ok());
  // The last key line decodes to the right 42 bytes, so its letters "Ex" in place of "Ed" are what
  // gets it refused.
  for (const std::string& bad : {replaced(good, "untrusted", "trusted"), good.substr(0, good.size() - 5),
                                 good + "extra line\n", std::string("untrusted comment: x\n") + encode_base64("Ex0123456789012345678901234567890123456789") + "\n"}) {
    EXPECT_FALSE(parse_minisign_public_key(bad).ok()) << bad;
  }
}

}  // namespace
}  // namespace hesto
