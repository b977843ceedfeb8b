// Reading the request of `property_save` into typed records.
//
// Reading checks only shape and JSON types; value rules are
// property_validation.h and what the save does with the values is
// property_save.h. Records are read either as an object by key (keys the
// record does not name are ignored; a key twice never reaches here, the JSON
// reader refuses it) or as an array of their values in field order.
// Enumerations are accepted as the word in a JSON string or as an object
// whose single member is the word with the value null.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "json/json_reader.h"
#include "store/property_record.h"
#include "base/result.h"

namespace hesto {

// The swap terms as typed; `validate_swap_terms` tests the words.
struct SwapInput {
  std::optional<std::string> mode;
  std::optional<std::string> difference;
  std::optional<std::string> payer;

  bool operator==(const SwapInput&) const = default;
};

// The offer as typed. Array form: 3 to 7 values, missing ones not given.
struct OfferInput {
  TransactionType transaction_type = TransactionType::Sale;
  std::string asking_price;  // a JSON number is refused
  std::optional<RentPaymentPeriod> rent_payment_period;
  std::optional<SwapInput> swap;
  std::optional<std::string> swap_wanted;
  std::optional<std::int64_t> mortgage_years;  // a JSON integer only
  std::optional<std::string> notes;

  bool operator==(const OfferInput&) const = default;
};

// The `input` of property_save. Array form: exactly 10 values.
struct PropertyInput {
  std::optional<MarketStatus> market_status;
  Specifications specifications;
  OfferInput offer;
  std::optional<std::string> owner_name;
  std::optional<std::string> owner_phone;
  // Three states: not given (outer absent), given as null (clear), given text.
  std::optional<std::optional<std::string>> floor_price;
  std::optional<std::string> commission_rate;
  std::optional<std::vector<std::string>> media;
  std::optional<std::vector<std::string>> documents;
  std::optional<std::int64_t> expected_version;

  bool operator==(const PropertyInput&) const = default;
};

// Specifications by the same rules as the stored column.
JsonResult<Specifications> specifications_from_json(const JsonValue& value);
// A property type word, or the single-key object form.
JsonResult<PropertyType> property_type_from_json(const JsonValue& value);
// A market status, or not given for null.
JsonResult<std::optional<MarketStatus>> read_property_input_enum(const JsonValue& value);
// A rent payment period, or not given for null.
JsonResult<std::optional<RentPaymentPeriod>> read_rent_period_input(const JsonValue& value);
JsonResult<OfferInput> read_offer_input(const JsonValue& value);
// Not given for null.
JsonResult<std::optional<SwapInput>> read_swap_input(const JsonValue& value);
// The record from a JSON value (object or array of 10).
JsonResult<PropertyInput> property_input_from_value(const JsonValue& value);

// The member `input` of the payload (missing reads as null). A failure logs
// WARN "invalid request field input: …" and answers VALIDATION_ERROR
// "بيانات الطلب غير صالحة: البيانات". Touches nothing.
Result<PropertyInput> read_property_input(const JsonValue& payload);

}  // namespace hesto
