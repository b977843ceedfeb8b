/*
 * Converts deals between JSON text and Deal values in both directions, and extracts a much smaller
 * Stamps value from the same kind of text. Each reader walks the members of an object once, picks
 * the field by key, marks the required keys it has seen, and afterwards reports the first one
 * missing in a fixed order. Keys it does not know are skipped. The first failure anywhere ends the
 * whole read, since the HESTO_TRY macros hand it up through the nested readers. The writers emit
 * members in a fixed order, and the key names on both sides must agree.
 */
#include "store/deal_record.h"

#include "json/json_writer.h"
#include "store/result.h"

namespace hesto {

namespace {

// Turns a reader of T into one that accepts null. The inner reader never sees null, so in the
// records below an explicit null and an absent key both end as none.
template <class T, class Reader>
JsonResult<std::optional<T>> optional_of(const JsonValue& value, Reader&& reader) {
  if (value.is_null()) return std::optional<T>();
  auto read = reader(value);
  if (!read.ok()) return std::move(read).error();
  return std::optional<T>(std::move(read).value());
}

// All or nothing: the first element that fails ends the read and the elements already converted
// are dropped. An empty array gives an empty vector, while null is a type error unless the caller
// wraps this in optional_of.
template <class T, class Reader>
JsonResult<std::vector<T>> list_of(const JsonValue& value, Reader&& reader) {
  if (!value.is_array()) return invalid_type(value, "a sequence");
  std::vector<T> out;
  out.reserve(value.size());
  for (const auto& element : value) {
    auto read = reader(element);
    if (!read.ok()) return std::move(read).error();
    out.push_back(std::move(read).value());
  }
  return out;
}

// `record` is used only for the error text, for example "struct Deal".
JsonResult<void> require_object(const JsonValue& value, std::string_view record) {
  if (!value.is_object()) return invalid_type(value, "struct " + std::string(record));
  return {};
}

// The position of the word in kCancellationDispositionWords becomes the enum value, so the table
// and the enum must keep the same order. write_deal_json indexes the same table in the other
// direction.
JsonResult<CancellationDisposition> read_disposition(const JsonValue& value) {
  auto index = read_word(value, kCancellationDispositionWords);
  if (!index.ok()) return std::move(index).error();
  return static_cast<CancellationDisposition>(index.value());
}

// All four members are required. They are tested in the order below whatever their order in the
// text, so an object holding only "title" is reported as missing "propertyId".
JsonResult<Counterpart> counterpart_from_value(const JsonValue& value) {
  HESTO_TRY(require_object(value, "Counterpart"));
  Counterpart c;
  // Separate flags are needed because the value alone cannot show a missing key: a version of 0 or
  // an empty title may really have been in the text.
  bool have_id = false, have_version = false, have_title = false, have_spec = false;
  for (const auto& [key, v] : object_members(value)) {
    if (key == "propertyId") {
      HESTO_TRY_ASSIGN(c.property_id, read_string(v));
      have_id = true;
    } else if (key == "version") {
      HESTO_TRY_ASSIGN(c.version, read_int64(v));
      have_version = true;
    } else if (key == "title") {
      HESTO_TRY_ASSIGN(c.title, read_string(v));
      have_title = true;
    } else if (key == "specifications") {
      HESTO_TRY_ASSIGN(c.specifications, specifications_from_value(v));
      have_spec = true;
    }
  }
  if (!have_id) return missing_field("propertyId");
  if (!have_version) return missing_field("version");
  if (!have_title) return missing_field("title");
  if (!have_spec) return missing_field("specifications");
  return c;
}

// Every member is required and read as a string. The amounts stay text, with no check here that
// they are numbers.
JsonResult<Correction> correction_from_value(const JsonValue& value) {
  HESTO_TRY(require_object(value, "Correction"));
  Correction c;
  bool have_at = false, have_previous = false, have_amount = false, have_reason = false;
  for (const auto& [key, v] : object_members(value)) {
    if (key == "at") {
      HESTO_TRY_ASSIGN(c.at, read_string(v));
      have_at = true;
    } else if (key == "previous") {
      HESTO_TRY_ASSIGN(c.previous, read_string(v));
      have_previous = true;
    } else if (key == "amount") {
      HESTO_TRY_ASSIGN(c.amount, read_string(v));
      have_amount = true;
    } else if (key == "reason") {
      HESTO_TRY_ASSIGN(c.reason, read_string(v));
      have_reason = true;
    }
  }
  if (!have_at) return missing_field("at");
  if (!have_previous) return missing_field("previous");
  if (!have_amount) return missing_field("amount");
  if (!have_reason) return missing_field("reason");
  return c;
}

// Only id, amount and date are required. The other three members have no flag, so receipts without
// them are accepted.
JsonResult<Receipt> receipt_from_value(const JsonValue& value) {
  HESTO_TRY(require_object(value, "Receipt"));
  Receipt r;
  bool have_id = false, have_amount = false, have_date = false;
  for (const auto& [key, v] : object_members(value)) {
    if (key == "id") {
      HESTO_TRY_ASSIGN(r.id, read_string(v));
      have_id = true;
    } else if (key == "amount") {
      HESTO_TRY_ASSIGN(r.amount, read_string(v));
      have_amount = true;
    } else if (key == "date") {
      HESTO_TRY_ASSIGN(r.date, read_string(v));
      have_date = true;
    } else if (key == "correctedAmount") {
      HESTO_TRY_ASSIGN(r.corrected_amount, read_optional_string(v));
    } else if (key == "corrections") {
      // The lambda gives list_of the one-argument form that optional_of calls. Null becomes none,
      // while [] becomes a present, empty list, and write_receipt keeps that difference.
      HESTO_TRY_ASSIGN(r.corrections, optional_of<std::vector<Correction>>(v, [](const JsonValue& list) {
                         return list_of<Correction>(list, correction_from_value);
                       }));
    } else if (key == "recordedAt") {
      HESTO_TRY_ASSIGN(r.recorded_at, read_optional_string(v));
    }
  }
  if (!have_id) return missing_field("id");
  if (!have_amount) return missing_field("amount");
  if (!have_date) return missing_field("date");
  return r;
}

// Unlike a receipt, a refund must carry a reason; recordedAt is its only optional member.
JsonResult<Refund> refund_from_value(const JsonValue& value) {
  HESTO_TRY(require_object(value, "Refund"));
  Refund r;
  bool have_id = false, have_amount = false, have_date = false, have_reason = false;
  for (const auto& [key, v] : object_members(value)) {
    if (key == "id") {
      HESTO_TRY_ASSIGN(r.id, read_string(v));
      have_id = true;
    } else if (key == "amount") {
      HESTO_TRY_ASSIGN(r.amount, read_string(v));
      have_amount = true;
    } else if (key == "date") {
      HESTO_TRY_ASSIGN(r.date, read_string(v));
      have_date = true;
    } else if (key == "reason") {
      HESTO_TRY_ASSIGN(r.reason, read_string(v));
      have_reason = true;
    } else if (key == "recordedAt") {
      HESTO_TRY_ASSIGN(r.recorded_at, read_optional_string(v));
    }
  }
  if (!have_id) return missing_field("id");
  if (!have_amount) return missing_field("amount");
  if (!have_date) return missing_field("date");
  if (!have_reason) return missing_field("reason");
  return r;
}

JsonResult<CommissionHistory> history_from_value(const JsonValue& value) {
  HESTO_TRY(require_object(value, "CommissionHistory"));
  CommissionHistory h;
  // One slot per required key, numbered as in kRequired below. "monthly" is optional and has no
  // slot, so "months" is number 4.
  bool have[7] = {};
  for (const auto& [key, v] : object_members(value)) {
    if (key == "at") {
      HESTO_TRY_ASSIGN(h.at, read_string(v));
      have[0] = true;
    } else if (key == "reason") {
      HESTO_TRY_ASSIGN(h.reason, read_string(v));
      have[1] = true;
    } else if (key == "rate") {
      HESTO_TRY_ASSIGN(h.rate, read_string(v));
      have[2] = true;
    } else if (key == "fee") {
      HESTO_TRY_ASSIGN(h.fee, read_string(v));
      have[3] = true;
    } else if (key == "monthly") {
      HESTO_TRY_ASSIGN(h.monthly, read_optional_string(v));
    } else if (key == "months") {
      HESTO_TRY_ASSIGN(h.months, read_int64(v));
      have[4] = true;
    } else if (key == "start") {
      HESTO_TRY_ASSIGN(h.start, read_string(v));
      have[5] = true;
    } else if (key == "base") {
      HESTO_TRY_ASSIGN(h.base, read_string(v));
      have[6] = true;
    }
  }
  // The order must match the slot numbers set above, or the error names the wrong key. With
  // have[4] false, for example, the result is missing_field("months").
  constexpr std::string_view kRequired[7] = {"at", "reason", "rate", "fee", "months", "start", "base"};
  for (int i = 0; i < 7; ++i) {
    if (!have[i]) return missing_field(kRequired[i]);
  }
  return h;
}

// Required members of a deal, in the order they are tested.
enum DealRequired {
  // kRequiredCount must stay last: with 15 enumerators before it, its value is 15, and it sizes
  // both the key table and the flags in deal_from_value.
  kId, kPropertyId, kTitle, kType, kAmount, kPeriod, kRate, kMonths, kStart, kDate, kFee,
  kBuyer, kPhone, kReceipts, kReturned, kRequiredCount
};
// Indexed by DealRequired, so both lists must change together: kMonths is 7 and entry 7 is
// "months". A key left out at the end would still compile and give an empty name in the error.
constexpr std::string_view kDealRequiredKeys[kRequiredCount] = {
    "id", "propertyId", "title", "type", "amount", "period", "rate", "months",
    "start", "date", "fee", "buyer", "phone", "receipts", "returned"};

void write_counterpart(const Counterpart& c, JsonTextWriter& out) {
  out.begin_object();
  out.member_string("propertyId", c.property_id);
  out.member_integer("version", c.version);
  out.member_string("title", c.title);
  out.key("specifications");
  write_specifications(c.specifications, out);
  out.end_object();
}

void write_receipt(const Receipt& r, JsonTextWriter& out) {
  out.begin_object();
  out.member_string("id", r.id);
  out.member_string("amount", r.amount);
  out.member_string("date", r.date);
  out.member_optional_string("correctedAmount", r.corrected_amount);
  // No list leaves the key out, whereas an empty list writes [], so reading the text back gives
  // the same state.
  if (r.corrections) {
    out.key("corrections");
    out.begin_array();
    for (const auto& c : *r.corrections) {
      out.begin_object();
      out.member_string("at", c.at);
      out.member_string("previous", c.previous);
      out.member_string("amount", c.amount);
      out.member_string("reason", c.reason);
      out.end_object();
    }
    out.end_array();
  }
  out.member_optional_string("recordedAt", r.recorded_at);
  out.end_object();
}

void write_refund(const Refund& r, JsonTextWriter& out) {
  out.begin_object();
  out.member_string("id", r.id);
  out.member_string("amount", r.amount);
  out.member_string("date", r.date);
  out.member_string("reason", r.reason);
  out.member_optional_string("recordedAt", r.recorded_at);
  out.end_object();
}

void write_history(const CommissionHistory& h, JsonTextWriter& out) {
  out.begin_object();
  out.member_string("at", h.at);
  out.member_string("reason", h.reason);
  out.member_string("rate", h.rate);
  out.member_string("fee", h.fee);
  // Written with the or-null form, unlike the optional strings of receipts and refunds.
  // history_from_value does not require this key.
  out.member_string_or_null("monthly", h.monthly);
  out.member_integer("months", h.months);
  out.member_string("start", h.start);
  out.member_string("base", h.base);
  out.end_object();
}

// Keeps only whether the entry has a recordedAt that is not null. The value itself is not checked,
// so even a number counts as recorded; an entry without the key, or with null, gives false.
JsonResult<Stamps::Entry> entry_from_value(const JsonValue& value) {
  HESTO_TRY(require_object(value, "Entry"));
  const JsonValue* recorded = find_member(value, "recordedAt");
  return Stamps::Entry{recorded != nullptr && !recorded->is_null()};
}

}  // namespace

// Values are checked during the walk and missing keys only after it, so a member of the wrong type
// is reported even when a required key is absent as well.
JsonResult<Deal> deal_from_value(const JsonValue& value) {
  HESTO_TRY(require_object(value, "Deal"));
  Deal d;
  bool have[kRequiredCount] = {};
  for (const auto& [key, v] : object_members(value)) {
    if (key == "feeRule") {
      HESTO_TRY_ASSIGN(d.fee_rule, read_optional_int64(v));
    } else if (key == "currency") {
      HESTO_TRY_ASSIGN(d.currency, read_optional_string(v));
    } else if (key == "swapPair") {
      HESTO_TRY_ASSIGN(d.swap_pair, read_optional_string(v));
    } else if (key == "swap") {
      HESTO_TRY_ASSIGN(d.swap, optional_of<SwapTerms>(v, swap_terms_from_value));
    } else if (key == "version") {
      // Not among the required keys: a deal without "version" is accepted and keeps the default
      // from Deal. write_deal_json writes the member in every case.
      HESTO_TRY_ASSIGN(d.version, read_int64(v));
    } else if (key == "counterpart") {
      HESTO_TRY_ASSIGN(d.counterpart, optional_of<Counterpart>(v, counterpart_from_value));
    } else if (key == "cancellationDisposition") {
      HESTO_TRY_ASSIGN(d.cancellation_disposition,
                       optional_of<CancellationDisposition>(v, read_disposition));
    } else if (key == "refunds") {
      // Refunds may be null or absent, which gives none; an empty array stays a present, empty
      // list.
      HESTO_TRY_ASSIGN(d.refunds, optional_of<std::vector<Refund>>(v, [](const JsonValue& list) {
                         return list_of<Refund>(list, refund_from_value);
                       }));
    } else if (key == "cancelled") {
      HESTO_TRY_ASSIGN(d.cancelled, read_optional_bool(v));
    } else if (key == "returnedOn") {
      HESTO_TRY_ASSIGN(d.returned_on, read_optional_string(v));
    } else if (key == "mortgageYears") {
      HESTO_TRY_ASSIGN(d.mortgage_years, read_optional_int64(v));
    } else if (key == "commissionPending") {
      HESTO_TRY_ASSIGN(d.commission_pending, read_optional_bool(v));
    } else if (key == "commissionHistory") {
      HESTO_TRY_ASSIGN(d.commission_history,
                       optional_of<std::vector<CommissionHistory>>(v, [](const JsonValue& list) {
                         return list_of<CommissionHistory>(list, history_from_value);
                       }));
    } else if (key == "commissionBase") {
      HESTO_TRY_ASSIGN(d.commission_base, read_optional_string(v));
    } else if (key == "id") {
      HESTO_TRY_ASSIGN(d.id, read_string(v));
      have[kId] = true;
    } else if (key == "propertyId") {
      HESTO_TRY_ASSIGN(d.property_id, read_string(v));
      have[kPropertyId] = true;
    } else if (key == "title") {
      HESTO_TRY_ASSIGN(d.title, read_string(v));
      have[kTitle] = true;
    } else if (key == "type") {
      HESTO_TRY_ASSIGN(d.type, read_transaction_type(v));
      have[kType] = true;
    } else if (key == "amount") {
      HESTO_TRY_ASSIGN(d.amount, read_string(v));
      have[kAmount] = true;
    } else if (key == "period") {
      HESTO_TRY_ASSIGN(d.period, read_rent_period(v));
      have[kPeriod] = true;
    } else if (key == "rate") {
      HESTO_TRY_ASSIGN(d.rate, read_string(v));
      have[kRate] = true;
    } else if (key == "monthly") {
      HESTO_TRY_ASSIGN(d.monthly, read_optional_string(v));
    } else if (key == "months") {
      HESTO_TRY_ASSIGN(d.months, read_int64(v));
      have[kMonths] = true;
    } else if (key == "start") {
      HESTO_TRY_ASSIGN(d.start, read_string(v));
      have[kStart] = true;
    } else if (key == "date") {
      HESTO_TRY_ASSIGN(d.date, read_string(v));
      have[kDate] = true;
    } else if (key == "fee") {
      HESTO_TRY_ASSIGN(d.fee, read_string(v));
      have[kFee] = true;
    } else if (key == "buyer") {
      HESTO_TRY_ASSIGN(d.buyer, read_string(v));
      have[kBuyer] = true;
    } else if (key == "phone") {
      HESTO_TRY_ASSIGN(d.phone, read_string(v));
      have[kPhone] = true;
    } else if (key == "receipts") {
      // Calls list_of directly, so unlike refunds a null here is an error. A deal without receipts
      // must carry an empty array.
      HESTO_TRY_ASSIGN(d.receipts, list_of<Receipt>(v, receipt_from_value));
      have[kReceipts] = true;
    } else if (key == "returned") {
      HESTO_TRY_ASSIGN(d.returned, read_bool(v));
      have[kReturned] = true;
    } else if (key == "returnReason") {
      HESTO_TRY_ASSIGN(d.return_reason, read_optional_string(v));
    } else if (key == "originalFee") {
      HESTO_TRY_ASSIGN(d.original_fee, read_optional_string(v));
    } else if (key == "returnedAt") {
      HESTO_TRY_ASSIGN(d.returned_at, read_optional_string(v));
    }
  }
  // The enum order decides which key is named when several are missing, not the order in the text:
  // an empty object is reported as missing "id".
  for (int i = 0; i < kRequiredCount; ++i) {
    if (!have[i]) return missing_field(kDealRequiredKeys[i]);
  }
  return d;
}

JsonResult<Deal> parse_deal_json(std::string_view text) { return decode_json_text<Deal>(text); }

// The member order is fixed here and does not follow the text the deal was read from. Keys that
// deal_from_value skipped are not held in Deal, so they do not survive reading and writing again.
std::string write_deal_json(const Deal& d) {
  std::string text;
  // Room for 1024 characters up front saves repeated growth; longer deals simply extend the
  // string.
  text.reserve(1024);
  JsonTextWriter out(text);
  out.begin_object();
  out.member_optional_integer("feeRule", d.fee_rule);
  out.member_optional_string("currency", d.currency);
  out.member_optional_string("swapPair", d.swap_pair);
  // No out.key call comes first, unlike for the counterpart below, because the helper is
  // responsible for the whole field.
  if (d.swap) write_swap_terms_field(*d.swap, out);
  out.member_integer("version", d.version);
  if (d.counterpart) {
    out.key("counterpart");
    write_counterpart(*d.counterpart, out);
  }
  // The reverse of read_disposition: the enum value is the index into the word table.
  if (d.cancellation_disposition) {
    out.member_string("cancellationDisposition",
                      kCancellationDispositionWords[static_cast<int>(*d.cancellation_disposition)]);
  }
  // None leaves "refunds" out and an empty list writes [], matching the two states the reader
  // tells apart.
  if (d.refunds) {
    out.key("refunds");
    out.begin_array();
    for (const auto& r : *d.refunds) write_refund(r, out);
    out.end_array();
  }
  out.member_optional_boolean("cancelled", d.cancelled);
  out.member_optional_string("returnedOn", d.returned_on);
  out.member_integer_or_null("mortgageYears", d.mortgage_years);
  out.member_optional_boolean("commissionPending", d.commission_pending);
  if (d.commission_history) {
    out.key("commissionHistory");
    out.begin_array();
    for (const auto& h : *d.commission_history) write_history(h, out);
    out.end_array();
  }
  out.member_optional_string("commissionBase", d.commission_base);
  out.member_string("id", d.id);
  out.member_string("propertyId", d.property_id);
  out.member_string("title", d.title);
  write_transaction_type_field("type", d.type, out);
  out.member_string("amount", d.amount);
  write_period_field(d.period, out);
  out.member_string("rate", d.rate);
  out.member_string_or_null("monthly", d.monthly);
  out.member_integer("months", d.months);
  out.member_string("start", d.start);
  out.member_string("date", d.date);
  out.member_string("fee", d.fee);
  out.member_string("buyer", d.buyer);
  out.member_string("phone", d.phone);
  // Written even when there are no receipts, because deal_from_value requires the key and accepts
  // an empty array.
  out.key("receipts");
  out.begin_array();
  for (const auto& r : d.receipts) write_receipt(r, out);
  out.end_array();
  out.member_boolean("returned", d.returned);
  out.member_optional_string("returnReason", d.return_reason);
  out.member_optional_string("originalFee", d.original_fee);
  out.member_optional_string("returnedAt", d.returned_at);
  out.end_object();
  return text;
}

// Looks at four keys only and requires none of them, so text that parse_deal_json rejects for a
// missing member can still succeed here. Fields whose key is absent keep the defaults of Stamps.
// Malformed JSON or a top-level value that is not an object still fails.
JsonResult<Stamps> parse_deal_stamps(std::string_view text) {
  HESTO_TRY_ASSIGN(JsonValue value, parse_json(text));
  HESTO_TRY(require_object(value, "Stamps"));
  Stamps stamps;
  for (const auto& [key, v] : object_members(value)) {
    if (key == "receipts") {
      HESTO_TRY_ASSIGN(stamps.receipts, list_of<Stamps::Entry>(v, entry_from_value));
    } else if (key == "refunds") {
      // As in deal_from_value, refunds may be null while receipts may not.
      HESTO_TRY_ASSIGN(stamps.refunds, optional_of<std::vector<Stamps::Entry>>(v, [](const JsonValue& list) {
                         return list_of<Stamps::Entry>(list, entry_from_value);
                       }));
    } else if (key == "returned") {
      HESTO_TRY_ASSIGN(stamps.returned, read_bool(v));
    } else if (key == "returnedAt") {
      // Only presence matters: any value other than null sets this to true, whatever its type.
      stamps.returned_at = !v.is_null();
    }
  }
  return stamps;
}

}  // namespace hesto
