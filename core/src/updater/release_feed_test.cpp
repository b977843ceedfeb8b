/*
 * Feeds literal JSON texts to the parser and the package choice, with no network or files
 * involved. Accepted feeds are followed through to the chosen package, and refused ones are
 * matched by a part of their error text, so rewording an error in the parser can break these
 * tests. The date check is also tested directly.
 */
#include "updater/release_feed.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

TEST(ReleaseFeedTest, ReadsPlatformsAndPicksTheFirstTargetServed) {
  // The plain target stands before the zip one in the feed and also sorts before it in the map.
  // Getting a.zip below therefore shows that the order of the targets decides.
  auto release = parse_remote_release(R"({
    "version": "1.0.20", "notes": "إصلاحات", "pub_date": "2026-12-01T10:00:00.5+03:00",
    "platforms": {
      "linux-x86_64": {"url": "https://h/b.zip", "signature": "B"},
      "linux-x86_64-zip": {"url": "https://h/a.zip", "signature": "A"},
      "darwin-x86_64-app": {"url": "https://h/c.tar.gz", "signature": "C"}},
    "extra": 1})");
  ASSERT_TRUE(release.ok()) << release.error().text;
  EXPECT_EQ(release->version_text, "1.0.20");
  EXPECT_EQ(release->notes, "إصلاحات");

  auto first = select_package(release.value(), {"linux-x86_64-zip", "linux-x86_64"});
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first->url, "https://h/a.zip");
  // The first target is not served, so the choice falls through to the second.
  auto second = select_package(release.value(), {"linux-aarch64-zip", "linux-x86_64"});
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second->signature, "B");
  EXPECT_FALSE(select_package(release.value(), {"linux-aarch64-zip", "linux-aarch64"}).ok());
}

TEST(ReleaseFeedTest, SinglePackageFeedAndMissingNotes) {
  auto release = parse_remote_release(R"({"version": "1.0.20", "url": "https://h/a.zip", "signature": "A"})");
  ASSERT_TRUE(release.ok());
  EXPECT_EQ(release->notes, "");
  // A single package is returned whatever the targets are, so this holds on builds for either
  // processor.
  auto package = select_package(release.value(), update_targets());
  ASSERT_TRUE(package.ok());
  EXPECT_EQ(package->url, "https://h/a.zip");
}

// Apart from the two that are not JSON objects, the feeds are small variations on a valid one, so
// the expected text shows which check refused them.
TEST(ReleaseFeedTest, RefusesFeedsNotInTheAgreedForm) {
  struct Case {
    const char* json;
    const char* error;
  } cases[] = {
      {R"({"version": "1.0.20", "signature": "A"})", "the `url` field was not set on the updater response"},
      {R"({"version": "1.0.20", "url": "https://h/a"})", "the `signature` field was not set on the updater response"},
      {R"({"url": "https://h/a", "signature": "A"})", "the `version` field was not set on the updater response"},
      {R"({"version": "1.0", "url": "u", "signature": "s"})", "is not a semantic version"},
      {R"({"version": "1.0.20", "pub_date": "2026-12-01 10:00", "url": "u", "signature": "s"})", "RFC 3339"},
      {R"({"version": "1.0.20", "pub_date": "2026-02-30T10:00:00Z", "url": "u", "signature": "s"})", "RFC 3339"},
      {R"({"version": "1.0.20", "platforms": {"linux-x86_64-zip": {"url": "u"}}})", "`signature` field was not set"},
      {R"({"version": "1.0.20", "platforms": []})", "`platforms` field"},
      {R"({"version": 1, "url": "u", "signature": "s"})", "`version` field"},
      {R"({"version": "1.0.20", "version": "1.0.21", "url": "u", "signature": "s"})", "duplicate field"},
      {R"({"version": "1.0.20")", "not JSON"},
      {R"(["1.0.20"])", "not a JSON object"},
  };
  for (const Case& c : cases) {
    auto release = parse_remote_release(c.json);
    // An accepted feed ends the test at once, since the next line reads an error that would not
    // exist.
    ASSERT_FALSE(release.ok()) << c.json;
    EXPECT_NE(release.error().text.find(c.error), std::string::npos) << c.json << ": " << release.error().text;
  }
}

TEST(ReleaseFeedTest, Rfc3339DateTimes) {
  // The second date joins three edge cases: 29 February in a leap year, second 60, and the
  // lower-case letters.
  for (const char* good : {"2026-12-01T10:00:00Z", "2024-02-29t23:59:60z", "2026-12-01T10:00:00.123456-05:30"}) {
    EXPECT_TRUE(is_rfc3339_date_time(good)) << good;
  }
  // The second text has 19 characters and no zone, so it already fails on length. The third is 29
  // February in 2025, which is no leap year.
  for (const char* bad : {"2026-12-01", "2026-12-01T10:00:00", "2025-02-29T10:00:00Z", "2026-13-01T10:00:00Z",
                          "2026-12-01T24:00:00Z", "2026-12-01T10:00:00.Z", "2026-12-01T10:00:00+0300"}) {
    EXPECT_FALSE(is_rfc3339_date_time(bad)) << bad;
  }
}

}  // namespace
}  // namespace hesto
