/*
 * Turns the text of the update feed into a RemoteRelease and picks one package from it.
 * parse_remote_release checks the version first, then the notes, the date and the packages, and
 * stops at the first fault, so a caller gets either a fully checked release or one error text.
 * select_package then works on that result and relies on has_platforms and single having been set
 * together by the parser. The remaining functions give the names of this build's targets and check
 * the form of a date.
 */
#include "updater/release_feed.h"

#include <fmt/format.h>

#include "json/json_reader.h"

namespace hesto {

namespace {

// Checks for two digits at `at` and a value from low to high, both included. A text too short for
// both digits gives false, so callers need no length check of their own.
bool two_digits(std::string_view s, std::size_t at, int low, int high) {
  if (at + 2 > s.size() || s[at] < '0' || s[at] > '9' || s[at + 1] < '0' || s[at + 1] > '9') return false;
  int value = (s[at] - '0') * 10 + (s[at + 1] - '0');
  return value >= low && value <= high;
}

// The month must be 1 to 12, as it indexes the table. February has 29 days in 2024 and 2000, but
// 28 in 1900, which divides by 100 and not by 400.
int days_in_month(int year, int month) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  return month == 2 && leap ? 29 : kDays[month - 1];
}

// A missing key and a null both give an empty string with `present` false, which lets the caller
// decide whether the field is required. An empty string in the feed counts as present. A value of
// another type is an error even for an optional field.
UpdateResult<std::string> string_member(const JsonValue& object, std::string_view key, bool& present) {
  const JsonValue* value = find_member(object, key);
  present = value != nullptr && !value->is_null();
  if (!present) return std::string();
  auto text = read_string(*value);
  if (!text.ok()) return update_error(fmt::format("the `{}` field of the updater response: {}", key,
                                                  text.error().description));
  return std::move(text).value();
}

// `where` is put straight after the message, so it must bring its own leading space or be empty.
UpdateResult<ReleasePackage> read_package(const JsonValue& object, std::string_view where) {
  ReleasePackage package;
  bool present = false;
  auto url = string_member(object, "url", present);
  if (!url.ok()) return std::move(url).error();
  if (!present) return update_error(fmt::format("the `url` field was not set on the updater response{}", where));
  auto signature = string_member(object, "signature", present);
  if (!signature.ok()) return std::move(signature).error();
  // `present` is shared by both reads and now speaks of the signature, so each read must be
  // checked before the next one overwrites it.
  if (!present) {
    return update_error(fmt::format("the `signature` field was not set on the updater response{}", where));
  }
  package.url = std::move(url).value();
  package.signature = std::move(signature).value();
  return package;
}

}  // namespace

bool is_rfc3339_date_time(std::string_view s) {
  // 0123456789012345678
  // YYYY-MM-DDTHH:MM:SS
  if (s.size() < 20) return false;
  for (std::size_t i : {0, 1, 2, 3}) {
    if (s[i] < '0' || s[i] > '9') return false;
  }
  int year = (s[0] - '0') * 1000 + (s[1] - '0') * 100 + (s[2] - '0') * 10 + (s[3] - '0');
  if (s[4] != '-' || !two_digits(s, 5, 1, 12) || s[7] != '-') return false;
  int month = (s[5] - '0') * 10 + (s[6] - '0');
  // The day is checked last because its upper limit depends on the year and month: 2026-02-30
  // fails here, as that month has 28 days.
  if (!two_digits(s, 8, 1, days_in_month(year, month))) return false;
  if (s[10] != 'T' && s[10] != 't') return false;
  // Seconds go up to 60 to admit a leap second. It is accepted at any hour and minute.
  if (!two_digits(s, 11, 0, 23) || s[13] != ':' || !two_digits(s, 14, 0, 59) || s[16] != ':' ||
      !two_digits(s, 17, 0, 60)) {
    return false;
  }
  std::size_t at = 19;
  if (s[at] == '.') {
    std::size_t start = ++at;
    while (at < s.size() && s[at] >= '0' && s[at] <= '9') ++at;
    // A point needs at least one digit after it, so "10:00:00.Z" is refused.
    if (at == start) return false;
  }
  std::string_view zone = s.substr(at);
  if (zone == "Z" || zone == "z") return true;
  // The offset must be exactly six characters, such as "+03:00"; "+0300" has five and fails. An
  // empty rest, as after "10:00:00.5", fails here too.
  return zone.size() == 6 && (zone[0] == '+' || zone[0] == '-') && two_digits(zone, 1, 0, 23) && zone[3] == ':' &&
         two_digits(zone, 4, 0, 59);
}

