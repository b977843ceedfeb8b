// Reading one field of a request payload, and the texts of its failure.
//
// The operation readers take every member of a request payload through
// payload_field (or payload_string_field), so that a field that cannot be
// decoded always ends the same way: one WARN log line that never shows a
// secret, and VALIDATION_ERROR "بيانات الطلب غير صالحة: {}" naming the field
// by its Arabic label.
#pragma once

#include <string>
#include <string_view>

#include "json/json_reader.h"
#include "base/result.h"

namespace hesto {

// "invalid request field {key}: {detail}". For the secret keys `password`,
// `current`, `next`, `code`, `currentPassword` and `pin` the detail is only the
// capitalised category word (Io, Syntax, Data, Eof). For any other key it is
// the failure's description with every part quoted between double quotes or
// backquotes replaced by "…" inside its quote characters (an unclosed quote
// drops the rest), cut to its first 200 Unicode scalar values.
std::string request_field_log_text(std::string_view key, const JsonError& failure);

// The Arabic label of a request key (exact, case-sensitive match), or
// "غير محدد" for a key without one.
std::string_view request_field_label(std::string_view key);

// Writes the WARN line request_field_log_text(key, failure) and answers
// VALIDATION_ERROR "بيانات الطلب غير صالحة: {label}". For readers that decode
// a whole request record at once and name the field themselves.
CoreError request_field_error(std::string_view key, const JsonError& failure);

// Decodes the member `key` of `payload` as T (see JsonDecode in
// json/json_reader.h: std::string, std::int64_t, double, bool, JsonValue, a
// record with its own JsonDecode, or std::optional of any of these). An
// absent member, or a payload that is not an object, counts as JSON null: an
// optional T answers std::nullopt without any log line; any other T fails.
// A failure goes through request_field_error.
template <class T>
Result<T> payload_field(const JsonValue& payload, std::string_view key) {
  static const JsonValue kNull;
  const JsonValue* member = find_member(payload, key);
  auto decoded = JsonDecode<T>::decode(member != nullptr ? *member : kNull);
  if (!decoded.ok()) return request_field_error(key, decoded.error());
  return std::move(decoded).value();
}

// payload_field for a required text: an absent member, null or any value
// that is not a JSON string fails.
Result<std::string> payload_string_field(const JsonValue& payload, std::string_view key);

}  // namespace hesto
