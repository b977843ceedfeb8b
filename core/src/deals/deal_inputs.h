// Reading the inputs of the deal operations (deal_close_public, the
// commission, receipts, refunds and relisting).
//
// Read by the rules of every mutating operation's input (service/mutation_inputs.h):
// JSON types only, first failure is the answer under the key's Arabic label.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "json/json_reader.h"
#include "properties/property_input.h"
#include "store/property_record.h"

namespace hesto {

// The other property of a swap closed on both properties: `propertyId`,
// `expectedVersion` (its version, compared by the deal body), optional
// `buyer` and `phone`.
struct CounterpartRef {
  std::string property_id;
  std::int64_t expected_version = 0;
  std::optional<std::string> buyer;
  std::optional<std::string> phone;

  bool operator==(const CounterpartRef&) const = default;
};

// Reads a CounterpartRef from a JSON object by member name (unknown members
// ignored; a missing required member or a value of the wrong type fails), or
// from a JSON array of exactly its four values in the order of the struct.
JsonResult<CounterpartRef> read_counterpart_ref(const JsonValue& value);

// The `input` of deal_close_public. `period` is required for every deal type,
// a sale included.
struct ClosePublicInput {
  std::optional<std::string> currency;
  std::optional<SwapInput> swap;  // words checked by the deal body
  std::optional<CounterpartRef> counterpart;
  std::int64_t expected_version = 0;  // the property's version
  std::optional<std::int64_t> mortgage_years;
  std::string property_id;
  TransactionType type = TransactionType::Sale;
  std::string amount;  // money text, checked by the deal body
  RentPaymentPeriod period = RentPaymentPeriod::Monthly;
  std::string buyer;
  std::string phone;

  bool operator==(const ClosePublicInput&) const = default;
};

// Reads a ClosePublicInput from a JSON object by member name, or from a JSON
// array of exactly its eleven values in the order of the struct, by the same
// rules as read_counterpart_ref; any failure inside `swap` or `counterpart`
// fails the whole record.
JsonResult<ClosePublicInput> close_public_input_from_value(const JsonValue& value);

template <>
struct JsonDecode<ClosePublicInput> {
  static JsonResult<ClosePublicInput> decode(const JsonValue& v) { return close_public_input_from_value(v); }
};

// deal_close_public: the record `input`, read in one step; any failure inside
// it is refused under the key `input`.
struct DealClosePublicInput {
  ClosePublicInput input;
};
Result<DealClosePublicInput> read_deal_close_public_input(const JsonValue& payload);

// commission_update: `id`; the member `input` is read by the body's own
// reader of the commission input and is handed over as sent (null when
// absent).
struct CommissionUpdateInput {
  std::string id;
  JsonValue input;
};
Result<CommissionUpdateInput> read_commission_update_input(const JsonValue& payload);

// receipt_create: `id`, `amount`, optional `date`, optional `expectedVersion`
// (compared with the deal's version only when given).
struct ReceiptCreateInput {
  std::string id;
  std::string amount;
  std::optional<std::string> date;
  std::optional<std::int64_t> expected_version;
};
Result<ReceiptCreateInput> read_receipt_create_input(const JsonValue& payload);

// receipt_correct: `id`, `receiptId`, `amount`, `reason`, `expectedVersion`.
struct ReceiptCorrectInput {
  std::string id;
  std::string receipt_id;
  std::string amount;
  std::string reason;
  std::int64_t expected_version = 0;
};
Result<ReceiptCorrectInput> read_receipt_correct_input(const JsonValue& payload);

// receipt_printed: `id`, `receiptId`.
struct ReceiptPrintedInput {
  std::string id;
  std::string receipt_id;
};
Result<ReceiptPrintedInput> read_receipt_printed_input(const JsonValue& payload);

// refund_create: `id`, `amount`, `reason`, optional `expectedVersion`.
struct RefundCreateInput {
  std::string id;
  std::string amount;
  std::string reason;
  std::optional<std::int64_t> expected_version;
};
Result<RefundCreateInput> read_refund_create_input(const JsonValue& payload);

// deal_relist: `id`, `reason`, `date`; the member `options` is read by the
// body's own reader of the relist options and is handed over as sent (null
// when absent).
struct DealRelistInput {
  std::string id;
  std::string reason;
  std::string date;
  JsonValue options;
};
Result<DealRelistInput> read_deal_relist_input(const JsonValue& payload);


}  // namespace hesto