UpdateResult<RemoteRelease> parse_remote_release(std::string_view json_text) {
  auto parsed = parse_json(json_text);
  if (!parsed.ok()) return update_error(fmt::format("the updater response is not JSON: {}", parsed.error().description));
  const JsonValue& document = parsed.value();
  if (!document.is_object()) return update_error("the updater response is not a JSON object");

  RemoteRelease release;
  bool present = false;
  auto version = string_member(document, "version", present);
  if (!version.ok()) return std::move(version).error();
  if (!present) return update_error("the `version` field was not set on the updater response");
  // The text is kept beside the parsed version, so the feed's own spelling stays at hand.
  release.version_text = std::move(version).value();
  auto semantic = parse_semantic_version(release.version_text);
  if (!semantic) {
    return update_error(fmt::format("the version `{}` of the updater response is not a semantic version",
                                    release.version_text));
  }
  release.version = std::move(*semantic);

  auto notes = string_member(document, "notes", present);
  if (!notes.ok()) return std::move(notes).error();
  release.notes = std::move(notes).value();

  auto pub_date = string_member(document, "pub_date", present);
  if (!pub_date.ok()) return std::move(pub_date).error();
  // The date is checked for its form but not stored in the release. A malformed one refuses the
  // whole feed, although the field is optional.
  if (present && !is_rfc3339_date_time(pub_date.value())) {
    return update_error(fmt::format("the `pub_date` `{}` of the updater response is not an RFC 3339 date and time",
                                    pub_date.value()));
  }

  const JsonValue* platforms = find_member(document, "platforms");
  // A null counts as no platforms, and the top-level package is then required. An empty object
  // counts as platforms, so the feed parses, but select_package finds nothing in it.
  if (platforms != nullptr && !platforms->is_null()) {
    if (!platforms->is_object()) return update_error("the `platforms` field of the updater response is not an object");
    release.has_platforms = true;
    // Every entry is checked, not just this build's, so one platform without a signature makes the
    // whole feed fail.
    for (const auto& [target, entry] : object_members(*platforms)) {
      if (!entry.is_object()) {
        return update_error(fmt::format("the platform `{}` of the updater response is not an object", target));
      }
      auto package = read_package(entry, fmt::format(" for the platform `{}`", target));
      if (!package.ok()) return std::move(package).error();
      release.platforms.emplace(target, std::move(package).value());
    }
  } else {
    auto package = read_package(document, "");
    if (!package.ok()) return std::move(package).error();
    release.single = std::move(package).value();
  }
  return release;
}

// The processor is settled when the program is compiled, not looked up at run time.
std::string update_platform() {
#if defined(__aarch64__)
  return "linux-aarch64";
#else
  return "linux-x86_64";
#endif
}

std::vector<std::string> update_targets() { return {update_platform() + "-zip", update_platform()}; }

UpdateResult<ReleasePackage> select_package(const RemoteRelease& release, const std::vector<std::string>& targets) {
  // The targets are not consulted here. The dereference needs a release from parse_remote_release,
  // which fills `single` whenever has_platforms stays false.
  if (!release.has_platforms) return *release.single;
  // The order of `targets` decides, not the order in the feed or the map.
  for (const std::string& target : targets) {
    auto found = release.platforms.find(target);
    if (found != release.platforms.end()) return found->second;
  }
  std::string names;
  // Builds a list such as `linux-x86_64-zip`, `linux-x86_64` for the error; the comma is left out
  // before the first name.
  for (const std::string& target : targets) names += (names.empty() ? "`" : ", `") + target + "`";
  return update_error(fmt::format("none of the targets {} was found on the response `platforms` object", names));
}

}  // namespace hesto
