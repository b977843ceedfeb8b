/*
 * Turns client requests from JSON text into records and back. Parsing goes through one set of
 * options and then a reader for the wanted record: Client and StoredClient share a template and
 * differ in how they keep the criteria, sorted by key or in script order, while RequestFields
 * takes three members and ignores the rest. Readers stop at the first error. Writing starts from a
 * Client and gives either the text to store or the value for a reply.
 */
#include "clients/client_record.h"

#include <algorithm>
#include <cstdint>

#include "base/result.h"

namespace hesto {

namespace {

// Reads the members shared by Client and StoredClient; `criteria` is handed
// to `read_criteria`.
template <class Record, class CriteriaReader>
JsonResult<Record> read_client_members(const JsonValue& value, std::string_view record_name,
                                       CriteriaReader&& read_criteria) {
  if (!value.is_object()) return invalid_type(value, "struct " + std::string(record_name));
  Record c;
  // These positions index both have and kRequired, so the two lists must keep the same order, or a
  // missing member is reported under another name. The allowances and notes are not listed because
  // they may be absent.
  enum { kId, kName, kPhone, kType, kPropertyType, kPeriod, kMin, kMax, kMaxArea, kCriteria,
         kActive, kCount };
  constexpr std::string_view kRequired[kCount] = {"id",  "name", "phone",   "type",
                                                  "propertyType", "period", "min", "max",
                                                  "maxArea", "criteria", "active"};
  bool have[kCount] = {};
  // A key that no branch names is passed over, so a text with additional members still reads. A
  // value of the wrong type returns at once, before missing members are looked for.
  for (const auto& [key, v] : object_members(value)) {
    if (key == "id") {
      HESTO_TRY_ASSIGN(c.id, read_string(v));
      have[kId] = true;
    } else if (key == "name") {
      HESTO_TRY_ASSIGN(c.name, read_string(v));
      have[kName] = true;
    } else if (key == "phone") {
      HESTO_TRY_ASSIGN(c.phone, read_string(v));
      have[kPhone] = true;
    } else if (key == "type") {
      HESTO_TRY_ASSIGN(c.type, read_transaction_type(v));
      have[kType] = true;
    } else if (key == "propertyType") {
      HESTO_TRY_ASSIGN(c.property_type, read_string(v));
      have[kPropertyType] = true;
    } else if (key == "period") {
      HESTO_TRY_ASSIGN(c.period, read_rent_period(v));
      have[kPeriod] = true;
    } else if (key == "min") {
      HESTO_TRY_ASSIGN(c.min, read_string(v));
      have[kMin] = true;
    } else if (key == "max") {
      HESTO_TRY_ASSIGN(c.max, read_string(v));
      have[kMax] = true;
    } else if (key == "maxArea") {
      HESTO_TRY_ASSIGN(c.max_area, read_string(v));
      have[kMaxArea] = true;
    } else if (key == "priceAllowance") {
      // No flag is set for the optional members, so leaving one out is not an error and its field
      // keeps its initial value.
      HESTO_TRY_ASSIGN(c.price_allowance, read_optional_string(v));
    } else if (key == "areaAllowance") {
      HESTO_TRY_ASSIGN(c.area_allowance, read_optional_string(v));
    } else if (key == "criteria") {
      // The one step that differs between the two records: the caller's reader decides the
      // container and the order.
      HESTO_TRY_ASSIGN(c.criteria, read_criteria(v));
      have[kCriteria] = true;
    } else if (key == "active") {
      HESTO_TRY_ASSIGN(c.active, read_bool(v));
      have[kActive] = true;
    } else if (key == "notes") {
      HESTO_TRY_ASSIGN(c.notes, read_optional_string(v));
    }
  }
  // Reports the first gap in the order of kRequired, not of the text: {"name":"n"} is reported as
  // missing id.
  for (int i = 0; i < kCount; ++i) {
    if (!have[i]) return missing_field(kRequired[i]);
  }
  return c;
}

// The criteria pairs in text order; every value must be a string.
JsonResult<std::vector<std::pair<std::string, std::string>>> criteria_pairs(const JsonValue& value) {
  if (!value.is_object()) return invalid_type(value, "a map");
  std::vector<std::pair<std::string, std::string>> pairs;
  pairs.reserve(value.size());
  for (const auto& [key, v] : object_members(value)) {
    // One value that is not a string, such as {"bedroomsMin":3}, fails the whole request.
    if (!v.is_string()) return invalid_type(v, "a string");
    pairs.emplace_back(key, v.get_ref<const std::string&>());
  }
  return pairs;
}

// The map orders keys as text, so "10" comes before "2", and if a key comes twice the later value
// stays.
JsonResult<std::map<std::string, std::string>> criteria_map(const JsonValue& value) {
  HESTO_TRY_ASSIGN(auto pairs, criteria_pairs(value));
  std::map<std::string, std::string> map;
  for (auto& [key, text] : pairs) map.insert_or_assign(std::move(key), std::move(text));
  return map;
}

// A canonical array index: decimal digits without sign or leading zero
// ("0" itself included) whose value is below 4294967295.
std::optional<std::uint32_t> array_index_of(std::string_view key) {
  // Ten digits are enough for the largest index, and the cap keeps the sum below far from
  // overflowing 64 bits.
  if (key.empty() || key.size() > 10) return std::nullopt;
  // "07" is an ordinary key, while "0" alone is an index.
  if (key.size() > 1 && key[0] == '0') return std::nullopt;
  std::uint64_t n = 0;
  for (char ch : key) {
    if (ch < '0' || ch > '9') return std::nullopt;
    n = n * 10 + static_cast<std::uint64_t>(ch - '0');
  }
  // 4294967294 is the largest index accepted, so the cast to 32 bits loses nothing.
  if (n >= 4294967295ULL) return std::nullopt;
  return static_cast<std::uint32_t>(n);
}

// Gives the order in which a script lists an object's keys: indexes first by number, then the
// others as written. The keys b, 10, a, 2 come out as 2, 10, b, a.
JsonResult<std::vector<std::pair<std::string, std::string>>> criteria_in_script_order(
    const JsonValue& value) {
  HESTO_TRY_ASSIGN(auto pairs, criteria_pairs(value));
  // Must be the stable form, because the keys that are not indexes have to keep their text order.
  std::stable_partition(pairs.begin(), pairs.end(),
                        [](const auto& p) { return array_index_of(p.first).has_value(); });
  const auto first_other = std::find_if(pairs.begin(), pairs.end(), [](const auto& p) {
    return !array_index_of(p.first).has_value();
  });
  // Compares by number, so 2 comes before 10. Everything ahead of first_other has an index, which
  // is what allows the optionals to be dereferenced here.
  std::sort(pairs.begin(), first_other, [](const auto& a, const auto& b) {
    return *array_index_of(a.first) < *array_index_of(b.first);
  });
  return pairs;
}

}  // namespace

const ParseOptions& client_text_parse_options() {
  // Built on the first call and shared by reference afterwards. The parse functions below and the
  // clients list use the same options, so they agree on which stored texts parse.
  static const ParseOptions options = [] {
    ParseOptions o;
    o.last_value_wins_at = {{"criteria"}};
    return o;
  }();
  return options;
}

JsonResult<Client> client_from_value(const JsonValue& value) {
  return read_client_members<Client>(value, "Client", criteria_map);
}

JsonResult<StoredClient> stored_client_from_value(const JsonValue& value) {
  return read_client_members<StoredClient>(value, "StoredClient", criteria_in_script_order);
}

JsonResult<RequestFields> request_fields_from_value(const JsonValue& value) {
  // Looks at name, phone and active only, so a fault in another member does not matter to callers
  // such as the reminder list.
  if (!value.is_object()) return invalid_type(value, "struct RequestFields");
  RequestFields fields;
  bool have[3] = {};
  for (const auto& [key, v] : object_members(value)) {
    if (key == "name") {
      HESTO_TRY_ASSIGN(fields.name, read_string(v));
      have[0] = true;
    } else if (key == "phone") {
      HESTO_TRY_ASSIGN(fields.phone, read_string(v));
      have[1] = true;
    } else if (key == "active") {
      HESTO_TRY_ASSIGN(fields.active, read_bool(v));
      have[2] = true;
    }
  }
  // Checked in this order after all members are read, so {"name":"n"} is reported as missing
  // phone.
  if (!have[0]) return missing_field("name");
  if (!have[1]) return missing_field("phone");
  if (!have[2]) return missing_field("active");
  return fields;
}

// Syntax errors and member errors come back through the same result type, so a caller cannot tell
// them apart by type.
JsonResult<Client> parse_client_json(std::string_view text) {
  HESTO_TRY_ASSIGN(JsonValue value, parse_json(text, client_text_parse_options()));
  return client_from_value(value);
}

JsonResult<StoredClient> parse_stored_client_json(std::string_view text) {
  HESTO_TRY_ASSIGN(JsonValue value, parse_json(text, client_text_parse_options()));
  return stored_client_from_value(value);
}

JsonResult<RequestFields> parse_request_fields_json(std::string_view text) {
  HESTO_TRY_ASSIGN(JsonValue value, parse_json(text, client_text_parse_options()));
  return request_fields_from_value(value);
}

// Writes members in a fixed order with criteria in map order, so equal records give equal text.
// The names must match those in read_client_members, or a saved request could not be read back.
std::string write_client_json(const Client& c) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_object();
  out.member_string("id", c.id);
  out.member_string("name", c.name);
  out.member_string("phone", c.phone);
  write_transaction_type_field("type", c.type, out);
  out.member_string("propertyType", c.property_type);
  write_period_field(c.period, out);
  out.member_string("min", c.min);
  out.member_string("max", c.max);
  out.member_string("maxArea", c.max_area);
  // The allowances and notes go through the optional form because a request may have none of them.
  out.member_optional_string("priceAllowance", c.price_allowance);
  out.member_optional_string("areaAllowance", c.area_allowance);
  out.key("criteria");
  out.begin_object();
  for (const auto& [key, text_value] : c.criteria) out.member_string(key, text_value);
  out.end_object();
  out.member_boolean("active", c.active);
  out.member_optional_string("notes", c.notes);
  out.end_object();
  return text;
}

// Carries the same members as write_client_json, so a new member has to be added to the reader and
// to both writers.
ReplyValue client_to_value(const Client& c) {
  ReplyValue v = ReplyValue::object();
  v["id"] = c.id;
  v["name"] = c.name;
  v["phone"] = c.phone;
  v["type"] = transaction_type_name(c.type);
  v["propertyType"] = c.property_type;
  v["period"] = rent_period_name(c.period);
  v["min"] = c.min;
  v["max"] = c.max;
  v["maxArea"] = c.max_area;
  // An absent allowance or note is left out of the reply altogether and does not appear as null.
  if (c.price_allowance) v["priceAllowance"] = *c.price_allowance;
  if (c.area_allowance) v["areaAllowance"] = *c.area_allowance;
  ReplyValue criteria = ReplyValue::object();
  for (const auto& [key, text] : c.criteria) criteria[key] = text;
  v["criteria"] = std::move(criteria);
  v["active"] = c.active;
  if (c.notes) v["notes"] = *c.notes;
  return v;
}

}  // namespace hesto
