// The release feed: the JSON document at "/downloads/latest.json" on the
// update host, and the choice of this build's package in it.
//
//   {"version": "1.0.20",                      required, a semantic version
//    "notes": "...",                           optional text
//    "pub_date": "2026-12-01T10:00:00Z",       optional, RFC 3339
//    "platforms": {"linux-x86_64-zip": {"url": "https://...", "signature": "<base64>"}}}
//
// A feed that serves one package may give "url" and "signature" at the top
// level instead of "platforms". Other keys are ignored.
//
// Package targets of Linux builds, tried in this order:
// "linux-<arch>-zip" (the zip archive of the program folder), then
// "linux-<arch>", where <arch> is "x86_64" or "aarch64" as the build's
// processor.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "updater/semantic_version.h"
#include "updater/update_error.h"

namespace hesto {

struct ReleasePackage {
  std::string url;
  std::string signature;  // base64 of the minisign signature file
};

struct RemoteRelease {
  std::string version_text;
  SemanticVersion version;
  std::string notes;  // empty when the feed gives none
  std::optional<ReleasePackage> single;  // top-level url and signature
  std::map<std::string, ReleasePackage> platforms;
  bool has_platforms = false;
};

// Reads the feed's JSON text strictly (json/json_reader.h). Fails with an
// English text naming what is wrong, e.g. "the `url` field was not set on the
// updater response".
UpdateResult<RemoteRelease> parse_remote_release(std::string_view json_text);

// This build's platform, "linux-<arch>": the release signs its package with
// the trusted comment "HESTO <version> <platform>".
std::string update_platform();

// This build's targets in the order they are tried.
std::vector<std::string> update_targets();

// The package of the first of `targets` the feed serves (the single package
// when the feed has no "platforms"); fails when none is served.
UpdateResult<ReleasePackage> select_package(const RemoteRelease& release, const std::vector<std::string>& targets);

// True for "YYYY-MM-DDTHH:MM:SS[.fraction](Z|+HH:MM|-HH:MM)" with valid
// field ranges ("t" and "z" accepted in lower case, as RFC 3339 allows).
bool is_rfc3339_date_time(std::string_view text);

}  // namespace hesto
