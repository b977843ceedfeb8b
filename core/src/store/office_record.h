// The office profile, stored as one JSON text under the meta key
// `office.profile`.
//
// All five members are required when read (`initialized` only true or
// false); unknown members are skipped; a key twice fails. The stored text
// always writes the five members in declaration order.
#pragma once

#include <string>
#include <string_view>

#include "json/json_reader.h"
#include "json/json_writer.h"

namespace hesto {

struct Office {
  std::string name;
  std::string phone;
  std::string address;
  std::string footer;
  bool initialized = false;

  bool operator==(const Office&) const = default;
};

JsonResult<Office> office_from_value(const JsonValue& value);
// Reads the stored profile text; the caller reports a failure with
// validation_error.
JsonResult<Office> deserialize_office(std::string_view text);

// {"name":…,"phone":…,"address":…,"footer":…,"initialized":…}. Never fails.
std::string write_office_json(const Office& office);

// The answer value of office_get (printed with sorted keys).
ReplyValue office_to_value(const Office& office);

template <>
struct JsonDecode<Office> {
  static JsonResult<Office> decode(const JsonValue& v) { return office_from_value(v); }
};

}  // namespace hesto
