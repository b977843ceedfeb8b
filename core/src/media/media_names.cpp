/*
 * Turns untrusted or stored text into names and paths that can be used: the name kept at upload,
 * the name offered for a copy, the names of saved photos, and the entries of the removal list. The
 * name functions count in code points, not bytes, so a limit never cuts a character in half. No
 * function here keeps state or touches the disk.
 */
#include "media/media_names.h"

#include <algorithm>
#include <set>

#include <fmt/format.h>

#include "text/code_points.h"

namespace hesto {

namespace {

bool is_control(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

std::u32string decode(std::string_view text) {
  std::u32string out;
  for (std::size_t pos = 0; pos < text.size();) out.push_back(text::next_code_point(text, pos));
  return out;
}

std::string encode(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) text::append_utf8(out, c);
  return out;
}

// Looks at the part before the first dot only, with trailing spaces and dots removed and ASCII
// letters raised, so "nul .txt" is tested as "NUL". "COM10.jpg" gives a stem of five characters
// and passes.
bool is_reserved_device_name(std::u32string_view name) {
  std::u32string stem(name.substr(0, name.find(U'.')));
  while (!stem.empty() && (stem.back() == U' ' || stem.back() == U'.')) stem.pop_back();
  for (char32_t& c : stem) {
    if (c >= U'a' && c <= U'z') c = c - U'a' + U'A';
  }
  if (stem == U"CON" || stem == U"PRN" || stem == U"AUX" || stem == U"NUL" || stem == U"CONIN$" ||
      stem == U"CONOUT$")
    return true;
  if (stem.size() == 4 && (stem.starts_with(U"COM") || stem.starts_with(U"LPT"))) {
    const char32_t last = stem[3];
    return (last >= U'0' && last <= U'9') || last == U'\u00B9' || last == U'\u00B2' || last == U'\u00B3';
  }
  return false;
}

}  // namespace

// Dropped controls do not count towards the 200, so they take no room from the characters that are
// kept.
std::string clean_upload_name(std::string_view name) {
  std::string out;
  std::size_t kept = 0;
  for (std::size_t pos = 0; pos < name.size() && kept < 200;) {
    const std::size_t begin = pos;
    const char32_t c = text::next_code_point(name, pos);
    if (is_control(c)) continue;
    // The replacement character is encoded afresh instead of copied, so the input bytes that
    // decoded to it do not reach the stored name.
    if (c == text::kReplacementCharacter) {
      text::append_utf8(out, c);
    } else {
      out.append(name.substr(begin, pos - begin));
    }
    ++kept;
  }
  return out;
}

std::string default_copy_name(std::string_view stored) {
  std::u32string name;
  for (char32_t c : decode(stored)) {
    if ((c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069)) continue;
    static constexpr std::u32string_view kUnsafe = U"/\\:*?\"<>|";
    if (is_control(c) || kUnsafe.find(c) != std::u32string_view::npos) {
      name.push_back(U'_');
    } else {
      name.push_back(c);
    }
  }
  const auto trimmed = [](char32_t c) { return c == U'.' || c == U' '; };
  while (!name.empty() && trimmed(name.back())) name.pop_back();
  std::size_t first = 0;
  while (first < name.size() && trimmed(name[first])) ++first;
  // Trimming comes before the two checks below, because it can empty the name or bring a device
  // name to the front: " con.txt" becomes "con.txt", then "_con.txt".
  name.erase(0, first);
  if (name.empty()) name = U"file";
  if (is_reserved_device_name(name)) name.insert(name.begin(), U'_');
  constexpr std::size_t kLongest = 120;
  if (name.size() > kLongest) {
    std::u32string extension;
    const std::size_t dot = name.rfind(U'.');
    // The length counts the dot, so ".jpeg" is 5 and leaves 115 characters for the rest. A longer
    // ending is treated as part of the name and cut with it.
    if (dot != std::u32string::npos && dot != 0 && name.size() - dot <= 19) extension = name.substr(dot);
    name = name.substr(0, kLongest - extension.size()) + extension;
  }
  return encode(name);
}

std::optional<std::string_view> photo_extension(std::string_view mime) {
  if (mime == "image/jpeg" || mime == "image/jpg") return "jpg";
  if (mime == "image/png") return "png";
  if (mime == "image/gif") return "gif";
  if (mime == "image/bmp") return "bmp";
  if (mime == "image/webp") return "webp";
  if (mime == "image/heic") return "heic";
  if (mime == "image/avif") return "avif";
  return std::nullopt;
}

std::string photo_copy_name(std::string_view reference_code, std::size_t number, std::string_view extension) {
  return fmt::format("HESTO-{}-{:02}.{}", reference_code, number, extension);
}

std::vector<std::string> parse_removal_list(std::string_view text) {
  std::vector<std::string> entries;
  std::set<std::string, std::less<>> seen;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a line feed empties the text, which ends the loop.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = text::trim_unicode_whitespace_view(line);
    if (line.empty() || line.front() == '/') continue;
    bool plain = true;
    // Checks every part between slashes; "media//z" and a trailing slash both give an empty part,
    // which rejects the line.
    for (std::string_view rest = line; plain;) {
      const std::size_t slash = rest.find('/');
      const std::string_view part = rest.substr(0, slash);
      if (part.empty() || part == "." || part == "..") plain = false;
      if (slash == std::string_view::npos) break;
      rest.remove_prefix(slash + 1);
    }
    if (!plain || seen.contains(line)) continue;
    seen.emplace(line);
    entries.emplace_back(line);
  }
  return entries;
}

}  // namespace hesto
