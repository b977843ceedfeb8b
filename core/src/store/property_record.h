// The property record: a row of `properties` with its three JSON columns.
//
// Three JSON texts live in a properties row: `specifications` (what the
// property is), `offer` (what the office offers it for) and `state` (listed,
// archived or closed by a deal). This file holds the in-memory records, their
// readers (from a stored text or from a JSON value of a request, same rules)
// and their two written forms:
//   - the stored text: compact, members in declaration order (tag first);
//   - the reply value: a ReplyValue whose objects print with sorted keys.
// Which members are present is the same in both forms.
//
// Reading rules shared by every record here: members in any order; a member
// the record does not know is skipped (and so dropped by the next write); a
// key given twice fails; a missing required member fails; an optional member
// that is missing or null is absent (except `amenities` and `services`: empty
// when missing, a failure when null); a word outside its enumeration or a
// value of the wrong JSON kind fails. Every failure is a JsonError (Data for
// shape, Syntax/Eof for the text); callers turn it into validation_error.
//
// The records are plain values; nothing here keeps state or takes locks.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "base/result.h"

namespace hesto {

class Statement;

// ---- Enumerations, each stored and sent as its exact lower-case word.

enum class PropertyType { House, Apartment, Land, Shop, Building };
enum class TransactionType { Sale, Rent, Swap, Mortgage };
enum class MarketStatus { Available, Reserved, Negotiating };
enum class RentPaymentPeriod { Monthly, Quarterly, HalfYearly, Yearly };
enum class SwapPayer { Owner, Counterparty };

inline constexpr std::array<std::string_view, 5> kPropertyTypeWords = {
    "house", "apartment", "land", "shop", "building"};
inline constexpr std::array<std::string_view, 4> kTransactionTypeWords = {"sale", "rent", "swap",
                                                                          "mortgage"};
inline constexpr std::array<std::string_view, 3> kMarketStatusWords = {"available", "reserved",
                                                                       "negotiating"};
inline constexpr std::array<std::string_view, 4> kRentPeriodWords = {"monthly", "quarterly",
                                                                     "half_yearly", "yearly"};
inline constexpr std::array<std::string_view, 2> kSwapPayerWords = {"owner", "counterparty"};

std::string_view property_type_word(PropertyType value);
std::string_view transaction_type_word(TransactionType value);
std::string_view market_status_word(MarketStatus value);
std::string_view rent_period_word(RentPaymentPeriod value);
std::string_view swap_payer_word(SwapPayer value);

// Months per rent period: 1, 3, 6 or 12.
int rent_period_months(RentPaymentPeriod value);

// Readers of the words from a JSON value. A property type is also accepted
// as an object whose single member is the word with the value null.
JsonResult<PropertyType> read_property_type(const JsonValue& value);
JsonResult<TransactionType> read_transaction_type(const JsonValue& value);
JsonResult<MarketStatus> read_market_status(const JsonValue& value);
JsonResult<RentPaymentPeriod> read_rent_period(const JsonValue& value);
JsonResult<SwapPayer> read_swap_payer(const JsonValue& value);

// The words as reply values (JSON strings).
ReplyValue property_type_name(PropertyType value);
ReplyValue transaction_type_name(TransactionType value);
ReplyValue market_status_name(MarketStatus value);
ReplyValue rent_period_name(RentPaymentPeriod value);

// ---- Records.

struct Specifications {
  PropertyType property_type = PropertyType::House;       // required
  std::string district;                                   // required
  std::optional<std::string> section_number;
  std::optional<std::string> plot_number;
  std::optional<std::string> landmark;
  std::string area_sqm;                                   // required, decimal text
  std::optional<std::string> frontage_m;
  std::optional<std::string> depth_m;
  std::optional<std::string> street_width_m;
  std::optional<std::string> strategic_position;
  std::optional<std::string> construction_condition;
  std::optional<std::string> deed_type;
  std::optional<std::string> occupancy_status;
  std::optional<std::string> ownership_type;
  std::optional<std::string> furniture_status;
  std::optional<double> bedrooms;   // any JSON number
  std::optional<double> bathrooms;
  std::optional<double> floors;
  std::vector<std::string> amenities;
  std::vector<std::string> services;
  std::optional<std::string> payment_method;
  std::optional<std::string> negotiability;

