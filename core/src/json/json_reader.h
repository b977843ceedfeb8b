// Strict reading of JSON texts and typed access to the parsed values.
//
// Design notes. nlohmann-json does the lexing (RFC 8259 grammar, UTF-8
// validation of every string and key, surrogate pairs) through its SAX
// interface; the handler here builds the value and adds what the library does
// not check on its own:
//   - a key given twice in one object fails with the Data category
//     ("duplicate field `k`"), except inside the objects that the caller names
//     in ParseOptions, where the last value wins at the place of the first;
//   - nesting deeper than ParseOptions::max_depth fails with Syntax, so no
//     input can exhaust the stack (the library's parser is not recursive, and
//     no value deeper than the bound is ever built);
//   - after the value only space, tab, line feed and carriage return may
//     follow; a byte-order mark before it is refused too.
// Numbers keep their JSON kind: a literal without fraction or exponent that
// fits 64 bits is an integer (signed when negative, unsigned otherwise), any
// other literal is a floating value; a literal beyond the range of a double
// is a Syntax failure. A text cut short fails with Eof.
//
// JsonValue keeps object members in the order of the text (records that care,
// such as the client criteria of the clients page, rely on it). No function
// here throws.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "json/json_error.h"

namespace hesto {

// A parsed JSON value, members in text order, no key twice in one object.
using JsonValue = nlohmann::ordered_json;

struct ParseOptions {
  // Deepest nesting of arrays and objects accepted; the top value is depth 1.
  int max_depth = 128;
  // Objects in which a repeated key is not an error: the last value counts
  // and keeps the position of the first. Each entry is the path of member
  // keys from the top object to that object; arrays on the way add nothing
  // to the path (so {"criteria"} names the member "criteria" of the top
  // object, and {"client", "criteria"} one level further down).
  std::vector<std::vector<std::string>> last_value_wins_at;
};

// Reads one whole JSON text. Fails with Syntax, Eof or Data (duplicate key)
// as the notes above say; never throws.
JsonResult<JsonValue> parse_json(std::string_view text, const ParseOptions& options = {});

// ---- Typed access. Every failure is a Data JsonError described in English
// ---- the way the rest of the system's log lines expect, e.g.
// ---- "invalid type: string \"abc\", expected i64".

// What a value is, for descriptions: "null", "boolean `true`", "integer `5`",
// "floating point `2.5`", "string \"abc\"", "sequence", "map".
std::string describe_unexpected(const JsonValue& value);

JsonError invalid_type(const JsonValue& got, std::string_view expected);
JsonError missing_field(std::string_view key);
// An array of `got` elements where `expected` ("struct X with N elements") was due.
JsonError invalid_length(std::size_t got, std::string_view expected);
JsonError duplicate_field(std::string_view key);
// "unknown variant `x`, expected one of `a`, `b`" ("expected `a`" for one).
JsonError unknown_variant(std::string_view got, std::span<const std::string_view> expected);

// A JSON string, copied.
JsonResult<std::string> read_string(const JsonValue& value);
// A JSON integer in the signed 64-bit range; a fraction, an exponent form
// or a larger integer fails.
JsonResult<std::int64_t> read_int64(const JsonValue& value);
// Any JSON number, whole or not, as a double.
JsonResult<double> read_double(const JsonValue& value);
// true or false.
JsonResult<bool> read_bool(const JsonValue& value);
// One of `names` as a JSON string, matched exactly; answers its index.
// With `accept_unit_object`, an object whose single member is that word with
// the value null is accepted too.
JsonResult<std::size_t> read_word(const JsonValue& value, std::span<const std::string_view> names,
                                  bool accept_unit_object = false);

// Null-aware variants for optional fields: JSON null answers std::nullopt.
JsonResult<std::optional<std::string>> read_optional_string(const JsonValue& value);
JsonResult<std::optional<std::int64_t>> read_optional_int64(const JsonValue& value);
JsonResult<std::optional<double>> read_optional_double(const JsonValue& value);
JsonResult<std::optional<bool>> read_optional_bool(const JsonValue& value);

// A JSON array of strings.
JsonResult<std::vector<std::string>> read_string_list(const JsonValue& value);

// The members of an object value. Requires: value.is_object().
inline const JsonValue::object_t& object_members(const JsonValue& value) {
  return value.get_ref<const JsonValue::object_t&>();
}

// The member `key` of an object, or nullptr when absent or not an object.
const JsonValue* find_member(const JsonValue& object, std::string_view key);

// Reads a record from the object `value` by member name. `read_member(key,
// member)` is called for each member in text order; it reads the keys it
// knows, ignores the others and answers JsonResult<void>, whose first failure
// ends the read. Afterwards every key of `required` must have been met: the
// first one missing, in the order of `required`, fails with missing_field.
// A value that is not an object fails with invalid_type "struct {record}".
// (A key given twice never gets here: parse_json refuses it.)
template <std::size_t N, class ReadMember>
JsonResult<void> read_record_members(const JsonValue& value, std::string_view record,
                                     const std::array<std::string_view, N>& required, ReadMember&& read_member) {
  if (!value.is_object()) return invalid_type(value, "struct " + std::string(record));
  std::array<bool, N> met{};
  for (const auto& [key, member] : object_members(value)) {
    auto read = read_member(std::string_view(key), member);
    if (!read.ok()) return std::move(read).error();
    for (std::size_t i = 0; i < N; ++i) {
      if (!met[i] && required[i] == key) {
        met[i] = true;
        break;
      }
    }
  }
  for (std::size_t i = 0; i < N; ++i) {
    if (!met[i]) return missing_field(required[i]);
  }
  return {};
}

// Reads a record given either as an object (as read_record_members does) or
// as the array of all its members in the order `order`, which must hold
// exactly order.size() elements ("invalid length" otherwise); the array form
// calls `read_member` once per element with the key of its place.
template <std::size_t N, std::size_t R, class ReadMember>
JsonResult<void> read_record(const JsonValue& value, std::string_view record,
                             const std::array<std::string_view, N>& order,
                             const std::array<std::string_view, R>& required, ReadMember&& read_member) {
  if (!value.is_array()) return read_record_members(value, record, required, read_member);
  if (value.size() != N) {
    return invalid_length(value.size(), "struct " + std::string(record) + " with " + std::to_string(N) + " elements");
  }
  for (std::size_t i = 0; i < N; ++i) {
    auto read = read_member(order[i], value[i]);
    if (!read.ok()) return std::move(read).error();
  }
  return {};
}

// An optional member read with `reader` (a function of JsonValue answering
// JsonResult<T>): JSON null is std::nullopt, anything else is what `reader`
// answers.
template <class T, class Reader>
JsonResult<std::optional<T>> read_optional_with(const JsonValue& value, Reader&& reader) {
  if (value.is_null()) return std::optional<T>();
  auto read = reader(value);
  if (!read.ok()) return std::move(read).error();
  return std::optional<T>(std::move(read).value());
}

// A JSON array whose every element `reader` reads; its first failure ends
// the read. Anything but an array fails with invalid_type "a sequence".
template <class T, class Reader>
JsonResult<std::vector<T>> read_list_with(const JsonValue& value, Reader&& reader) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto read = reader(element);
    if (!read.ok()) return std::move(read).error();
    out.push_back(std::move(read).value());
  }
  return out;
}

