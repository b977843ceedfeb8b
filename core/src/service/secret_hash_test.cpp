/*
 * Checks hash_secret, is_phc_text and verify_phc_text against real Argon2 output. Fresh texts must
 * have the fixed shape and match only their own secret. Texts made directly with the library under
 * other settings must still verify. A table of well-formed and malformed texts then fixes the
 * grammar, and each malformed one must also match no secret.
 */
#include "service/secret_hash.h"

#include <argon2.h>
#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace hesto {
namespace {

TEST(SecretHashTest, WritesArgon2idPhcTextWithTheFixedParameters) {
  Result<std::string> phc = hash_secret("4759");
  ASSERT_TRUE(phc.ok());
  // 16-byte salt = 22 base64 characters, 32-byte hash = 43, both unpadded.
  EXPECT_TRUE(std::regex_match(
      *phc, std::regex(R"(\$argon2id\$v=19\$m=19456,t=2,p=1\$[A-Za-z0-9+/]{22}\$[A-Za-z0-9+/]{43})")))
      << *phc;
  EXPECT_TRUE(verify_phc_text(*phc, "4759"));
  EXPECT_FALSE(verify_phc_text(*phc, "4758"));
  // An empty secret and one with a trailing space are compared as given; verification does no
  // trimming.
  EXPECT_FALSE(verify_phc_text(*phc, ""));
  EXPECT_FALSE(verify_phc_text(*phc, "4759 "));
  // A fresh salt each time: the same secret never gives the same text.
  Result<std::string> again = hash_secret("4759");
  ASSERT_TRUE(again.ok());
  EXPECT_NE(*phc, *again);
}

TEST(SecretHashTest, HashesTheUtf8BytesOfArabicSecrets) {
  const std::string code = "رمزالمكتب";
  Result<std::string> phc = hash_secret(code);
  ASSERT_TRUE(phc.ok());
  EXPECT_TRUE(verify_phc_text(*phc, code));
  // One letter more than the stored secret, so a comparison that stopped at the old length would
  // be caught.
  EXPECT_FALSE(verify_phc_text(*phc, "رمزالمكتبا"));
}

TEST(SecretHashTest, VerifiesOlderTextsByTheirOwnAlgorithmAndParameters) {
  // Covers the two other algorithms and the older version 1.0 of Argon2id, none of which
  // hash_secret writes.
  struct Case {
    argon2_type type;
    std::uint32_t version;
  } cases[] = {{Argon2_i, ARGON2_VERSION_13}, {Argon2_d, ARGON2_VERSION_13},
               {Argon2_id, ARGON2_VERSION_10}};
  // The array holds 17 bytes with its terminator; the call below passes 16, so the NUL is not part
  // of the salt.
  const unsigned char salt[] = "saltsaltsaltsalt";
  for (const Case& c : cases) {
    char encoded[256];
    uint8_t out[24];
    // One pass, 64 KiB, one lane and a 24-byte hash all differ from the fixed parameters, so
    // verification has to read them from the text.
    ASSERT_EQ(argon2_hash(1, 64, 1, "old-code", 8, salt, 16, out, sizeof out, encoded,
                          sizeof encoded, c.type, c.version),
              ARGON2_OK);
    EXPECT_TRUE(verify_phc_text(encoded, "old-code")) << encoded;
    EXPECT_FALSE(verify_phc_text(encoded, "new-code")) << encoded;
  }
}

TEST(SecretHashTest, TextsThatAreNoPhcTextMatchNothing) {
  // Used for its form only; no secret is checked against it.
  const std::string good = "$argon2id$v=19$m=64,t=1,p=1$c2FsdHNhbHRzYWx0c2FsdA$"
                           "3Xiv2v8Q3Pn0YjVp4WjwZ8S0hbBRJSAm0MRD6vTx0hI";
  const struct {
    std::string text;
    bool phc;
  } cases[] = {
      {good, true},
      {"$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA", true},
      {"$pbkdf2$i=1000$c2FsdA$aGFzaA", true},
      {"$argon2id", true},
      {"", false},
      {"4759", false},
      {"argon2id$v=19$m=64,t=1,p=1$c2FsdA$aGFzaA", false},
      {"$Argon2id$v=19$m=64,t=1,p=1$c2FsdA$aGFzaA", false},
      {"$argon2id$v=x$m=64,t=1,p=1$c2FsdA$aGFzaA", false},
      {"$argon2id$v=19$m=,t=1$c2FsdA$aGFzaA", false},
      {"$argon2id$v=19$m=64,t=1,p=1$c2FsdA$aGFzaA=", false},
      {"$argon2id$v=19$m=64,t=1,p=1$c2FsdA$aGFzaA$extra", false},
      {"$argon2id$v=19$m=64,t=1,p=1$c2FsdA$", false},
  };
  for (const auto& c : cases) {
    // The true rows include "$argon2id" alone and an unknown algorithm, since the form does not
    // depend on either.
    EXPECT_EQ(is_phc_text(c.text), c.phc) << c.text;
    if (!c.phc) {
      EXPECT_FALSE(verify_phc_text(c.text, "4759")) << c.text;
    }
  }
  // Well-formed, but not an Argon2 text.
  EXPECT_FALSE(verify_phc_text("$pbkdf2$i=1000$c2FsdA$aGFzaA", "4759"));
}

}  // namespace
}  // namespace hesto