  bool operator==(const Specifications&) const = default;
};

// The 22 keys of Specifications in declaration order.
extern const std::array<std::string_view, 22> kSpecificationKeys;

// Terms of a swap, tagged by "mode": a plain exchange, or one with a price
// difference paid by one side.
struct SwapDirect {
  bool operator==(const SwapDirect&) const = default;
};
struct SwapDifference {
  std::string difference;  // money text
  SwapPayer payer = SwapPayer::Owner;
  bool operator==(const SwapDifference&) const = default;
};
struct SwapTerms {
  using Direct = SwapDirect;
  using Difference = SwapDifference;
  std::variant<Direct, Difference> terms;

  bool operator==(const SwapTerms&) const = default;
};

struct Offer {
  TransactionType transaction_type = TransactionType::Sale;  // required
  std::string asking_price;                                  // required, money text
  std::optional<RentPaymentPeriod> rent_payment_period;
  std::optional<SwapTerms> swap;
  std::optional<std::string> swap_wanted;
  std::optional<std::int64_t> mortgage_years;  // a JSON whole number only
  std::optional<std::string> notes;

  bool operator==(const Offer&) const = default;
};

// Where the property is in its life, tagged by "kind".
struct ListedState {  // on offer
  MarketStatus market_status = MarketStatus::Available;
  bool operator==(const ListedState&) const = default;
};
struct ArchivedState {  // taken off the listings
  std::string archive_id;
  std::optional<MarketStatus> market_status;  // the status it had; absent: available
  bool operator==(const ArchivedState&) const = default;
};
struct ClosedState {  // a deal was closed on it
  std::string current_deal_id;
  TransactionType transaction_type = TransactionType::Sale;
  bool operator==(const ClosedState&) const = default;
};
struct ListingState {
  using Listed = ListedState;
  using Archived = ArchivedState;
  using Closed = ClosedState;
  std::variant<Listed, Archived, Closed> kind;

  bool operator==(const ListingState&) const = default;
};

// One properties row as read. `images` and `video` are never filled from the
// store (always empty / absent); the owner, price, rate and archive-reason
// fields never reach property_to_value.
struct PropertyRecord {
  std::string id;
  std::int64_t version = 0;
  Specifications specifications;
  Offer offer;
  ListingState state;
  std::vector<ReplyValue> images;
  std::optional<ReplyValue> video;
  std::string created_at;
  std::string updated_at;
  std::string owner_name;
  std::string owner_phone;
  std::optional<std::string> floor_price;
  std::optional<std::string> commission_rate;
  std::string archive_reason;

