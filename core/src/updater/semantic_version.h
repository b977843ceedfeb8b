// Semantic versions (semver.org 2.0.0): MAJOR.MINOR.PATCH, an optional
// pre-release part after "-" and optional build metadata after "+".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hesto {

struct SemanticVersion {
  std::uint64_t major = 0;
  std::uint64_t minor = 0;
  std::uint64_t patch = 0;
  std::vector<std::string> pre_release;  // dot-separated identifiers, empty when none
  std::vector<std::string> build;        // build metadata identifiers, empty when none
};

// Reads a version text strictly: numbers without leading zeros, identifiers
// of [0-9A-Za-z-], numeric pre-release identifiers without leading zeros.
// Anything else (a "v" prefix, spaces, missing parts) answers nullopt.
std::optional<SemanticVersion> parse_semantic_version(std::string_view text);

// Precedence order: major, minor and patch as numbers, then the pre-release
// part (a version without one ranks above a version with one; identifiers
// compared left to right, numeric ones as numbers and below alphanumeric
// ones, a longer list ranking above its prefix). Build metadata is ignored.
// Negative, zero or positive like strcmp.
int compare_precedence(const SemanticVersion& a, const SemanticVersion& b);

// True when the two differ in any part, build metadata included.
bool version_differs(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace hesto
