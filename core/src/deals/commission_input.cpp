/*
 * Turns the JSON of a commission change and of a relisting into typed values. The conversions
 * return the JSON reader's own failure; read_commission_input and read_relist_options wrap it as a
 * failure of the request key `input` or `options`. Commission input goes through read_record with
 * a key table and a callback per member, while relist options sort out the array and object forms
 * by hand.
 */
#include "deals/commission_input.h"

#include <array>

#include "store/request_field.h"

namespace hesto {

namespace {

// An unknown key matches no branch and succeeds without touching `in`. A failed read returns at
// once and may leave `in` partly filled; the caller then drops it. A new member needs a branch
// here and an entry in kCommissionKeys.
JsonResult<void> read_commission_member(CommissionInput& in, std::string_view key, const JsonValue& v) {
  if (key == "mode") {
    HESTO_TRY_ASSIGN(in.mode, read_string(v));
  } else if (key == "value") {
    HESTO_TRY_ASSIGN(in.value, read_string(v));
  } else if (key == "base") {
    HESTO_TRY_ASSIGN(in.base, read_string(v));
  } else if (key == "months") {
    HESTO_TRY_ASSIGN(in.months, read_int64(v));
  } else if (key == "start") {
    HESTO_TRY_ASSIGN(in.start, read_string(v));
  } else if (key == "reason") {
    HESTO_TRY_ASSIGN(in.reason, read_string(v));
  } else if (key == "collection") {
    HESTO_TRY_ASSIGN(in.collection, read_optional_string(v));
  } else if (key == "paid") {
    HESTO_TRY_ASSIGN(in.paid, read_optional_string(v));
  } else if (key == "acknowledgeSettlement") {
    HESTO_TRY_ASSIGN(in.acknowledge_settlement, read_optional_bool(v));
  } else if (key == "expectedVersion") {
    HESTO_TRY_ASSIGN(in.expected_version, read_optional_int64(v));
  } else if (key == "noCommission") {
    HESTO_TRY_ASSIGN(in.no_commission, read_optional_bool(v));
  } else if (key == "paidOn") {
    HESTO_TRY_ASSIGN(in.paid_on, read_optional_string(v));
  }
  return {};
}

// The order is part of the format: it gives the positions of the array form, so moving a name
// changes what arrays mean.
constexpr std::array<std::string_view, 12> kCommissionKeys = {
    "mode", "value",    "base",  "months", "start",  "reason", "collection", "paid", "acknowledgeSettlement",
    "expectedVersion", "noCommission", "paidOn"};

// The unsigned test comes first, so values above the signed maximum are read without narrowing. A
// number held as signed passes when it is not negative; -1 and 2.0 fail.
JsonResult<std::uint64_t> read_uint64(const JsonValue& v) {
  if (v.is_number_unsigned()) return v.get<std::uint64_t>();
  if (v.is_number_integer() && v.get<std::int64_t>() >= 0) return static_cast<std::uint64_t>(v.get<std::int64_t>());
  return invalid_type(v, "u64");
}

}  // namespace

JsonResult<CommissionInput> commission_input_from_value(const JsonValue& value) {
  CommissionInput in;
  constexpr std::array<std::string_view, 6> kRequired = {"mode", "value", "base", "months", "start", "reason"};
  HESTO_TRY(read_record(value, "CommissionInput", kCommissionKeys, kRequired,
                        [&](std::string_view key, const JsonValue& member) {
                          return read_commission_member(in, key, member);
                        }));
  return in;
}

Result<CommissionInput> read_commission_input(const JsonValue& value) {
  auto in = commission_input_from_value(value);
  if (!in.ok()) return request_field_error("input", in.error());
  return std::move(in).value();
}

JsonResult<std::optional<CancellationDisposition>> read_cancellation_disposition(const JsonValue* value) {
  if (value == nullptr || value->is_null()) return std::optional<CancellationDisposition>();
  if (!value->is_string()) return invalid_type(*value, "a string");
  const std::string& word = value->get_ref<const std::string&>();
  if (word.empty()) return std::optional<CancellationDisposition>();
  if (word == "keep") return std::optional(CancellationDisposition::Keep);
  if (word == "refund") return std::optional(CancellationDisposition::Refund);
  return json_data_error("حدد مصير السعي المقبوض.");
}

JsonResult<RelistOptions> relist_options_from_value(const JsonValue& value) {
  RelistOptions options;
  const JsonValue* kind = nullptr;
  const JsonValue* disposition = nullptr;
  const JsonValue* version = nullptr;
  // Both forms end in the same three pointers. An array must have all three places, so an omitted
  // value is sent there as null; an object may leave out the last two keys.
  if (value.is_array()) {
    if (value.size() != 3) return invalid_length(value.size(), "struct RelistOptions with 3 elements");
    kind = &value[0];
    disposition = &value[1];
    version = &value[2];
  } else if (value.is_object()) {
    kind = find_member(value, "kind");
    disposition = find_member(value, "disposition");
    version = find_member(value, "expectedVersion");
    if (kind == nullptr) return missing_field("kind");
  } else {
    return invalid_type(value, "struct RelistOptions");
  }
  // Both forms have set `kind` by now. It is read first, so its failure is reported ahead of the
  // others.
  HESTO_TRY_ASSIGN(options.kind, read_string(*kind));
  HESTO_TRY_ASSIGN(options.disposition, read_cancellation_disposition(disposition));
  // Null leaves the version empty, which differs from 0, a version that can be expected.
  if (version != nullptr && !version->is_null()) {
    HESTO_TRY_ASSIGN(const std::uint64_t v, read_uint64(*version));
    options.expected_version = v;
  }
  return options;
}

Result<RelistOptions> read_relist_options(const JsonValue& value) {
  auto options = relist_options_from_value(value);
  if (!options.ok()) return request_field_error("options", options.error());
  return std::move(options).value();
}

}  // namespace hesto