  bool operator==(const PropertyRecord&) const = default;
};

// The twelve columns every query that builds a PropertyRecord selects, in
// the order read_property_row reads them.
inline constexpr std::string_view kPropertyRowColumns =
    "id, version, specifications, offer, state, created_at, updated_at, owner_name, "
    "owner_phone, floor_price, commission_rate, archive_reason";

// Reads the current row of `row` (selected with kPropertyRowColumns, after
// step() answered true) into a record, column by column in that order; the
// first failure ends the read and no partial record is answered. A column of
// another storage kind (NULL other than in floor_price or commission_rate, a
// number where text is wanted, anything but an integer in version) or text
// that is not valid UTF-8 gives storage_error; a JSON column that does not
// read as its record gives validation_error (nothing logged on that path).
// `images` is left empty and `video` absent.
Result<PropertyRecord> read_property_row(Statement& row);

// ---- Readers. The *_json readers take one whole JSON text (only white space
// ---- may follow the value); the *_from_value readers take a parsed value.

JsonResult<Specifications> specifications_from_value(const JsonValue& value);
JsonResult<SwapTerms> swap_terms_from_value(const JsonValue& value);
JsonResult<Offer> offer_from_value(const JsonValue& value);
JsonResult<ListingState> listing_state_from_value(const JsonValue& value);

JsonResult<Specifications> parse_specifications_json(std::string_view text);
JsonResult<Offer> deserialize_offer(std::string_view text);
JsonResult<ListingState> parse_listing_state_json(std::string_view text);

template <>
struct JsonDecode<Specifications> {
  static JsonResult<Specifications> decode(const JsonValue& v) { return specifications_from_value(v); }
};
template <>
struct JsonDecode<SwapTerms> {
  static JsonResult<SwapTerms> decode(const JsonValue& v) { return swap_terms_from_value(v); }
};
template <>
struct JsonDecode<Offer> {
  static JsonResult<Offer> decode(const JsonValue& v) { return offer_from_value(v); }
};
template <>
struct JsonDecode<ListingState> {
  static JsonResult<ListingState> decode(const JsonValue& v) { return listing_state_from_value(v); }
};
template <>
struct JsonDecode<TransactionType> {
  static JsonResult<TransactionType> decode(const JsonValue& v) { return read_transaction_type(v); }
};
template <>
struct JsonDecode<RentPaymentPeriod> {
  static JsonResult<RentPaymentPeriod> decode(const JsonValue& v) { return read_rent_period(v); }
};
template <>
struct JsonDecode<MarketStatus> {
  static JsonResult<MarketStatus> decode(const JsonValue& v) { return read_market_status(v); }
};
template <>
struct JsonDecode<PropertyType> {
  static JsonResult<PropertyType> decode(const JsonValue& v) { return read_property_type(v); }
};

// ---- Stored text writers (compact, declaration order). None can fail.

// The specifications object: all 22 keys, absent texts and numbers as null,
// the lists as arrays. The text of the `specifications` column and of a
// deal's counterpart snapshot.
void write_specifications(const Specifications& spec, JsonTextWriter& out);
std::string write_specifications(const Specifications& spec);

// One member `key` holding the transaction type's word.
void write_transaction_type_field(std::string_view key, TransactionType value, JsonTextWriter& out);
// The member `swap`: {"mode":"direct"} or {"mode":"difference","difference":…,"payer":…}.
void write_swap_terms_field(const SwapTerms& terms, JsonTextWriter& out);
// The member `period` with the rent period's word.
void write_period_field(RentPaymentPeriod value, JsonTextWriter& out);
// The word as a JSON string value.
void write_rent_period(RentPaymentPeriod value, JsonTextWriter& out);
void write_market_status(MarketStatus value, JsonTextWriter& out);

// The `offer` column: transactionType, askingPrice, rentPaymentPeriod (null
// when absent), then swap, swapWanted, mortgageYears, notes when present.
std::string write_offer_json(const Offer& offer);
// The `state` column: kind first, then the variant's members
// (marketStatus of an archived state only when present).
std::string write_listing_state_json(const ListingState& state);

// ---- Reply values (objects print with sorted keys).

// null when absent or not finite; a whole number below 9e15 in magnitude as
// an integer; any other value as a floating number (printed "9e15", "2.5").
ReplyValue json_number(std::optional<double> value);

ReplyValue specifications_to_value(const Specifications& spec);
ReplyValue swap_terms_to_value(const SwapTerms& terms);
ReplyValue offer_to_value(const Offer& offer);
ReplyValue listing_state_to_value(const ListingState& state);
// id, version, specifications, offer, state, images, video (null when
// absent), createdAt, updatedAt; never the owner, price, rate or reason.
ReplyValue property_to_value(const PropertyRecord& record);

}  // namespace hesto
