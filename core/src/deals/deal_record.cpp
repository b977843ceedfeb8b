/*
 * Turns one deal into compact JSON text and back. Reading runs from the text through a parsed
 * JsonValue to deal_from_value, which hands each member to a reader by key; nested objects have
 * their own readers of the same shape, and the first failure ends the whole reading. Writing walks
 * the record in a fixed order, so the sequence of calls in the write functions is itself the
 * stored format. A field therefore lives in two places, a read branch and a write call, and both
 * must agree on key and kind. A second, looser reading takes only stamp presence from the same
 * text.
 */
#include "deals/deal_record.h"

#include <array>

#include "json/json_writer.h"
#include "base/result.h"

namespace hesto {

namespace {

// Maps a word to the enum by its position in kCancellationDispositionWords: "keep" is at 0 and
// becomes Keep, "refund" is at 1 and becomes Refund. The match is exact, so "Keep" is refused.
JsonResult<CancellationDisposition> read_disposition(const JsonValue& value) {
  auto index = read_word(value, kCancellationDispositionWords);
  if (!index.ok()) return std::move(index).error();
  // The cast relies on the word table and the enumerators standing in the same order. Reordering
  // one alone would silently swap the meaning of stored deals.
  return static_cast<CancellationDisposition>(index.value());
}

// Every member is required here, `version` included, unlike the deal's own `version`, which may be
// missing. The table order decides which absent member is reported first.
JsonResult<Counterpart> counterpart_from_value(const JsonValue& value) {
  Counterpart c;
  static constexpr std::array<std::string_view, 4> kRequired = {"propertyId", "version", "title",
                                                                "specifications"};
  HESTO_TRY(read_record_members(value, "Counterpart", kRequired,
                                [&](std::string_view key, const JsonValue& v) -> JsonResult<void> {
                                  if (key == "propertyId") {
                                    HESTO_TRY_ASSIGN(c.property_id, read_string(v));
                                  } else if (key == "version") {
                                    HESTO_TRY_ASSIGN(c.version, read_int64(v));
                                  } else if (key == "title") {
                                    HESTO_TRY_ASSIGN(c.title, read_string(v));
                                  } else if (key == "specifications") {
                                    // A failure inside the specifications fails the counterpart,
                                    // and with it the whole deal; a half-read counterpart is never
                                    // returned.
                                    HESTO_TRY_ASSIGN(c.specifications, specifications_from_value(v));
                                  }
                                  // Also reached for a key with no branch above, which is how
                                  // unknown members are skipped. A misspelt key in a branch would
                                  // thus show up only as a lost or default value, not as an error.
                                  return {};
                                }));
  return c;
}

// Reads one element of a receipt's `corrections`. With {"at":"a","amount":"1","reason":"r"} each
// branch succeeds, and the table then yields "missing field `previous`".
JsonResult<Correction> correction_from_value(const JsonValue& value) {
  Correction c;
  static constexpr std::array<std::string_view, 4> kRequired = {"at", "previous", "amount", "reason"};
  HESTO_TRY(read_record_members(value, "Correction", kRequired,
                                [&](std::string_view key, const JsonValue& v) -> JsonResult<void> {
                                  if (key == "at") {
                                    HESTO_TRY_ASSIGN(c.at, read_string(v));
                                  } else if (key == "previous") {
                                    HESTO_TRY_ASSIGN(c.previous, read_string(v));
                                  } else if (key == "amount") {
                                    HESTO_TRY_ASSIGN(c.amount, read_string(v));
                                  } else if (key == "reason") {
                                    HESTO_TRY_ASSIGN(c.reason, read_string(v));
                                  }
                                  return {};
                                }));
  return c;
}

// Only three of the six members are in the table; the other three use optional readers, so both a
// missing member and a null leave the field empty. Amounts stay text here and are not checked for
// being numbers.
JsonResult<Receipt> receipt_from_value(const JsonValue& value) {
  Receipt r;
  static constexpr std::array<std::string_view, 3> kRequired = {"id", "amount", "date"};
  HESTO_TRY(read_record_members(
      value, "Receipt", kRequired, [&](std::string_view key, const JsonValue& v) -> JsonResult<void> {
        if (key == "id") {
          HESTO_TRY_ASSIGN(r.id, read_string(v));
        } else if (key == "amount") {
          HESTO_TRY_ASSIGN(r.amount, read_string(v));
        } else if (key == "date") {
          HESTO_TRY_ASSIGN(r.date, read_string(v));
        } else if (key == "correctedAmount") {
          HESTO_TRY_ASSIGN(r.corrected_amount, read_optional_string(v));
        } else if (key == "corrections") {
          // Two layers: the outer reader turns null into an absent list, the inner one reads each
          // element and fails on the first bad one. An empty array stays a present, empty list,
          // which write_receipt keeps apart from an absent one.
          HESTO_TRY_ASSIGN(r.corrections, read_optional_with<std::vector<Correction>>(v, [](const JsonValue& list) {
                             return read_list_with<Correction>(list, correction_from_value);
                           }));
        } else if (key == "recordedAt") {
          HESTO_TRY_ASSIGN(r.recorded_at, read_optional_string(v));
        }
        return {};
      }));
  return r;
}

// Unlike a receipt, a refund must carry a `reason`, though the empty text is accepted.
// `recordedAt` is left out of the table because a refund may be stored without it.
JsonResult<Refund> refund_from_value(const JsonValue& value) {
  Refund r;
  static constexpr std::array<std::string_view, 4> kRequired = {"id", "amount", "date", "reason"};
  HESTO_TRY(read_record_members(value, "Refund", kRequired,
                                [&](std::string_view key, const JsonValue& v) -> JsonResult<void> {
                                  if (key == "id") {
                                    HESTO_TRY_ASSIGN(r.id, read_string(v));
                                  } else if (key == "amount") {
                                    HESTO_TRY_ASSIGN(r.amount, read_string(v));
                                  } else if (key == "date") {
                                    HESTO_TRY_ASSIGN(r.date, read_string(v));
                                  } else if (key == "reason") {
                                    HESTO_TRY_ASSIGN(r.reason, read_string(v));
                                  } else if (key == "recordedAt") {
                                    HESTO_TRY_ASSIGN(r.recorded_at, read_optional_string(v));
                                  }
                                  return {};
                                }));
  return r;
}

// Seven of the eight members are required. `monthly` is the exception: missing and null both give
// an empty optional, and write_history then puts null in its place.
JsonResult<CommissionHistory> history_from_value(const JsonValue& value) {
  CommissionHistory h;
  static constexpr std::array<std::string_view, 7> kRequired = {"at",     "reason", "rate", "fee",
                                                                "months", "start",  "base"};
  HESTO_TRY(read_record_members(value, "CommissionHistory", kRequired,
                                [&](std::string_view key, const JsonValue& v) -> JsonResult<void> {
                                  if (key == "at") {
                                    HESTO_TRY_ASSIGN(h.at, read_string(v));
                                  } else if (key == "reason") {
                                    HESTO_TRY_ASSIGN(h.reason, read_string(v));
                                  } else if (key == "rate") {
                                    HESTO_TRY_ASSIGN(h.rate, read_string(v));
                                  } else if (key == "fee") {
                                    HESTO_TRY_ASSIGN(h.fee, read_string(v));
                                  } else if (key == "monthly") {
                                    HESTO_TRY_ASSIGN(h.monthly, read_optional_string(v));
                                  } else if (key == "months") {
                                    HESTO_TRY_ASSIGN(h.months, read_int64(v));
                                  } else if (key == "start") {
                                    HESTO_TRY_ASSIGN(h.start, read_string(v));
                                  } else if (key == "base") {
                                    HESTO_TRY_ASSIGN(h.base, read_string(v));
                                  }
                                  return {};
                                }));
  return h;
}

// Required members of a deal, in the order they are tested.
constexpr std::array<std::string_view, 15> kDealRequiredKeys = {
    "id", "propertyId", "title", "type", "amount", "period", "rate", "months",
    "start", "date", "fee", "buyer", "phone", "receipts", "returned"};

// The calls follow the stored order of the members; moving one changes the bytes of each deal that
// has a counterpart, even though it would still read back as an equal record.
void write_counterpart(const Counterpart& c, JsonTextWriter& out) {
  out.begin_object();
  out.member_string("propertyId", c.property_id);
  out.member_integer("version", c.version);
  out.member_string("title", c.title);
  out.key("specifications");
  write_specifications(c.specifications, out);
  out.end_object();
}

// Inverse of receipt_from_value. The input order of the members is not remembered, so a receipt
// stored as date, amount, id comes out as id, amount, date.
void write_receipt(const Receipt& r, JsonTextWriter& out) {
  out.begin_object();
  out.member_string("id", r.id);
  out.member_string("amount", r.amount);
  out.member_string("date", r.date);
  out.member_optional_string("correctedAmount", r.corrected_amount);
  // Tests presence, not size: a receipt read with "corrections":[] is written with the empty array
  // again, while one without the member gets none.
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

// An absent `recordedAt` leaves no trace in the text, so a refund without a stamp reads back
// without one rather than with an empty stamp.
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
  // Writes null for an absent value instead of dropping the member. Using the optional form here
  // would break the byte-for-byte round trip of stored entries that hold "monthly":null.
  out.member_string_or_null("monthly", h.monthly);
  out.member_integer("months", h.months);
  out.member_string("start", h.start);
  out.member_string("base", h.base);
  out.end_object();
}

// Reduces a receipt or refund to one flag. The kind of `recordedAt` does not matter:
// {"recordedAt":5} gives true, while {"recordedAt":null} and {} give false. Only an element that
// is not an object fails.
JsonResult<Stamps::Entry> entry_from_value(const JsonValue& value) {
  if (!value.is_object()) return invalid_type(value, "struct Entry");
  const JsonValue* recorded = find_member(value, "recordedAt");
  return Stamps::Entry{recorded != nullptr && !recorded->is_null()};
}

}  // namespace

// Fills a default Deal member by member, so a field whose key is absent keeps the default from the
// struct. For required keys that default never reaches the caller, since read_record_members fails
// when one is missing.
JsonResult<Deal> deal_from_value(const JsonValue& value) {
  Deal d;
  // One branch for each of the 33 fields; the order of the branches has no effect on the result. A
  // new field without a branch here is read as unknown, and the next write then drops it from the
  // stored text.
  auto read_member = [&](std::string_view key, const JsonValue& v) -> JsonResult<void> {
    if (key == "feeRule") {
      HESTO_TRY_ASSIGN(d.fee_rule, read_optional_int64(v));
    } else if (key == "currency") {
      HESTO_TRY_ASSIGN(d.currency, read_optional_string(v));
    } else if (key == "swapPair") {
      HESTO_TRY_ASSIGN(d.swap_pair, read_optional_string(v));
    } else if (key == "swap") {
      // swap_terms_from_value runs only for a value that is not null, so "swap":null is an absent
      // swap and not a malformed one.
      HESTO_TRY_ASSIGN(d.swap, read_optional_with<SwapTerms>(v, swap_terms_from_value));
    } else if (key == "version") {
      // Not in the required table, so a text without it keeps 0, yet it uses the plain integer
      // reader: null, 1.0 and 9223372036854775808 all fail.
      HESTO_TRY_ASSIGN(d.version, read_int64(v));
    } else if (key == "counterpart") {
      // The required members of a counterpart are tested only when the value is not null;
      // "counterpart":null leaves the field empty.
      HESTO_TRY_ASSIGN(d.counterpart, read_optional_with<Counterpart>(v, counterpart_from_value));
    } else if (key == "cancellationDisposition") {
      HESTO_TRY_ASSIGN(d.cancellation_disposition,
                       read_optional_with<CancellationDisposition>(v, read_disposition));
    } else if (key == "refunds") {
      HESTO_TRY_ASSIGN(d.refunds, read_optional_with<std::vector<Refund>>(v, [](const JsonValue& list) {
                         return read_list_with<Refund>(list, refund_from_value);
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
                       read_optional_with<std::vector<CommissionHistory>>(v, [](const JsonValue& list) {
                         return read_list_with<CommissionHistory>(list, history_from_value);
                       }));
    } else if (key == "commissionBase") {
      HESTO_TRY_ASSIGN(d.commission_base, read_optional_string(v));
    } else if (key == "id") {
      HESTO_TRY_ASSIGN(d.id, read_string(v));
    } else if (key == "propertyId") {
      HESTO_TRY_ASSIGN(d.property_id, read_string(v));
    } else if (key == "title") {
      HESTO_TRY_ASSIGN(d.title, read_string(v));
    } else if (key == "type") {
      HESTO_TRY_ASSIGN(d.type, read_transaction_type(v));
    } else if (key == "amount") {
      HESTO_TRY_ASSIGN(d.amount, read_string(v));
    } else if (key == "period") {
      HESTO_TRY_ASSIGN(d.period, read_rent_period(v));
    } else if (key == "rate") {
      HESTO_TRY_ASSIGN(d.rate, read_string(v));
    } else if (key == "monthly") {
      HESTO_TRY_ASSIGN(d.monthly, read_optional_string(v));
    } else if (key == "months") {
      HESTO_TRY_ASSIGN(d.months, read_int64(v));
    } else if (key == "start") {
      HESTO_TRY_ASSIGN(d.start, read_string(v));
    } else if (key == "date") {
      HESTO_TRY_ASSIGN(d.date, read_string(v));
    } else if (key == "fee") {
      HESTO_TRY_ASSIGN(d.fee, read_string(v));
    } else if (key == "buyer") {
      HESTO_TRY_ASSIGN(d.buyer, read_string(v));
    } else if (key == "phone") {
      HESTO_TRY_ASSIGN(d.phone, read_string(v));
    } else if (key == "receipts") {
      // No optional wrapper, so null is refused, unlike for `refunds`. A deal without receipts
      // must say so with an empty array.
      HESTO_TRY_ASSIGN(d.receipts, read_list_with<Receipt>(v, receipt_from_value));
    } else if (key == "returned") {
      HESTO_TRY_ASSIGN(d.returned, read_bool(v));
    } else if (key == "returnReason") {
      HESTO_TRY_ASSIGN(d.return_reason, read_optional_string(v));
    } else if (key == "originalFee") {
      HESTO_TRY_ASSIGN(d.original_fee, read_optional_string(v));
    } else if (key == "returnedAt") {
      HESTO_TRY_ASSIGN(d.returned_at, read_optional_string(v));
    }
    return {};
  };
  HESTO_TRY(read_record_members(value, "Deal", kDealRequiredKeys, read_member));
  return d;
}

// Goes through the JsonDecode<Deal> specialisation declared with the record, which calls
// deal_from_value; text after the object, other than white space, makes the result a failure.
JsonResult<Deal> parse_deal_json(std::string_view text) { return decode_json_text<Deal>(text); }

// Emits the members in the declared order of the struct. A new field needs its call at the
// matching position, and whether it is dropped or written as null when absent must stay fixed,
// because stored texts are compared byte for byte after a round trip.
std::string write_deal_json(const Deal& d) {
  std::string text;
  // Starting capacity only; a longer deal makes the string grow.
  text.reserve(1024);
  JsonTextWriter out(text);
  out.begin_object();
  out.member_optional_integer("feeRule", d.fee_rule);
  out.member_optional_string("currency", d.currency);
  out.member_optional_string("swapPair", d.swap_pair);
  // The helper writes the key as well as the value, so no out.key call goes before it, in contrast
  // to `counterpart` below.
  if (d.swap) write_swap_terms_field(*d.swap, out);
  out.member_integer("version", d.version);
  if (d.counterpart) {
    out.key("counterpart");
    write_counterpart(*d.counterpart, out);
  }
  if (d.cancellation_disposition) {
    // Uses the enum value as index into the word table, the reverse of read_disposition: Refund is
    // 1 and gives "refund".
    out.member_string("cancellationDisposition",
                      kCancellationDispositionWords[static_cast<int>(*d.cancellation_disposition)]);
  }
  // An empty list is still written as [], so "no refunds member" and "an empty refunds member"
  // stay different records and different texts.
  if (d.refunds) {
    out.key("refunds");
    out.begin_array();
    for (const auto& r : *d.refunds) write_refund(r, out);
    out.end_array();
  }
  out.member_optional_boolean("cancelled", d.cancelled);
  out.member_optional_string("returnedOn", d.returned_on);
  // Always present in the text: 15 is written as 15, an absent value as null. `monthly` below
  // follows the same rule.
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
  // Written even when the list is empty, because the reader requires the member and would refuse
  // the text without it.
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

// Does not use read_record_members, so there is no required table: {} succeeds and gives the
// defaults. Members without a branch are passed over, which lets a text such as {"version":"x"}
// through although parse_deal_json would refuse it.
JsonResult<Stamps> parse_deal_stamps(std::string_view text) {
  HESTO_TRY_ASSIGN(JsonValue value, parse_json(text));
  if (!value.is_object()) return invalid_type(value, "struct Stamps");
  Stamps stamps;
  for (const auto& [key, v] : object_members(value)) {
    if (key == "receipts") {
      HESTO_TRY_ASSIGN(stamps.receipts, read_list_with<Stamps::Entry>(v, entry_from_value));
    } else if (key == "refunds") {
      // Null gives no list at all, while an array gives one flag per element in the same order, so
      // positions match the stored refunds.
      HESTO_TRY_ASSIGN(stamps.refunds, read_optional_with<std::vector<Stamps::Entry>>(v, [](const JsonValue& list) {
                         return read_list_with<Stamps::Entry>(list, entry_from_value);
                       }));
    } else if (key == "returned") {
      HESTO_TRY_ASSIGN(stamps.returned, read_bool(v));
    } else if (key == "returnedAt") {
      // Only null counts as absent; "" and 0 both set the flag, since the value itself is not
      // read.
      stamps.returned_at = !v.is_null();
    }
  }
  return stamps;
}

}  // namespace hesto
