/*
 * Turns the JSON of a property save request into typed records, trying the object form first, then
 * the array form. Both forms meet in the same per-field readers: an object key is first looked up
 * to give a field number, while an array position already is that number. The outer record reads
 * its offer through the offer reader, which in turn reads the swap terms, and the first failure at
 * any depth stops the whole read. Only the outermost reader turns such a failure into the error of
 * the request field.
 */
#include "properties/property_input.h"

#include "store/request_field.h"

namespace hesto {
namespace {

// The position of the matched word becomes the enumerator, so each word table must list its words
// in the order of the enumerators' values: a match at index 2 gives the enumerator whose value is
// 2.
template <class E, std::size_t N>
JsonResult<E> read_input_enum(const JsonValue& value, const std::array<std::string_view, N>& words) {
  HESTO_TRY_ASSIGN(const std::size_t index, read_word(value, words, /*accept_unit_object=*/true));
  return static_cast<E>(index);
}

// Null gives an empty optional without calling the reader, so the reader only has to handle real
// values. T must be named by the caller, since it cannot be deduced from the arguments.
template <class T, class Reader>
JsonResult<std::optional<T>> optional_of(const JsonValue& value, Reader&& reader) {
  if (value.is_null()) return std::optional<T>();
  HESTO_TRY_ASSIGN(T read, reader(value));
  return std::optional<T>(std::move(read));
}

JsonResult<std::optional<std::vector<std::string>>> read_optional_list(const JsonValue& value) {
  return optional_of<std::vector<std::string>>(value, read_string_list);
}

// Field readers by number, shared by the object and the array form.

JsonResult<void> read_swap_field(SwapInput& swap, int field, const JsonValue& v) {
  // An unknown key arrives as -1 and matches no case, so its value is skipped without any type
  // check.
  switch (field) {
    case 0: {
      HESTO_TRY_ASSIGN(swap.mode, read_optional_string(v));
      break;
    }
    case 1: {
      HESTO_TRY_ASSIGN(swap.difference, read_optional_string(v));
      break;
    }
    case 2: {
      HESTO_TRY_ASSIGN(swap.payer, read_optional_string(v));
      break;
    }
  }
  return {};
}

// These numbers are the case labels of read_swap_field and also the array positions, so all three
// must change together.
int swap_input_field(std::string_view key) {
  if (key == "mode") return 0;
  if (key == "difference") return 1;
  if (key == "payer") return 2;
  return -1;
}

JsonResult<void> read_offer_field(OfferInput& offer, int field, const JsonValue& v) {
  switch (field) {
    case 0: {
      HESTO_TRY_ASSIGN(offer.transaction_type,
                             (read_input_enum<TransactionType>(v, kTransactionTypeWords)));
      break;
    }
    case 1: {
      HESTO_TRY_ASSIGN(offer.asking_price, read_string(v));
      break;
    }
    case 2: {
      HESTO_TRY_ASSIGN(offer.rent_payment_period, read_rent_period_input(v));
      break;
    }
    case 3: {
      HESTO_TRY_ASSIGN(offer.swap, read_swap_input(v));
      break;
    }
    case 4: {
      HESTO_TRY_ASSIGN(offer.swap_wanted, read_optional_string(v));
      break;
    }
    case 5: {
      HESTO_TRY_ASSIGN(offer.mortgage_years, read_optional_int64(v));
      break;
    }
    case 6: {
      HESTO_TRY_ASSIGN(offer.notes, read_optional_string(v));
      break;
    }
  }
  return {};
}

// The index in kKeys is the case label in read_offer_field: "swap" is found at 3 and so fills
// offer.swap. A new key needs its own case, a higher loop bound and a new upper limit for the
// array form.
int offer_input_field(std::string_view key) {
  static constexpr std::string_view kKeys[] = {"transactionType", "askingPrice", "rentPaymentPeriod",
                                               "swap", "swapWanted", "mortgageYears", "notes"};
  for (int i = 0; i < 7; ++i)
    if (kKeys[i] == key) return i;
  return -1;
}

JsonResult<void> read_property_field(PropertyInput& input, int field, const JsonValue& v) {
  switch (field) {
    case 0: {
      HESTO_TRY_ASSIGN(input.market_status, read_property_input_enum(v));
      break;
    }
    case 1: {
      HESTO_TRY_ASSIGN(input.specifications, specifications_from_json(v));
      break;
    }
    case 2: {
      HESTO_TRY_ASSIGN(input.offer, read_offer_input(v));
      break;
    }
    case 3: {
      HESTO_TRY_ASSIGN(input.owner_name, read_optional_string(v));
      break;
    }
    case 4: {
      HESTO_TRY_ASSIGN(input.owner_phone, read_optional_string(v));
      break;
    }
    case 5: {
      // The assignment fills the outer optional even when the inner one is empty, which keeps null
      // apart from an absent key, for which this case never runs. In the array form position 5 is
      // always read, so there the floor price always counts as given.
      HESTO_TRY_ASSIGN(std::optional<std::string> price, read_optional_string(v));
      input.floor_price = std::move(price);  // null is given: clear
      break;
    }
    case 6: {
      HESTO_TRY_ASSIGN(input.commission_rate, read_optional_string(v));
      break;
    }
    case 7: {
      HESTO_TRY_ASSIGN(input.media, read_optional_list(v));
      break;
    }
    case 8: {
      HESTO_TRY_ASSIGN(input.documents, read_optional_list(v));
      break;
    }
    case 9: {
      HESTO_TRY_ASSIGN(input.expected_version, read_optional_int64(v));
      break;
    }
  }
  return {};
}

// Same pairing as for the offer: the index is the case label in read_property_field, so
// "floorPrice" at 5 reaches the three-state case.
int property_input_field(std::string_view key) {
  static constexpr std::string_view kKeys[] = {
      "marketStatus", "specifications", "offer",     "ownerName", "ownerPhone",
      "floorPrice",   "commissionRate", "media",     "documents", "expectedVersion"};
  for (int i = 0; i < 10; ++i)
    if (kKeys[i] == key) return i;
  return -1;
}

}  // namespace

JsonResult<Specifications> specifications_from_json(const JsonValue& value) {
  return specifications_from_value(value);
}

JsonResult<PropertyType> property_type_from_json(const JsonValue& value) {
  return read_input_enum<PropertyType>(value, kPropertyTypeWords);
}

// Despite its general name this reads the market status only. Null ends as not given before the
// word table is consulted.
JsonResult<std::optional<MarketStatus>> read_property_input_enum(const JsonValue& value) {
  if (value.is_null()) return std::optional<MarketStatus>();
  HESTO_TRY_ASSIGN(MarketStatus status, (read_input_enum<MarketStatus>(value, kMarketStatusWords)));
  return std::optional<MarketStatus>(status);
}

JsonResult<std::optional<RentPaymentPeriod>> read_rent_period_input(const JsonValue& value) {
  if (value.is_null()) return std::optional<RentPaymentPeriod>();
  HESTO_TRY_ASSIGN(RentPaymentPeriod period,
                   (read_input_enum<RentPaymentPeriod>(value, kRentPeriodWords)));
  return std::optional<RentPaymentPeriod>(period);
}

JsonResult<std::optional<SwapInput>> read_swap_input(const JsonValue& value) {
  if (value.is_null()) return std::optional<SwapInput>();
  // All members are optional, so an empty object or array yields swap terms with nothing set,
  // which differs from the empty result for null.
  SwapInput swap;
  if (value.is_object()) {
    for (const auto& [key, v] : object_members(value)) HESTO_TRY(read_swap_field(swap, swap_input_field(key), v));
  } else if (value.is_array()) {
    // Fewer than three values are accepted, and the members past the end stay not given.
    if (value.size() > 3) return invalid_length(value.size(), "struct SwapInput with 3 elements");
    for (std::size_t i = 0; i < value.size(); ++i) HESTO_TRY(read_swap_field(swap, static_cast<int>(i), value[i]));
  } else {
    return invalid_type(value, "struct SwapInput");
  }
  return std::optional<SwapInput>(std::move(swap));
}

JsonResult<OfferInput> read_offer_input(const JsonValue& value) {
  OfferInput offer;
  if (value.is_object()) {
    // The flags are needed because the record starts as a Sale with an empty price, which by
    // itself cannot be told from values that were sent.
    bool have_type = false, have_price = false;
    for (const auto& [key, v] : object_members(value)) {
      const int field = offer_input_field(key);
      HESTO_TRY(read_offer_field(offer, field, v));
      have_type |= field == 0;
      have_price |= field == 1;
    }
    // Checked after all members are read, so a badly typed value is reported ahead of a missing
    // key, and the type ahead of the price when both are missing.
    if (!have_type) return missing_field("transactionType");
    if (!have_price) return missing_field("askingPrice");
  } else if (value.is_array()) {
    // The rent period must hold a place even when it is null, so the shortest array is type,
    // price, null. The four members after it may be left off the end.
    if (value.size() < 3 || value.size() > 7)
      return invalid_length(value.size(), "struct OfferInput with 7 elements");
    for (std::size_t i = 0; i < value.size(); ++i) HESTO_TRY(read_offer_field(offer, static_cast<int>(i), value[i]));
  } else {
    return invalid_type(value, "struct OfferInput");
  }
  return offer;
}

JsonResult<PropertyInput> property_input_from_value(const JsonValue& value) {
  PropertyInput input;
  if (value.is_object()) {
    bool have_spec = false, have_offer = false;
    for (const auto& [key, v] : object_members(value)) {
      const int field = property_input_field(key);
      HESTO_TRY(read_property_field(input, field, v));
      have_spec |= field == 1;
      have_offer |= field == 2;
    }
    if (!have_spec) return missing_field("specifications");
    if (!have_offer) return missing_field("offer");
  } else if (value.is_array()) {
    // Unlike the offer and the swap terms, no trailing value may be left off; a member without a
    // value is sent as null.
    if (value.size() != 10) return invalid_length(value.size(), "struct PropertyInput with 10 elements");
    for (std::size_t i = 0; i < value.size(); ++i) HESTO_TRY(read_property_field(input, static_cast<int>(i), value[i]));
  } else {
    return invalid_type(value, "struct PropertyInput");
  }
  return input;
}

Result<PropertyInput> read_property_input(const JsonValue& payload) {
  static const JsonValue kNull;
  const JsonValue* member = find_member(payload, "input");
  // A missing member takes the same path as an explicit null: neither object nor array, so it ends
  // in the type error for the whole record.
  auto read = property_input_from_value(member != nullptr ? *member : kNull);
  if (!read.ok()) return request_field_error("input", read.error());
  return std::move(read).value();
}

}  // namespace hesto
