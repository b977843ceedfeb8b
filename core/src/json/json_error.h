// The failure of reading a JSON text or decoding a JSON value into a record.
//
// Every failure of the JSON toolkit is one JsonError value: one of four
// categories and an English description for log lines. Nothing in the
// toolkit throws; JsonResult<T> carries either the value or the failure and
// has the same interface as hesto::Result, so HESTO_TRY and HESTO_TRY_ASSIGN
// work on it inside functions that answer a JsonResult.
#pragma once

#include <cassert>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace hesto {

enum class JsonErrorCategory {
  Io,      // reading the text failed
  Syntax,  // the text is not well-formed JSON (or nests too deep)
  Data,    // well-formed JSON whose shape or values do not fit the record
  Eof,     // the text ended in the middle of a value
};

// "io", "syntax", "data" or "eof": the word of user messages.
std::string_view json_category_word(JsonErrorCategory category);

// "Io", "Syntax", "Data" or "Eof": the word of log lines.
std::string_view json_category_log_word(JsonErrorCategory category);

struct JsonError {
  JsonErrorCategory category = JsonErrorCategory::Data;
  // English, may quote offending values between double quotes or backquotes
  // (request_field_log_text hides those parts before logging). A quote
  // character inside a quoted value is written as \u{22} or \u{60}, so it
  // never closes the quote.
  std::string description;

  bool operator==(const JsonError&) const = default;
};

inline JsonError json_data_error(std::string description) {
  return JsonError{JsonErrorCategory::Data, std::move(description)};
}

template <class T>
class [[nodiscard]] JsonResult {
 public:
  JsonResult(T value) : v_(std::in_place_index<0>, std::move(value)) {}
  JsonResult(JsonError error) : v_(std::in_place_index<1>, std::move(error)) {}

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  // Requires: ok().
  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // Requires: !ok().
  JsonError& error() & { assert(!ok()); return std::get<1>(v_); }
  const JsonError& error() const& { assert(!ok()); return std::get<1>(v_); }
  JsonError&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

 private:
  std::variant<T, JsonError> v_;
};

template <>
class [[nodiscard]] JsonResult<void> {
 public:
  JsonResult() = default;
  JsonResult(JsonError error) : error_(std::move(error)), failed_(true) {}

  bool ok() const { return !failed_; }
  explicit operator bool() const { return ok(); }

  // Requires: !ok().
  JsonError& error() & { assert(failed_); return error_; }
  const JsonError& error() const& { assert(failed_); return error_; }
  JsonError&& error() && { assert(failed_); return std::move(error_); }

 private:
  JsonError error_;
  bool failed_ = false;
};

}  // namespace hesto
