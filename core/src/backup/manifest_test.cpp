/*
 * Pins the manifest's exact text, its round trip, the schema number table and the forms the reader
 * accepts or refuses. The writing tests share sample_manifest, which has both optional parts, an
 * external file and a missing photo. The reading tests use hand-written texts, mostly from
 * minimal, because they need forms the writer does not produce.
 */
#include "backup/manifest.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

Manifest sample_manifest() {
  Manifest m;
  // Set by hand to suit the external file below; the writer copies the version and does not derive
  // it from the files.
  m.version = 2;
  m.schema_version = 5;
  m.created_at = "2026-03-01T10:20:30.456Z";
  m.properties = 3;
  m.deals = 1;
  // Zero is also the default, so the exact text shows that a zero count is written and not left
  // out.
  m.clients = 0;
  m.files.push_back({"hesto.sqlite", std::string(64, 'a'), 4096, false});
  m.files.push_back({"media/0f8fad5b-d9cb-469f-a165-70867728950e", std::string(64, 'b'), 12, true});
  m.missing_media.push_back("7c9e6679-7425-40de-944b-e07fc1f90ae7");
  return m;
}

TEST(ManifestText, IsByteExact) {
  const std::string expected =
      "{\n"
      "  \"format\": \"hesto-backup\",\n"
      "  \"version\": 2,\n"
      "  \"schemaVersion\": 5,\n"
      "  \"createdAt\": \"2026-03-01T10:20:30.456Z\",\n"
      "  \"properties\": 3,\n"
      "  \"deals\": 1,\n"
      "  \"clients\": 0,\n"
      "  \"files\": [\n"
      "    {\n"
      "      \"path\": \"hesto.sqlite\",\n"
      "      \"sha256\": \"" + std::string(64, 'a') + "\",\n"
      "      \"bytes\": 4096\n"
      "    },\n"
      "    {\n"
      "      \"path\": \"media/0f8fad5b-d9cb-469f-a165-70867728950e\",\n"
      "      \"sha256\": \"" + std::string(64, 'b') + "\",\n"
      "      \"bytes\": 12,\n"
      "      \"external\": true\n"
      "    }\n"
      "  ],\n"
      "  \"missingMedia\": [\n"
      "    \"7c9e6679-7425-40de-944b-e07fc1f90ae7\"\n"
      "  ]\n"
      "}";
  EXPECT_EQ(write_manifest_json(sample_manifest()), expected);
}

TEST(ManifestText, LeavesOutEmptyMissingMediaAndFalseExternal) {
  Manifest m = sample_manifest();
  m.missing_media.clear();
  // Drops the second file, the only external one, so the key could now appear only for a false
  // value.
  m.files.resize(1);
  const std::string text = write_manifest_json(m);
  EXPECT_EQ(text.find("missingMedia"), std::string::npos);
  EXPECT_EQ(text.find("external"), std::string::npos);
  EXPECT_NE(text.back(), '\n');
}

// The defaulted comparison covers every field, so a field the writer or the reader forgets fails
// here, provided sample_manifest gives it a value other than its default.
TEST(ManifestText, RoundTrips) {
  const Manifest m = sample_manifest();
  auto read = parse_manifest(write_manifest_json(m));
  ASSERT_TRUE(read.ok()) << read.error().description;
  EXPECT_EQ(read.value(), m);
}

TEST(ManifestSchemaVersion, FollowsTheTable) {
  EXPECT_EQ(manifest_schema_version(1), 1);
  EXPECT_EQ(manifest_schema_version(2), 3);
  EXPECT_EQ(manifest_schema_version(3), 4);
  EXPECT_EQ(manifest_schema_version(4), 5);
  EXPECT_EQ(manifest_schema_version(0), 5);
  EXPECT_EQ(manifest_schema_version(9), 5);
}

// Both arguments are spliced in as they are: extra_top is empty or starts with a comma, and
// file_members is the whole inside of the single file object. An extra_top that names version
// again thus gives that key twice.
std::string minimal(std::string_view extra_top, std::string_view file_members) {
  return "{\"format\":\"hesto-backup\",\"version\":1,\"schemaVersion\":5,\"createdAt\":\"x\","
         "\"properties\":0,\"deals\":0,\"clients\":0" +
         std::string(extra_top) + ",\"files\":[{" + std::string(file_members) + "}]}";
}

TEST(ManifestReading, DefaultsAndUnknownKeys) {
  // Unknown keys stand at both levels, one holding an array. The createdAt and sha256 texts are no
  // real date or sum and still read, since only their type counts.
  auto read = parse_manifest(minimal(",\"comment\":[1,2]", "\"path\":\"hesto.sqlite\",\"sha256\":\"s\",\"bytes\":7,\"x\":1"));
  ASSERT_TRUE(read.ok()) << read.error().description;
  EXPECT_TRUE(read.value().missing_media.empty());
  EXPECT_FALSE(read.value().files.at(0).external);
  EXPECT_EQ(read.value().files.at(0).bytes, 7u);
}

TEST(ManifestReading, RefusesInvalidForms) {
  // The valid base: most cases below add one fault to it or change one of its members, so the
  // refusal can be traced to that spot.
  const std::string good_file = "\"path\":\"hesto.sqlite\",\"sha256\":\"s\",\"bytes\":7";
  const std::string cases[] = {
      minimal(",\"version\":1", good_file),                            // a key twice
      minimal("", "\"path\":\"hesto.sqlite\",\"sha256\":\"s\",\"bytes\":-1"),  // negative bytes
      minimal("", "\"path\":\"hesto.sqlite\",\"sha256\":\"s\",\"bytes\":1.5"), // fractional bytes
      minimal("", "\"path\":\"hesto.sqlite\",\"sha256\":\"s\",\"bytes\":\"7\""),
      minimal("", "\"path\":\"hesto.sqlite\",\"bytes\":7"),            // no sha256
      minimal("", good_file + ",\"external\":1"),
      minimal(",\"missingMedia\":null", good_file),
      "{\"format\":\"hesto-backup\",\"version\":4294967296,\"schemaVersion\":5,\"createdAt\":\"x\","
      "\"properties\":0,\"deals\":0,\"clients\":0,\"files\":[]}",     // version beyond 32 bits
      "{\"format\":\"hesto-backup\",\"version\":1,\"schemaVersion\":5,\"createdAt\":\"x\","
      "\"properties\":0,\"deals\":0,\"files\":[]}",                   // no clients
      minimal("", good_file) + " x",                                   // trailing text
      "[]",
  };
  for (const std::string& text : cases) {
    // The text is printed on failure because the loop alone would not tell which case was
    // accepted.
    EXPECT_FALSE(parse_manifest(text).ok()) << text;
  }
  // The counterpart of the trailing text case: the same base followed by a space and a line feed
  // is accepted, which also shows that the base itself is valid.
  EXPECT_TRUE(parse_manifest(minimal("", good_file) + " \n").ok());
}

}  // namespace
}  // namespace hesto
