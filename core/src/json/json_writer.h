// The two written forms of JSON in HESTO.
//
// Stored form: record texts in table columns and the meta table. They are
// written member by member in the record's declared order, compact (no space
// or line break), by JsonTextWriter, so that a stored text reads back and is
// written again byte for byte.
//
// Reply form: JSON values that operations answer. They are built as
// ReplyValue (nlohmann::json, whose objects keep their keys in ascending byte
// order at every depth) and printed by write_reply_text.
//
// Both forms share the string and number rules:
//   - strings: the quotation mark, the backslash and U+0000..U+001F are
//     escaped (\b \t \n \f \r by their short forms, the others as \u00XX with
//     lower-case hex digits); everything else, Arabic included, is written as
//     its UTF-8 bytes, "/" included. A byte sequence that is not valid UTF-8
//     (only possible for a text built in memory, never for one read by this
//     toolkit) is written as U+FFFD, so writing never fails;
//   - floating values: json_number_text below.
// Nothing here throws.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

namespace hesto {

// A value answered to the front end: objects sorted by key at every depth.
using ReplyValue = nlohmann::json;

// Appends `text` as a JSON string (with its quotation marks) to `out`.
void append_json_string(std::string& out, std::string_view text);

// The text of a floating value as the records write it: a finite value whose
// magnitude is below 9e15 and that has no fractional part is written as a
// whole number ("3", and "0" for -0.0); any other finite value in the shortest
// text that reads back to the same double, with an exponent written without
// "+" or leading zeros ("2.5", "9e15", "1.5e-7"); a value that is not finite
// as "null".
std::string json_number_text(double value);

// Appends one compact JSON value of the stored form to a text buffer, member
// by member, in the order the caller gives. The caller keeps the nesting
// balanced (every begin_* has its end_*); keys are written only inside
// objects, values inside arrays or after a key.
class JsonTextWriter {
 public:
  explicit JsonTextWriter(std::string& out) : out_(out) {}

  void begin_object();
  void end_object();
  void begin_array();
  void end_array();
  // Writes the member key (with the separator before it when needed).
  void key(std::string_view name);

  void string(std::string_view text);
  void integer(std::int64_t value);
  void boolean(bool value);
  void null();
  // By the rule of json_number_text.
  void number(double value);
  // A whole JSON text already in the stored form (e.g. a nested record
  // written by its own writer), appended as it is.
  void raw(std::string_view json_text);

  // Shorthands for one member.
  void member_string(std::string_view name, std::string_view text) { key(name); string(text); }
  void member_integer(std::string_view name, std::int64_t value) { key(name); integer(value); }
  void member_boolean(std::string_view name, bool value) { key(name); boolean(value); }
  void member_null(std::string_view name) { key(name); null(); }
  // The text or null.
  void member_string_or_null(std::string_view name, const std::optional<std::string>& text);
  // The whole number or null.
  void member_integer_or_null(std::string_view name, const std::optional<std::int64_t>& value);
  // The number (json_number_text) or null.
  void member_number_or_null(std::string_view name, const std::optional<double>& value);
  // Left out entirely when absent.
  void member_optional_string(std::string_view name, const std::optional<std::string>& text);
  void member_optional_integer(std::string_view name, const std::optional<std::int64_t>& value);
  void member_optional_boolean(std::string_view name, const std::optional<bool>& value);
  // An array of strings ([] when empty).
  void member_string_list(std::string_view name, const std::vector<std::string>& texts);

 private:
  void before_value();

  std::string& out_;
  // One entry per open object or array: true until its first element.
  std::vector<bool> first_;
  bool after_key_ = false;
};

// A reply written out as JSON text beforehand, for answers too large to
// build as a value tree (the property listings, the search). It travels as an
// object whose one member has the key kPrewrittenReplyKey (not UTF-8, so no
// reply or request ever has it) and the text as its string, moved, never
// copied; write_reply_text prints the text as it stands. The caller answers
// for `json_text` being one valid JSON value in the reply form. Only read
// operations answer it: the canonical text of the operations log
// (compact_json.h) does not know it.
inline constexpr std::string_view kPrewrittenReplyKey = "\xFFprewritten";
ReplyValue prewritten_reply(std::string json_text);
bool is_prewritten_reply(const ReplyValue& value);
// The text of a prewritten reply (empty for any other value).
const std::string& prewritten_text(const ReplyValue& value);
// The reply's text, moved out of a prewritten reply instead of copied.
std::string take_reply_text(ReplyValue&& value);

// Prints a reply value compactly with the shared string and number rules;
// object keys come out in ascending byte order (the order ReplyValue keeps).
// A floating value prints by json_number_text, so 9e15 is "9e15". A
// prewritten reply prints as its text.
std::string write_reply_text(const ReplyValue& value);

// Prints any nlohmann value (an ordered JsonValue too) compactly with the
// shared string and number rules, members in the value's own order.
std::string write_json_text(const nlohmann::ordered_json& value);

}  // namespace hesto
