/*
 * Checks the version parser on accepted and refused texts, then the two comparisons on versions
 * that the parser itself made. A parser fault can therefore also show up in the comparison tests.
 */
#include "updater/semantic_version.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

// "1.-1.0" is refused by its part count: the text is cut at the dash, which leaves "1." with two
// parts instead of three. The twenty nines are refused because they do not fit in 64 bits.
TEST(SemanticVersionTest, ReadsOnlyStrictVersions) {
  struct Case {
    const char* text;
    bool valid;
  } cases[] = {
      {"1.0.19", true},        {"0.0.0", true},          {"1.0.20-beta", true},  {"1.0.0-rc.1+build.5", true},
      {"1.0.0+20261214", true}, {"1.0", false},          {"1.0.0.0", false},     {"v1.0.0", false},
      {" 1.0.0", false},       {"01.0.0", false},        {"1.0.0-01", false},    {"1.0.0-", false},
      {"1.0.0+", false},       {"1.0.0-a..b", false},    {"1.0.0-a_b", false},   {"", false},
      {"1.-1.0", false},       {"99999999999999999999.0.0", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(parse_semantic_version(c.text).has_value(), c.valid) << c.text;
  }
}

TEST(SemanticVersionTest, PrecedenceFollowsSemverRules) {
  // Each version ranks strictly above the one before it.
  const char* ascending[] = {"1.0.0-alpha", "1.0.0-alpha.1", "1.0.0-alpha.beta", "1.0.0-beta",  "1.0.0-beta.2",
                             "1.0.0-beta.11", "1.0.0-rc.1",  "1.0.0",            "1.0.2",       "1.0.10",
                             "1.0.19-beta", "1.0.19",        "1.0.20-beta",      "1.1.0",       "2.0.0"};
  // Only neighbours are compared, each pair in both directions, so a new version must be inserted
  // at its exact rank.
  for (std::size_t i = 0; i + 1 < std::size(ascending); ++i) {
    auto lower = parse_semantic_version(ascending[i]);
    auto higher = parse_semantic_version(ascending[i + 1]);
    // This must stop the test, as the next lines dereference both values.
    ASSERT_TRUE(lower && higher) << ascending[i];
    EXPECT_LT(compare_precedence(*lower, *higher), 0) << ascending[i] << " < " << ascending[i + 1];
    EXPECT_GT(compare_precedence(*higher, *lower), 0) << ascending[i + 1] << " > " << ascending[i];
  }
}

TEST(SemanticVersionTest, BuildMetadataDiffersWithoutChangingPrecedence) {
  auto plain = parse_semantic_version("1.0.19");
  auto built = parse_semantic_version("1.0.19+linux");
  auto lower = parse_semantic_version("1.0.18");
  EXPECT_EQ(compare_precedence(*plain, *built), 0);
  EXPECT_TRUE(version_differs(*plain, *built));
  EXPECT_TRUE(version_differs(*plain, *lower));
  EXPECT_FALSE(version_differs(*plain, *parse_semantic_version("1.0.19")));
}

}  // namespace
}  // namespace hesto
