// The client request record: the JSON text in the `data` column of `clients`.
//
// Three readings of the same text:
//   - Client: the full record (client save, reminders); criteria as a map
//     whose keys are kept in ascending byte order;
//   - StoredClient: the clients page's reading; criteria as (key, text) pairs
//     in the order a script engine enumerates an object's keys: canonical
//     array-index keys ("0", "7", "10"; below 4294967295) ascending by value,
//     then every other key in text order;
//   - RequestFields: only name, phone and active; everything else skipped.
// Inside `criteria` a key given twice is not an error: the last value counts
// (at the place of the first, as a script engine reads it). Elsewhere the
// reading rules of the other records hold (unknown members skipped, a key
// twice fails, null for an optional member means absent, values of their
// JSON kind, required members present, only white space after the text).
//
// Money and area texts are kept as text; a present empty text is a value,
// not an absence.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "store/property_record.h"

namespace hesto {

struct Client {
  std::string id;
  std::string name;
  std::string phone;
  TransactionType type = TransactionType::Sale;
  std::string property_type;  // a property-type word, not checked here
  RentPaymentPeriod period = RentPaymentPeriod::Monthly;
  std::string min;
  std::string max;
  std::string max_area;
  std::optional<std::string> price_allowance;
  std::optional<std::string> area_allowance;
  std::map<std::string, std::string> criteria;
  bool active = true;
  std::optional<std::string> notes;

  bool operator==(const Client&) const = default;
};

struct StoredClient {
  std::string id;
  std::string name;
  std::string phone;
  TransactionType type = TransactionType::Sale;
  std::string property_type;
  RentPaymentPeriod period = RentPaymentPeriod::Monthly;
  std::string min;
  std::string max;
  std::string max_area;
  std::optional<std::string> price_allowance;
  std::optional<std::string> area_allowance;
  std::vector<std::pair<std::string, std::string>> criteria;
  bool active = true;
  std::optional<std::string> notes;

  bool operator==(const StoredClient&) const = default;
};

struct RequestFields {
  std::string name;
  std::string phone;
  bool active = false;

  bool operator==(const RequestFields&) const = default;
};

// The parse options of a stored client text: the last value wins inside the
// top-level `criteria`. A reader of a request payload that carries a client
// under a member (e.g. `client`) adds that path ({"client", "criteria"}).
const ParseOptions& client_text_parse_options();

JsonResult<Client> client_from_value(const JsonValue& value);
JsonResult<StoredClient> stored_client_from_value(const JsonValue& value);
JsonResult<RequestFields> request_fields_from_value(const JsonValue& value);

JsonResult<Client> parse_client_json(std::string_view text);
JsonResult<StoredClient> parse_stored_client_json(std::string_view text);
JsonResult<RequestFields> parse_request_fields_json(std::string_view text);

// The stored text: members in declaration order, no white space;
// priceAllowance, areaAllowance and notes left out when absent; criteria an
// object with ascending keys. Never fails.
std::string write_client_json(const Client& client);

// The answer value of client_save under `client`: the same members and
// omissions as the stored text (printed with sorted keys).
ReplyValue client_to_value(const Client& client);

template <>
struct JsonDecode<Client> {
  static JsonResult<Client> decode(const JsonValue& v) { return client_from_value(v); }
};

}  // namespace hesto
