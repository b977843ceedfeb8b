/*
 * Turns the JSON payloads of the deal operations into typed input structs. A payload reader takes
 * its members one after another through HESTO_TRY_ASSIGN, so the first that fails ends the read
 * and becomes the answer. The records of a public closing go another way: read_record works from a
 * key table and passes each value to a member function that picks the field by key. Amounts stay
 * text and versions are only read, since comparing and checking them is left to the operation
 * bodies.
 */
#include "deals/deal_inputs.h"

#include <array>

#include "store/request_field.h"

namespace hesto {

namespace {

// The member `key` as sent, or null when absent (for inputs that a body's
// own reader decodes).
JsonValue member_as_sent(const JsonValue& payload, std::string_view key) {
  // An absent key and an explicit null come out alike, so the later reader cannot tell them apart.
  const JsonValue* member = find_member(payload, key);
  return member != nullptr ? *member : JsonValue();
}

// The members of each record in the order of its array form.
constexpr std::array<std::string_view, 4> kCounterpartKeys = {"propertyId", "expectedVersion", "buyer", "phone"};
// The order is part of the accepted input, because the array form matches values to keys by
// position: index 3 is expectedVersion and index 5 is propertyId. Moving a key changes what
// existing arrays mean.
constexpr std::array<std::string_view, 11> kClosePublicKeys = {
    "currency", "swap", "counterpart", "expectedVersion", "mortgageYears", "propertyId",
    "type",     "amount", "period",    "buyer",           "phone"};

// A key without a branch falls through to success, so a key added to kCounterpartKeys also needs a
// branch here or its value is dropped without an error.
JsonResult<void> read_counterpart_member(CounterpartRef& ref, std::string_view key, const JsonValue& v) {
  if (key == "propertyId") {
    HESTO_TRY_ASSIGN(ref.property_id, read_string(v));
  } else if (key == "expectedVersion") {
    HESTO_TRY_ASSIGN(ref.expected_version, read_int64(v));
  } else if (key == "buyer") {
    HESTO_TRY_ASSIGN(ref.buyer, read_optional_string(v));
  } else if (key == "phone") {
    HESTO_TRY_ASSIGN(ref.phone, read_optional_string(v));
  }
  return {};
}

JsonResult<void> read_close_public_member(ClosePublicInput& in, std::string_view key, const JsonValue& v) {
  if (key == "currency") {
    HESTO_TRY_ASSIGN(in.currency, read_optional_string(v));
  } else if (key == "swap") {
    HESTO_TRY_ASSIGN(in.swap, read_swap_input(v));
  } else if (key == "counterpart") {
    // A null means there is no counterpart. It has to be caught before read_counterpart_ref, which
    // would refuse it for lacking the two required members.
    if (v.is_null()) {
      in.counterpart.reset();
    } else {
      HESTO_TRY_ASSIGN(in.counterpart, read_counterpart_ref(v));
    }
  } else if (key == "expectedVersion") {
    HESTO_TRY_ASSIGN(in.expected_version, read_int64(v));
  } else if (key == "mortgageYears") {
    HESTO_TRY_ASSIGN(in.mortgage_years, read_optional_int64(v));
  } else if (key == "propertyId") {
    HESTO_TRY_ASSIGN(in.property_id, read_string(v));
  } else if (key == "type") {
    HESTO_TRY_ASSIGN(in.type, read_transaction_type(v));
  } else if (key == "amount") {
    HESTO_TRY_ASSIGN(in.amount, read_string(v));
  } else if (key == "period") {
    // This reader takes no null, so a sale has to carry a real period word too.
    HESTO_TRY_ASSIGN(in.period, read_rent_period(v));
  } else if (key == "buyer") {
    HESTO_TRY_ASSIGN(in.buyer, read_string(v));
  } else if (key == "phone") {
    HESTO_TRY_ASSIGN(in.phone, read_string(v));
  }
  return {};
}

}  // namespace

JsonResult<CounterpartRef> read_counterpart_ref(const JsonValue& value) {
  CounterpartRef ref;
  // Buyer and phone may be left out of the object form only; the array form needs all four values,
  // with null holding the place of an absent one.
  static constexpr std::array<std::string_view, 2> kRequired = {"propertyId", "expectedVersion"};
  HESTO_TRY(read_record(value, "CounterpartRef", kCounterpartKeys, kRequired,
                        [&](std::string_view key, const JsonValue& v) { return read_counterpart_member(ref, key, v); }));
  return ref;
}

JsonResult<ClosePublicInput> close_public_input_from_value(const JsonValue& value) {
  ClosePublicInput in;
  // The four keys not listed (currency, swap, counterpart, mortgageYears) may be missing from the
  // object form. Because type and period are listed, the struct's defaults of Sale and Monthly
  // never stand in for a missing value.
  static constexpr std::array<std::string_view, 7> kRequired = {
      "expectedVersion", "propertyId", "type", "amount", "period", "buyer", "phone"};
  HESTO_TRY(read_record(value, "ClosePublicInput", kClosePublicKeys, kRequired,
                        [&](std::string_view key, const JsonValue& v) { return read_close_public_member(in, key, v); }));
  return in;
}

Result<DealClosePublicInput> read_deal_close_public_input(const JsonValue& payload) {
  DealClosePublicInput in;
  // Decoding runs through JsonDecode<ClosePublicInput>, so a fault at any depth, such as a
  // counterpart buyer of 5, is reported against `input` and not against the inner key.
  HESTO_TRY_ASSIGN(in.input, payload_field<ClosePublicInput>(payload, "input"));
  return in;
}

Result<CommissionUpdateInput> read_commission_update_input(const JsonValue& payload) {
  CommissionUpdateInput in;
  HESTO_TRY_ASSIGN(in.id, payload_string_field(payload, "id"));
  // This step cannot fail: a request without `input` is still read successfully, and judging it is
  // left to the body.
  in.input = member_as_sent(payload, "input");
  return in;
}

Result<ReceiptCreateInput> read_receipt_create_input(const JsonValue& payload) {
  ReceiptCreateInput in;
  HESTO_TRY_ASSIGN(in.id, payload_string_field(payload, "id"));
  HESTO_TRY_ASSIGN(in.amount, payload_string_field(payload, "amount"));
  // The optional type accepts absence and null, but a wrong type is still refused: a date of 1
  // fails and is not treated as missing.
  HESTO_TRY_ASSIGN(in.date, payload_field<std::optional<std::string>>(payload, "date"));
  HESTO_TRY_ASSIGN(in.expected_version, payload_field<std::optional<std::int64_t>>(payload, "expectedVersion"));
  return in;
}

Result<ReceiptCorrectInput> read_receipt_correct_input(const JsonValue& payload) {
  ReceiptCorrectInput in;
  // The order of these reads decides which fault is answered. A payload with only id and amount
  // lacks three members, and the answer names receiptId because it is read before the others.
  HESTO_TRY_ASSIGN(in.id, payload_string_field(payload, "id"));
  HESTO_TRY_ASSIGN(in.receipt_id, payload_string_field(payload, "receiptId"));
  HESTO_TRY_ASSIGN(in.amount, payload_string_field(payload, "amount"));
  HESTO_TRY_ASSIGN(in.reason, payload_string_field(payload, "reason"));
  HESTO_TRY_ASSIGN(in.expected_version, payload_field<std::int64_t>(payload, "expectedVersion"));
  return in;
}

Result<ReceiptPrintedInput> read_receipt_printed_input(const JsonValue& payload) {
  ReceiptPrintedInput in;
  HESTO_TRY_ASSIGN(in.id, payload_string_field(payload, "id"));
  HESTO_TRY_ASSIGN(in.receipt_id, payload_string_field(payload, "receiptId"));
  return in;
}

Result<RefundCreateInput> read_refund_create_input(const JsonValue& payload) {
  RefundCreateInput in;
  HESTO_TRY_ASSIGN(in.id, payload_string_field(payload, "id"));
  HESTO_TRY_ASSIGN(in.amount, payload_string_field(payload, "amount"));
  HESTO_TRY_ASSIGN(in.reason, payload_string_field(payload, "reason"));
  HESTO_TRY_ASSIGN(in.expected_version, payload_field<std::optional<std::int64_t>>(payload, "expectedVersion"));
  return in;
}

Result<DealRelistInput> read_deal_relist_input(const JsonValue& payload) {
  DealRelistInput in;
  HESTO_TRY_ASSIGN(in.id, payload_string_field(payload, "id"));
  HESTO_TRY_ASSIGN(in.reason, payload_string_field(payload, "reason"));
  HESTO_TRY_ASSIGN(in.date, payload_string_field(payload, "date"));
  in.options = member_as_sent(payload, "options");
  return in;
}

}  // namespace hesto
