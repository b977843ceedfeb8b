// The failure of reading a JSON text or decoding a JSON value into a record.
//
// Every failure of the JSON toolkit is one JsonError value: one of four
// categories and an English description for log lines. Nothing in the
// toolkit throws; JsonResult<T> carries either the value or the failure; it
// is Expected (base/expected.h) like hesto::Result, so HESTO_TRY and HESTO_TRY_ASSIGN
// work on it inside functions that answer a JsonResult.
#pragma once

#include <string>
#include <string_view>
#include <utility>

#include "base/expected.h"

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
using JsonResult = Expected<T, JsonError>;

}  // namespace hesto