// Decoding of a whole value into T, used by payload_field and record readers:
// specialise JsonDecode<T> with `static JsonResult<T> decode(const JsonValue&)`.
template <class T>
struct JsonDecode;

template <>
struct JsonDecode<std::string> {
  static JsonResult<std::string> decode(const JsonValue& v) { return read_string(v); }
};
template <>
struct JsonDecode<std::int64_t> {
  static JsonResult<std::int64_t> decode(const JsonValue& v) { return read_int64(v); }
};
template <>
struct JsonDecode<double> {
  static JsonResult<double> decode(const JsonValue& v) { return read_double(v); }
};
template <>
struct JsonDecode<bool> {
  static JsonResult<bool> decode(const JsonValue& v) { return read_bool(v); }
};
// The value itself, unchecked (a copy).
template <>
struct JsonDecode<JsonValue> {
  static JsonResult<JsonValue> decode(const JsonValue& v) { return v; }
};
template <class T>
struct JsonDecode<std::optional<T>> {
  static JsonResult<std::optional<T>> decode(const JsonValue& v) {
    if (v.is_null()) return std::optional<T>();
    auto inner = JsonDecode<T>::decode(v);
    if (!inner.ok()) return std::move(inner).error();
    return std::optional<T>(std::move(inner).value());
  }
};

// Parses `text` and decodes the whole value as T (records use this for their
// stored texts).
template <class T>
JsonResult<T> decode_json_text(std::string_view text, const ParseOptions& options = {}) {
  auto parsed = parse_json(text, options);
  if (!parsed.ok()) return std::move(parsed).error();
  return JsonDecode<T>::decode(parsed.value());
}

}  // namespace hesto
