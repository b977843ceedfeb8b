// The `input` of commission_update and the `options` of deal_relist, read by
// the operations themselves (the dispatcher hands them over as sent).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "json/json_reader.h"
#include "deals/deal_record.h"
#include "base/result.h"

namespace hesto {

// Read from an object by key (other keys ignored) or from an array of exactly
// the twelve values in this order. The first six are required.
struct CommissionInput {
  std::string mode;  // "rate" selects rate mode; any other text amount mode
  std::string value;
  std::string base;
  std::int64_t months = 0;
  std::string start;
  std::string reason;
  std::optional<std::string> collection;  // "none" (absent), "full", "partial"
  std::optional<std::string> paid;
  std::optional<bool> acknowledge_settlement;
  std::optional<std::int64_t> expected_version;
  std::optional<bool> no_commission;
  std::optional<std::string> paid_on;
  bool operator==(const CommissionInput&) const = default;
};

JsonResult<CommissionInput> commission_input_from_value(const JsonValue& value);

// `value` is the payload's `input` as sent (null when absent); a failure is
// the request-field failure of the key `input` (label "البيانات").
Result<CommissionInput> read_commission_input(const JsonValue& value);

enum class RelistKind { Available, Cancelled };

// Read from an object by key (other keys ignored) or from an array of exactly
// three values. `kind` is any text here (the body refuses other words);
// `disposition` is absent, null, "" (none), "keep" or "refund";
// `expectedVersion` an unsigned whole number.
struct RelistOptions {
  std::string kind;
  std::optional<CancellationDisposition> disposition;
  std::optional<std::uint64_t> expected_version;
  bool operator==(const RelistOptions&) const = default;
};

JsonResult<RelistOptions> relist_options_from_value(const JsonValue& value);

// The disposition word: absent, null and "" are none; "keep" and "refund";
// anything else fails with the detail "حدد مصير السعي المقبوض.".
JsonResult<std::optional<CancellationDisposition>> read_cancellation_disposition(const JsonValue* value);

// `value` is the payload's `options` as sent (null when absent); a failure is
// the request-field failure of the key `options` (label "الخيارات").
Result<RelistOptions> read_relist_options(const JsonValue& value);

}  // namespace hesto
