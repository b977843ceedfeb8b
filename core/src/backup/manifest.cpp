/*
 * Turns a Manifest into JSON text and back, and maps a database's user_version to the schema
 * number stored with it. Writing fills a tree that keeps insertion order and dumps it in one go.
 * Reading parses the whole text into a tree, then passes each object's members through
 * read_record_members to a callback that fills the matching field; the entries of the files list
 * take the same path one level down. The first failure ends the reading and becomes the result, so
 * a caller gets a complete Manifest or an error.
 */
#include "backup/manifest.h"

#include <array>
#include <limits>

#include "json/json_reader.h"
#include "base/result.h"

namespace hesto {

// The two numberings part after 1, and no user_version gives 2. The default also takes 0, negative
// and later values, so a database version that needs a number of its own needs a case here.
std::int64_t manifest_schema_version(std::int64_t user_version) {
  switch (user_version) {
    case 1:
      return 1;
    case 2:
      return 3;
    case 3:
      return 4;
    default:
      return 5;
  }
}

// The strict dump throws on a string that is not valid UTF-8, so the texts in the manifest have to
// be valid before this is called.
std::string write_manifest_json(const Manifest& manifest) {
  // ordered_json keeps keys in the order they are first assigned, where plain json would sort
  // them. Moving an assignment below therefore changes the text.
  nlohmann::ordered_json root = nlohmann::ordered_json::object();
  root["format"] = manifest.format;
  root["version"] = manifest.version;
  root["schemaVersion"] = manifest.schema_version;
  root["createdAt"] = manifest.created_at;
  root["properties"] = manifest.properties;
  root["deals"] = manifest.deals;
  root["clients"] = manifest.clients;
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (const ManifestFile& file : manifest.files) {
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    entry["path"] = file.path;
    entry["sha256"] = file.sha256;
    entry["bytes"] = file.bytes;
    if (file.external) entry["external"] = true;
    files.push_back(std::move(entry));
  }
  root["files"] = std::move(files);
  if (!manifest.missing_media.empty()) root["missingMedia"] = manifest.missing_media;
  // Two-space indentation, ": " separators, no final line feed; texts here
  // are ASCII or valid UTF-8, written as they are.
  return root.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::strict);
}

namespace {

JsonResult<std::uint64_t> read_uint64(const JsonValue& value) {
  // Tested first because is_number_integer is also true of unsigned values: one above the int64
  // maximum would turn negative when read as signed and be refused.
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (value.is_number_integer() && value.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(value.get<std::int64_t>());
  return invalid_type(value, "u64");
}

JsonResult<std::uint32_t> read_uint32(const JsonValue& value) {
  HESTO_TRY_ASSIGN(std::uint64_t wide, read_uint64(value));
  // Compared before the cast, which would wrap: 4294967295 still passes, while 4294967296 would
  // become 0.
  if (wide > std::numeric_limits<std::uint32_t>::max()) return json_data_error("invalid value: integer out of range for u32");
  return static_cast<std::uint32_t>(wide);
}

JsonResult<ManifestFile> read_manifest_file(const JsonValue& value) {
  ManifestFile file;
  static constexpr std::array<std::string_view, 3> kRequired{"path", "sha256", "bytes"};
  auto read = read_record_members(value, "ManifestFile", kRequired,
                                  [&](std::string_view key, const JsonValue& member) -> JsonResult<void> {
                                    if (key == "path") {
                                      HESTO_TRY_ASSIGN(file.path, read_string(member));
                                    } else if (key == "sha256") {
                                      HESTO_TRY_ASSIGN(file.sha256, read_string(member));
                                    } else if (key == "bytes") {
                                      HESTO_TRY_ASSIGN(file.bytes, read_uint64(member));
                                    } else if (key == "external") {
                                      HESTO_TRY_ASSIGN(file.external, read_bool(member));
                                    }
                                    // A key that matches no branch ends here as success.
                                    return {};
                                  });
  // HESTO_TRY_ASSIGN inside the callback leaves only the callback, so its error has to be passed
  // on here; otherwise a half-filled file would be returned.
  if (!read.ok()) return std::move(read).error();
  return file;
}

}  // namespace

JsonResult<Manifest> parse_manifest(std::string_view text) {
  HESTO_TRY_ASSIGN(JsonValue root, parse_json(text));
  Manifest manifest;
  // A key is required even where the struct has a default, so a text without version is refused
  // and does not pass as version 1.
  static constexpr std::array<std::string_view, 8> kRequired{"format",     "version", "schemaVersion", "createdAt",
                                                             "properties", "deals",   "clients",       "files"};
  auto read = read_record_members(
      root, "Manifest", kRequired, [&](std::string_view key, const JsonValue& member) -> JsonResult<void> {
        if (key == "format") {
          HESTO_TRY_ASSIGN(manifest.format, read_string(member));
        } else if (key == "version") {
          HESTO_TRY_ASSIGN(manifest.version, read_uint32(member));
        } else if (key == "schemaVersion") {
          HESTO_TRY_ASSIGN(manifest.schema_version, read_int64(member));
        } else if (key == "createdAt") {
          HESTO_TRY_ASSIGN(manifest.created_at, read_string(member));
        } else if (key == "properties") {
          HESTO_TRY_ASSIGN(manifest.properties, read_int64(member));
        } else if (key == "deals") {
          HESTO_TRY_ASSIGN(manifest.deals, read_int64(member));
        } else if (key == "clients") {
          HESTO_TRY_ASSIGN(manifest.clients, read_int64(member));
        } else if (key == "files") {
          // The loop below would also run over other kinds of value: null would read as an empty
          // list, and an object would have its values visited.
          if (!member.is_array()) return invalid_type(member, "a sequence");
          manifest.files.clear();
          manifest.files.reserve(member.size());
          for (const JsonValue& item : member) {
            // Entries keep the order of the text, and one bad entry fails the whole manifest.
            HESTO_TRY_ASSIGN(ManifestFile file, read_manifest_file(item));
            manifest.files.push_back(std::move(file));
          }
        } else if (key == "missingMedia") {
          HESTO_TRY_ASSIGN(manifest.missing_media, read_string_list(member));
        }
        return {};
      });
  if (!read.ok()) return std::move(read).error();
  return manifest;
}

}  // namespace hesto
