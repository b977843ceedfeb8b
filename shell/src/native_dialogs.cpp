/*
 * Turns a dialog's answer into a local path, a refusal, or the default outcome when it was
 * cancelled. A plain path only goes through lossy_utf8, while a URL is first checked and
 * percent-decoded and then takes the same step. When a URL fails a check, the reason goes to the
 * log and the caller gets just the refusal.
 */
#include "native_dialogs.h"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "logging/log.h"
#include "lossy_utf8.h"

namespace hesto {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The local path of a "file:" URL, or the reason it names none. Written here
// rather than taken from GLib so that the test host needs no GLib.
std::optional<std::string> file_url_to_path(std::string_view url, std::string& reason) {
  constexpr std::string_view kPrefix = "file://";
  std::string scheme;  // scheme names compare case-insensitively
  for (char c : url.substr(0, std::min(url.size(), kPrefix.size()))) {
    scheme += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  // A URL shorter than the prefix also fails here, so the substr below cannot start past the end
  // and throw.
  if (scheme != kPrefix) {
    reason = "the URL does not use the file scheme";
    return std::nullopt;
  }
  std::string_view rest = url.substr(kPrefix.size());
  const size_t slash = rest.find('/');
  if (slash == std::string_view::npos) {
    reason = "the file URL holds no path";
    return std::nullopt;
  }
  const std::string_view host = rest.substr(0, slash);
  if (!host.empty() && host != "localhost") {
    reason = "the file URL names another host";
    return std::nullopt;
  }
  std::string_view encoded = rest.substr(slash);
  // Checked before decoding: a raw '#' is refused, but a file name may still hold one written as
  // "%23".
  if (auto cut = encoded.find_first_of("?#"); cut != std::string_view::npos) {
    reason = "the file URL carries a query or fragment";
    return std::nullopt;
  }
  std::string path;
  for (size_t i = 0; i < encoded.size(); ++i) {
    if (encoded[i] != '%') {
      path += encoded[i];
      continue;
    }
    // Both digits must lie inside the text: "%41" gives 4 * 16 + 1 = 65, 'A', while a trailing
    // "%4" is invalid.
    const int hi = i + 2 < encoded.size() ? hex_value(encoded[i + 1]) : -1;
    const int lo = i + 2 < encoded.size() ? hex_value(encoded[i + 2]) : -1;
    if (hi < 0 || lo < 0) {
      reason = "the file URL holds an invalid escape";
      return std::nullopt;
    }
    const char byte = static_cast<char>(hi * 16 + lo);
    // A decoded '/' would add a path separator the URL did not show, and a NUL would end the path
    // early in C calls.
    if (byte == '\0' || byte == '/') {
      reason = "the file URL escapes a forbidden character";
      return std::nullopt;
    }
    path += byte;
    i += 2;
  }
  return path;
}

}  // namespace

DialogOutcome dialog_answer_to_path(const DialogAnswer& answer) {
  switch (answer.form) {
    case DialogAnswer::Form::Cancelled:
      return {};
    case DialogAnswer::Form::Path:
      return {DialogOutcome::Kind::LocalPath, lossy_utf8(answer.text)};
    case DialogAnswer::Form::Url: {
      std::string reason;
      if (std::optional<std::string> path = file_url_to_path(answer.text, reason)) {
        return {DialogOutcome::Kind::LocalPath, lossy_utf8(*path)};
      }
      write_log_line(LogLevel::WARN,
                     fmt::format("the dialog answered with a place that is no local path: {}", reason));
      return {DialogOutcome::Kind::Refused, {}};
    }
  }
  return {};
}

}  // namespace hesto
