/*
 * Converts the office profile between its record, its stored JSON text and a reply value. Reading
 * passes from the text through decode_json_text to office_from_value, which the JsonDecode
 * specialisation in the header connects; both writers work straight from the record.
 */
#include "store/office_record.h"

#include "base/result.h"

namespace hesto {

JsonResult<Office> office_from_value(const JsonValue& value) {
  if (!value.is_object()) return invalid_type(value, "struct Office");
  Office office;
  // One flag per required member, at the same index as its name in kKeys. A new member needs a
  // flag, a name and a higher loop bound together.
  bool have[5] = {};
  for (const auto& [key, v] : object_members(value)) {
    if (key == "name") {
      HESTO_TRY_ASSIGN(office.name, read_string(v));
      have[0] = true;
    } else if (key == "phone") {
      HESTO_TRY_ASSIGN(office.phone, read_string(v));
      have[1] = true;
    } else if (key == "address") {
      HESTO_TRY_ASSIGN(office.address, read_string(v));
      have[2] = true;
    } else if (key == "footer") {
      HESTO_TRY_ASSIGN(office.footer, read_string(v));
      have[3] = true;
    } else if (key == "initialized") {
      HESTO_TRY_ASSIGN(office.initialized, read_bool(v));
      have[4] = true;
    }
  }
  // The first absent name in this order is the one reported: an object without phone and footer
  // fails on phone.
  constexpr std::string_view kKeys[5] = {"name", "phone", "address", "footer", "initialized"};
  for (int i = 0; i < 5; ++i) {
    if (!have[i]) return missing_field(kKeys[i]);
  }
  return office;
}

JsonResult<Office> deserialize_office(std::string_view text) {
  return decode_json_text<Office>(text);
}

std::string write_office_json(const Office& office) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_object();
  out.member_string("name", office.name);
  out.member_string("phone", office.phone);
  out.member_string("address", office.address);
  out.member_string("footer", office.footer);
  out.member_boolean("initialized", office.initialized);
  out.end_object();
  return text;
}

ReplyValue office_to_value(const Office& office) {
  ReplyValue v = ReplyValue::object();
  v["name"] = office.name;
  v["phone"] = office.phone;
  v["address"] = office.address;
  v["footer"] = office.footer;
  v["initialized"] = office.initialized;
  return v;
}

}  // namespace hesto
