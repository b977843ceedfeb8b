// Reading the inputs of the mutating operations.
//
// Each reader takes the request payload as the page sent it and reads that
// operation's inputs in their fixed order, stopping at the first failure:
// VALIDATION_ERROR "بيانات الطلب غير صالحة: {}" with the Arabic label of the
// key that failed (and one WARN line naming it, see store/request_field.h).
// Readers check only JSON types: a text is any JSON string, taken unchanged
// (no trimming); an integer is a JSON integer that fits signed 64 bits; an
// optional input absent or null is "not given". Unknown keys, `operationId`
// among them, are ignored; a payload that is not an object reads like an
// empty one. Ids are handed to the bodies unchecked.
//
// The readers run before any session check: a payload that cannot be read is
// refused even while the session is locked, and no body, access check or
// grant is touched. They read nothing from the store and never log anything
// but the field failure line.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "json/json_reader.h"
#include "properties/property_input.h"
#include "store/client_record.h"
#include "store/office_record.h"
#include "store/property_record.h"
#include "store/result.h"

namespace hesto {

// client_save: the record `client`, read in one step; any failure inside it
// is refused under the key `client`.
struct ClientSaveInput {
  Client client;
};
Result<ClientSaveInput> read_client_save_input(const JsonValue& payload);

// Whether a criteria name may be kept on a saved client request: every name
// but exactly `landmark` and `strategicPosition` (case-sensitive; an empty
// name passes).
bool is_public_property_field(std::string_view name);

// The criteria of a client request as the client_save body stores them: the
// private names dropped, the rest in byte order of their names. The body
// calls it after its access check.
std::map<std::string, std::string> public_client_criteria(const std::map<std::string, std::string>& criteria);

// office_save: the record `office`, read in one step.
struct OfficeSaveInput {
  Office office;
};
Result<OfficeSaveInput> read_office_save_input(const JsonValue& payload);

// property_archive: `id`, `reason` (the body refuses a blank reason).
struct PropertyArchiveInput {
  std::string id;
  std::string reason;
};
Result<PropertyArchiveInput> read_property_archive_input(const JsonValue& payload);

// property_restore: `id`.
struct PropertyRestoreInput {
  std::string id;
};
Result<PropertyRestoreInput> read_property_restore_input(const JsonValue& payload);

// property_remove_archived: `id`, `expectedVersion` (required).
struct PropertyRemoveArchivedInput {
  std::string id;
  std::int64_t expected_version = 0;
};
Result<PropertyRemoveArchivedInput> read_property_remove_archived_input(const JsonValue& payload);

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
// ignored; a missing required member or a value of the wrong type fails).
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

// Reads a ClosePublicInput from a JSON object by member name, by the same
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

// reminder_set: `clientId`, optional `days`, optional `date`, optional `note`.
struct ReminderSetInput {
  std::string client_id;
  std::optional<std::int64_t> days;
  std::optional<std::string> date;
  std::optional<std::string> note;
};
Result<ReminderSetInput> read_reminder_set_input(const JsonValue& payload);

// reminder_postpone: `clientId`, `days`.
struct ReminderPostponeInput {
  std::string client_id;
  std::int64_t days = 0;
};
Result<ReminderPostponeInput> read_reminder_postpone_input(const JsonValue& payload);

// reminder_done: `clientId`.
struct ReminderDoneInput {
  std::string client_id;
};
Result<ReminderDoneInput> read_reminder_done_input(const JsonValue& payload);

}  // namespace hesto
