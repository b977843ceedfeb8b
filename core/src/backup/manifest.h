// The manifest of a backup file ("manifest.json"): what it lists, its exact
// text, and its reading.
//
// The text is UTF-8 JSON of one object, indented by two spaces per level, one
// key per line, ": " between key and value, no line feed after the closing
// brace; keys in the order of the fields below. Reading is strict about form
// (a key given twice, a missing required key or a value of the wrong type
// makes the manifest invalid) and judges no values: whether a format,
// version, path, sum or size is acceptable is the restore's decision
// (backup/restore_rules.h).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_error.h"

namespace hesto {

inline constexpr std::string_view kManifestFormat = "hesto-backup";
inline constexpr std::string_view kDatabaseEntryName = "hesto.sqlite";
inline constexpr std::string_view kManifestEntryName = "manifest.json";
inline constexpr std::string_view kMediaEntryPrefix = "media/";
// The largest manifest text read (16 MiB).
inline constexpr std::uint64_t kManifestMaxBytes = 16777216;

struct ManifestFile {
  std::string path;    // "hesto.sqlite" or "media/<media id>"
  std::string sha256;  // 64 lower-case hexadecimal digits when written here
  std::uint64_t bytes = 0;
  // The file is in the photo store beside the backup, not in the archive.
  bool external = false;

  bool operator==(const ManifestFile&) const = default;
};

struct Manifest {
  std::string format{kManifestFormat};
  std::uint32_t version = 1;        // 2 when a file is external
  std::int64_t schema_version = 0;  // by manifest_schema_version
  std::string created_at;           // rfc3339_millis
  std::int64_t properties = 0;
  std::int64_t deals = 0;
  std::int64_t clients = 0;
  std::vector<ManifestFile> files;  // the database first
  std::vector<std::string> missing_media;

  bool operator==(const Manifest&) const = default;
};

// The manifest's schemaVersion of a database copy at `user_version`:
// 1 -> 1, 2 -> 3, 3 -> 4, anything else (the current 4 included) -> 5.
std::int64_t manifest_schema_version(std::int64_t user_version);

// The manifest text (form above). `missingMedia` is written only when not
// empty; `external` only when true.
std::string write_manifest_json(const Manifest& manifest);

// Decodes a manifest text: exactly one JSON value, only whitespace after it.
// A missing `missingMedia` is an empty list, a missing `external` false;
// unknown keys are ignored. Any failure is a Data/Syntax/Eof JsonError.
JsonResult<Manifest> parse_manifest(std::string_view text);

}  // namespace hesto
