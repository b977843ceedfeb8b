// The deal record: the JSON text in the `data` column of a `deals` row.
//
// A stored deal text must survive any number of read/write rounds byte for
// byte: write_deal_json writes every member in the record's declared order,
// leaves out absent optional members (except `mortgageYears` and `monthly`,
// and `monthly` of a commission-history entry, which are written as null),
// and parse_deal_json reads such a text back into an equal record.
//
// Reading rules: a deal is a JSON object; members in any order; unknown
// members skipped; a key twice fails; every value has its field's JSON kind
// (integers in the signed 64-bit range, no fraction or exponent form); an
// optional field also takes null (absent); `version` takes no null and reads
// as 0 when missing; `receipts` must be an array. Required members are
// tested, after the object, in this order: id, propertyId, title, type,
// amount, period, rate, months, start, date, fee, buyer, phone, receipts,
// returned. Only white space may follow the object.
//
// Amounts, rates and dates are kept as the texts stored; the deal operations
// compute with them. The records are plain values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "json/json_reader.h"
#include "store/property_record.h"

namespace hesto {

enum class CancellationDisposition { Keep, Refund };

inline constexpr std::array<std::string_view, 2> kCancellationDispositionWords = {"keep", "refund"};

// The other property of a swap or mortgage as it stood at closing.
struct Counterpart {
  std::string property_id;
  std::int64_t version = 0;  // required when read
  std::string title;
  Specifications specifications;
  bool operator==(const Counterpart&) const = default;
};

// One correction of a receipt; every member required.
struct Correction {
  std::string at;        // stamp text
  std::string previous;  // money text in force before
  std::string amount;    // money text in force after
  std::string reason;
  bool operator==(const Correction&) const = default;
};

// One commission payment received. The amount that counts is
// corrected_amount when present, else amount.
struct Receipt {
  std::string id;
  std::string amount;
  std::string date;
  std::optional<std::string> corrected_amount;
  std::optional<std::vector<Correction>> corrections;
  std::optional<std::string> recorded_at;
  bool operator==(const Receipt&) const = default;
};

// One payment made back to the party.
struct Refund {
  std::string id;
  std::string amount;
  std::string date;
  std::string reason;
  std::optional<std::string> recorded_at;
  bool operator==(const Refund&) const = default;
};

// One setting or change of the commission.
struct CommissionHistory {
  std::string at;
  std::string reason;
  std::string rate;
  std::string fee;
  std::optional<std::string> monthly;  // written as null when absent
  std::int64_t months = 0;
  std::string start;
  std::string base;
  bool operator==(const CommissionHistory&) const = default;
};

// The 33 fields in stored order.
struct Deal {
  std::optional<std::int64_t> fee_rule;
  std::optional<std::string> currency;
  std::optional<std::string> swap_pair;
  std::optional<SwapTerms> swap;
  std::int64_t version = 0;
  std::optional<Counterpart> counterpart;
  std::optional<CancellationDisposition> cancellation_disposition;
  std::optional<std::vector<Refund>> refunds;
  std::optional<bool> cancelled;
  std::optional<std::string> returned_on;
  std::optional<std::int64_t> mortgage_years;  // written as null when absent
  std::optional<bool> commission_pending;
  std::optional<std::vector<CommissionHistory>> commission_history;
  std::optional<std::string> commission_base;
  std::string id;
  std::string property_id;
  std::string title;
  TransactionType type = TransactionType::Sale;
  std::string amount;
  RentPaymentPeriod period = RentPaymentPeriod::Monthly;
  std::string rate;
  std::optional<std::string> monthly;  // written as null when absent
  std::int64_t months = 1;
  std::string start;
  std::string date;
  std::string fee;
  std::string buyer;
  std::string phone;
  std::vector<Receipt> receipts;
  bool returned = false;
  std::optional<std::string> return_reason;
  std::optional<std::string> original_fee;
  std::optional<std::string> returned_at;

  bool operator==(const Deal&) const = default;
};

// Reads one stored deal text. The caller answers validation_error of a
// failure; the row is never touched here.
JsonResult<Deal> parse_deal_json(std::string_view text);
JsonResult<Deal> deal_from_value(const JsonValue& value);

// The compact stored text of the deal. Never fails.
std::string write_deal_json(const Deal& deal);

// The partial reading of a deal that the start-up repair of entry stamps
// uses. Each entry tells only whether its `recordedAt` is present and not
// null; `returned_at` the same for the deal's `returnedAt` (the empty text
// counts as present). `receipts` absent is empty, null fails; `refunds`
// absent or null is no list; `returned` absent is false. Every other member
// is skipped whatever its value.
struct Stamps {
  struct Entry {
    bool recorded_at = false;
    bool operator==(const Entry&) const = default;
  };
  std::vector<Entry> receipts;
  std::optional<std::vector<Entry>> refunds;
  bool returned = false;
  bool returned_at = false;
  bool operator==(const Stamps&) const = default;
};

JsonResult<Stamps> parse_deal_stamps(std::string_view text);

template <>
struct JsonDecode<Deal> {
  static JsonResult<Deal> decode(const JsonValue& v) { return deal_from_value(v); }
};

}  // namespace hesto
