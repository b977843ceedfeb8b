/*
 * Moves a property between its database row, the JSON texts stored in that row and the reply
 * values sent to callers. Each JSON column is first tried by a strict reader that knows the exact
 * stored layout, and falls back to the general JSON reader when that gives up. The writers fix the
 * layout that the strict reader expects, so a change to the members or order of one has to be made
 * in the other. Enum words come from shared tables, used by index in both directions.
 */
#include "store/property_record.h"

#include <cmath>
#include <cstdint>
#include <type_traits>

#include "base/result.h"
#include "store/sqlite_connection.h"
#include "store/storage_error.h"
#include "store/validation_error.h"

namespace hesto {

// The same names in the same order as write_specifications puts them out. The size is part of the
// type: a name too many does not compile, while a name too few leaves an empty view at the end.
const std::array<std::string_view, 22> kSpecificationKeys = {
    "propertyType",      "district",          "sectionNumber",         "plotNumber",
    "landmark",          "areaSqm",           "frontageM",             "depthM",
    "streetWidthM",      "strategicPosition", "constructionCondition", "deedType",
    "occupancyStatus",   "ownershipType",     "furnitureStatus",       "bedrooms",
    "bathrooms",         "floors",            "amenities",             "services",
    "paymentMethod",     "negotiability",
};

// The enumerator's number is the index into the word table, and read_enum casts the index back.
// Enumerators and words must therefore keep the same order, and the value passed in must be a
// declared enumerator.
std::string_view property_type_word(PropertyType v) { return kPropertyTypeWords[static_cast<int>(v)]; }
std::string_view transaction_type_word(TransactionType v) {
  return kTransactionTypeWords[static_cast<int>(v)];
}
std::string_view market_status_word(MarketStatus v) { return kMarketStatusWords[static_cast<int>(v)]; }
std::string_view rent_period_word(RentPaymentPeriod v) { return kRentPeriodWords[static_cast<int>(v)]; }
std::string_view swap_payer_word(SwapPayer v) { return kSwapPayerWords[static_cast<int>(v)]; }

int rent_period_months(RentPaymentPeriod value) {
  switch (value) {
    case RentPaymentPeriod::Monthly: return 1;
    case RentPaymentPeriod::Quarterly: return 3;
    case RentPaymentPeriod::HalfYearly: return 6;
    case RentPaymentPeriod::Yearly: return 12;
  }
  // Reached only by a value outside the four enumerators. With no default label in the switch, a
  // compiler can still warn when a new period is not handled.
  return 1;
}

namespace {

// Looks the word up in the table and casts its index to the enum, the reverse of the word
// functions above. Only read_property_type turns on accept_unit_object; the other enums keep the
// default.
template <class E, std::size_t N>
JsonResult<E> read_enum(const JsonValue& value, const std::array<std::string_view, N>& words,
                        bool accept_unit_object = false) {
  auto index = read_word(value, words, accept_unit_object);
  // The error is moved out and returned by itself, because a failed index result has a different
  // type from JsonResult<E>.
  if (!index.ok()) return std::move(index).error();
  return static_cast<E>(index.value());
}

// Used by the records with a tag member, which look that tag up before they walk the members and
// so need an object from the start. The record name becomes part of the expected type, as in
// "struct SwapTerms".
JsonResult<void> require_object(const JsonValue& value, std::string_view record) {
  if (!value.is_object()) return invalid_type(value, "struct " + std::string(record));
  return {};
}

}  // namespace

JsonResult<PropertyType> read_property_type(const JsonValue& value) {
  return read_enum<PropertyType>(value, kPropertyTypeWords, /*accept_unit_object=*/true);
}
JsonResult<TransactionType> read_transaction_type(const JsonValue& value) {
  return read_enum<TransactionType>(value, kTransactionTypeWords);
}
JsonResult<MarketStatus> read_market_status(const JsonValue& value) {
  return read_enum<MarketStatus>(value, kMarketStatusWords);
}
JsonResult<RentPaymentPeriod> read_rent_period(const JsonValue& value) {
  return read_enum<RentPaymentPeriod>(value, kRentPeriodWords);
}
JsonResult<SwapPayer> read_swap_payer(const JsonValue& value) {
  return read_enum<SwapPayer>(value, kSwapPayerWords);
}

ReplyValue property_type_name(PropertyType v) { return std::string(property_type_word(v)); }
ReplyValue transaction_type_name(TransactionType v) { return std::string(transaction_type_word(v)); }
ReplyValue market_status_name(MarketStatus v) { return std::string(market_status_word(v)); }
ReplyValue rent_period_name(RentPaymentPeriod v) { return std::string(rent_period_word(v)); }

// ---------------------------------------------------------------- readers

JsonResult<Specifications> specifications_from_value(const JsonValue& value) {
  Specifications spec;
  // Fills the local record by reference, one member per call, and is handed to read_record_members
  // below. The HESTO_TRY_ASSIGN in each branch ends the lambda, not the outer function, so a bad
  // member reaches the caller through the lambda's result.
  auto read_member = [&](std::string_view key, const JsonValue& v) -> JsonResult<void> {
    if (key == "propertyType") {
      HESTO_TRY_ASSIGN(spec.property_type, read_property_type(v));
    } else if (key == "district") {
      HESTO_TRY_ASSIGN(spec.district, read_string(v));
    } else if (key == "sectionNumber") {
      HESTO_TRY_ASSIGN(spec.section_number, read_optional_string(v));
    } else if (key == "plotNumber") {
      HESTO_TRY_ASSIGN(spec.plot_number, read_optional_string(v));
    } else if (key == "landmark") {
      HESTO_TRY_ASSIGN(spec.landmark, read_optional_string(v));
    } else if (key == "areaSqm") {
      HESTO_TRY_ASSIGN(spec.area_sqm, read_string(v));
    } else if (key == "frontageM") {
      HESTO_TRY_ASSIGN(spec.frontage_m, read_optional_string(v));
    } else if (key == "depthM") {
      HESTO_TRY_ASSIGN(spec.depth_m, read_optional_string(v));
    } else if (key == "streetWidthM") {
      HESTO_TRY_ASSIGN(spec.street_width_m, read_optional_string(v));
    } else if (key == "strategicPosition") {
      HESTO_TRY_ASSIGN(spec.strategic_position, read_optional_string(v));
    } else if (key == "constructionCondition") {
      HESTO_TRY_ASSIGN(spec.construction_condition, read_optional_string(v));
    } else if (key == "deedType") {
      HESTO_TRY_ASSIGN(spec.deed_type, read_optional_string(v));
    } else if (key == "occupancyStatus") {
      HESTO_TRY_ASSIGN(spec.occupancy_status, read_optional_string(v));
    } else if (key == "ownershipType") {
      HESTO_TRY_ASSIGN(spec.ownership_type, read_optional_string(v));
    } else if (key == "furnitureStatus") {
      HESTO_TRY_ASSIGN(spec.furniture_status, read_optional_string(v));
    } else if (key == "bedrooms") {
      HESTO_TRY_ASSIGN(spec.bedrooms, read_optional_double(v));
    } else if (key == "bathrooms") {
      HESTO_TRY_ASSIGN(spec.bathrooms, read_optional_double(v));
    } else if (key == "floors") {
      HESTO_TRY_ASSIGN(spec.floors, read_optional_double(v));
    } else if (key == "amenities") {
      HESTO_TRY_ASSIGN(spec.amenities, read_string_list(v));
    } else if (key == "services") {
      HESTO_TRY_ASSIGN(spec.services, read_string_list(v));
    } else if (key == "paymentMethod") {
      HESTO_TRY_ASSIGN(spec.payment_method, read_optional_string(v));
    } else if (key == "negotiability") {
      HESTO_TRY_ASSIGN(spec.negotiability, read_optional_string(v));
    }
    // A key that matched no branch also arrives here and counts as success, so unknown members are
    // ignored.
    return {};
  };
  // Only these three are handed over as required. Another member that is absent never reaches
  // read_member and keeps the value Specifications was created with.
  static constexpr std::array<std::string_view, 3> kRequired = {"propertyType", "district", "areaSqm"};
  HESTO_TRY(read_record_members(value, "Specifications", kRequired, read_member));
  return spec;
}

// The mode decides which other members matter, so it is looked up before the walk, wherever it
// stands in the object.
JsonResult<SwapTerms> swap_terms_from_value(const JsonValue& value) {
  HESTO_TRY(require_object(value, "SwapTerms"));
  const JsonValue* mode = find_member(value, "mode");
  if (mode == nullptr) return missing_field("mode");
  constexpr std::array<std::string_view, 2> kModes = {"direct", "difference"};
  HESTO_TRY_ASSIGN(const std::size_t which, read_word(*mode, kModes));
  // Direct mode returns before the other members are looked at. For {"mode":"direct","payer":5}
  // the result is Direct, and the wrong type of payer is not noticed.
  if (which == 0) return SwapTerms{SwapTerms::Direct{}};
  SwapTerms::Difference difference;
  // The payer is an enum and has some value even when nothing was read, so separate flags record
  // what was really present.
  bool have_difference = false, have_payer = false;
  for (const auto& [key, v] : object_members(value)) {
    if (key == "difference") {
      HESTO_TRY_ASSIGN(difference.difference, read_string(v));
      have_difference = true;
    } else if (key == "payer") {
      HESTO_TRY_ASSIGN(difference.payer, read_swap_payer(v));
      have_payer = true;
    }
  }
  // The order of these checks settles the message: when both members are absent, difference is the
  // one named.
  if (!have_difference) return missing_field("difference");
  if (!have_payer) return missing_field("payer");
  return SwapTerms{std::move(difference)};
}

// Works like the specifications reader, with one callback filling a local record. The swap member
// nests a whole record and goes through swap_terms_from_value, so an error inside the swap fails
// the offer too.
JsonResult<Offer> offer_from_value(const JsonValue& value) {
  Offer offer;
  auto read_member = [&](std::string_view key, const JsonValue& v) -> JsonResult<void> {
    if (key == "transactionType") {
      HESTO_TRY_ASSIGN(offer.transaction_type, read_transaction_type(v));
    } else if (key == "askingPrice") {
      HESTO_TRY_ASSIGN(offer.asking_price, read_string(v));
    } else if (key == "rentPaymentPeriod") {
      HESTO_TRY_ASSIGN(offer.rent_payment_period, read_optional_with<RentPaymentPeriod>(v, read_rent_period));
    } else if (key == "swap") {
      HESTO_TRY_ASSIGN(offer.swap, read_optional_with<SwapTerms>(v, swap_terms_from_value));
    } else if (key == "swapWanted") {
      HESTO_TRY_ASSIGN(offer.swap_wanted, read_optional_string(v));
    } else if (key == "mortgageYears") {
      HESTO_TRY_ASSIGN(offer.mortgage_years, read_optional_int64(v));
    } else if (key == "notes") {
      HESTO_TRY_ASSIGN(offer.notes, read_optional_string(v));
    }
    return {};
  };
  // The price and the transaction type are the only required members. An offer without
  // rentPaymentPeriod is accepted here, although write_offer_json always writes that member.
  static constexpr std::array<std::string_view, 2> kRequired = {"transactionType", "askingPrice"};
  HESTO_TRY(read_record_members(value, "Offer", kRequired, read_member));
  return offer;
}

// Reads the kind first and then only the members that belong to it. Members of another kind are
// skipped unread: {"kind":"listed","marketStatus":…,"archiveId":7} is still a listed state.
JsonResult<ListingState> listing_state_from_value(const JsonValue& value) {
  HESTO_TRY(require_object(value, "ListingState"));
  const JsonValue* kind = find_member(value, "kind");
  if (kind == nullptr) return missing_field("kind");
  constexpr std::array<std::string_view, 3> kKinds = {"listed", "archived", "closed"};
  HESTO_TRY_ASSIGN(const std::size_t which, read_word(*kind, kKinds));
  if (which == 0) {
    ListingState::Listed listed;
    bool have_status = false;
    for (const auto& [key, v] : object_members(value)) {
      if (key == "marketStatus") {
        HESTO_TRY_ASSIGN(listed.market_status, read_market_status(v));
        have_status = true;
      }
    }
    if (!have_status) return missing_field("marketStatus");
    return ListingState{listed};
  }
  if (which == 1) {
    ListingState::Archived archived;
    bool have_id = false;
    for (const auto& [key, v] : object_members(value)) {
      if (key == "archiveId") {
        HESTO_TRY_ASSIGN(archived.archive_id, read_string(v));
        have_id = true;
      } else if (key == "marketStatus") {
        HESTO_TRY_ASSIGN(archived.market_status, read_optional_with<MarketStatus>(v, read_market_status));
      }
    }
    if (!have_id) return missing_field("archiveId");
    return ListingState{std::move(archived)};
  }
  // kKinds has three words and indexes 0 and 1 have returned above, so only closed is left.
  ListingState::Closed closed;
  bool have_deal = false, have_type = false;
  for (const auto& [key, v] : object_members(value)) {
    if (key == "currentDealId") {
      HESTO_TRY_ASSIGN(closed.current_deal_id, read_string(v));
      have_deal = true;
    } else if (key == "transactionType") {
      HESTO_TRY_ASSIGN(closed.transaction_type, read_transaction_type(v));
      have_type = true;
    }
  }
  if (!have_deal) return missing_field("currentDealId");
  if (!have_type) return missing_field("transactionType");
  return ListingState{std::move(closed)};
}

// ---------------------------------------------------------------- stored layout
//
// Nearly every stored text is exactly what the writers below produced: the
// members in declaration order, no white space, strings without escapes. A
// full listing reads some 60,000 of them, and building a JSON value first
// costs a few dozen allocations each, so these texts are read straight into
// the record. Anything else (another member order, white space, an escape,
// an unknown member, a number with a fraction, bad UTF-8) makes the direct
// reading give up and the text goes through the general reader, whose answer
// (value or error) is the one that counts. The direct reading accepts only
// texts that the general reader reads to the same record.

namespace {

// A cursor over one stored text. Each reading method returns true and moves past what it consumed,
// or returns false. After a false from a string, word or list the cursor may stand inside the
// token and the output may be half filled, so the whole attempt has to be dropped. A failed
// literal or small_whole leaves the cursor where it was, which lets callers try alternatives. The
// text is only viewed and must outlive the object.
class StoredLayout {
 public:
  explicit StoredLayout(std::string_view text) : text_(text) {}

  // The literal bytes `raw` come next.
  bool literal(std::string_view raw) {
    // substr shortens the piece at the end of the text, so a literal that does not fit compares
    // unequal instead of reading past the end. It would throw for a start beyond the end, but pos_
    // never passes text_.size().
    if (text_.substr(pos_, raw.size()) != raw) return false;
    pos_ += raw.size();
    return true;
  }
  bool peek_literal(std::string_view raw) const { return text_.substr(pos_, raw.size()) == raw; }
  bool at_end() const { return pos_ == text_.size(); }

  // A string without escapes or control characters, valid UTF-8.
  bool string(std::string& out) {
    std::string_view view;
    if (!string_view(view)) return false;
    out.assign(view);
    return true;
  }
  // Returns a view into the text without copying. That works because a string without escapes has
  // the same bytes in JSON as in its value.
  bool string_view(std::string_view& out) {
    if (pos_ >= text_.size() || text_[pos_] != '"') return false;
    const std::size_t start = ++pos_;
    while (pos_ < text_.size()) {
      const auto c = static_cast<unsigned char>(text_[pos_]);
      if (c == '"') {
        out = text_.substr(start, pos_ - start);
        ++pos_;
        return true;
      }
      // A backslash would need decoding, so "a\nb" written with an escape stops here and is left
      // to the general reader. Raw control characters are not allowed in JSON strings.
      if (c < 0x20 || c == '\\') return false;
      if (c < 0x80) {
        ++pos_;
        continue;
      }
      // Steps over a whole sequence at once, so the loop always stands on the first byte of a
      // character.
      const std::size_t length = utf8_length(pos_);
      if (length == 0) return false;
      pos_ += length;
    }
    // The text ended before the closing quote.
    return false;
  }
  bool string_or_null(std::optional<std::string>& out) {
    // Testing for null first is unambiguous, because a string must begin with a quote.
    if (literal("null")) {
      out.reset();
      return true;
    }
    // The optional is filled in place. If the string fails, the optional stays engaged with an
    // empty text, which does no harm only because the callers then discard the record.
    return string(out.emplace());
  }
  // One of `words`, by its index.
  template <std::size_t N>
  bool word(const std::array<std::string_view, N>& words, std::size_t& index) {
    std::string_view view;
    if (!string_view(view)) return false;
    // A plain search through the table. A word that is not in it gives false, not an error, so
    // that the general reader decides and words the failure.
    for (std::size_t i = 0; i < N; ++i) {
      if (words[i] == view) {
        index = i;
        return true;
      }
    }
    return false;
  }
  // A whole number of at most 15 digits without sign or leading zero, so
  // that it is exact as a double and the general reader sees an integer.
  bool small_whole(std::int64_t& out) {
    std::size_t end = pos_;
    while (end < text_.size() && text_[end] >= '0' && text_[end] <= '9') ++end;
    const std::size_t digits = end - pos_;
    // "0" and "12" pass, "07" does not, and "-1" fails because it has no digit at the cursor. The
    // largest value, 999999999999999, is below 2^53 and far inside int64, so neither the sum below
    // nor the later conversion to double loses anything.
    if (digits == 0 || digits > 15 || (digits > 1 && text_[pos_] == '0')) return false;
    // A point or exponent means that the digits are only the front part of a number, as in 2.5 or
    // 1e3.
    if (end < text_.size() && (text_[end] == '.' || text_[end] == 'e' || text_[end] == 'E')) return false;
    std::int64_t value = 0;
    // For "120" the value goes 1, 12, 120.
    for (std::size_t i = pos_; i < end; ++i) value = value * 10 + (text_[i] - '0');
    out = value;
    pos_ = end;
    return true;
  }
  bool number_or_null(std::optional<double>& out) {
    if (literal("null")) {
      out.reset();
      return true;
    }
    std::int64_t whole = 0;
    if (!small_whole(whole)) return false;
    // The conversion is exact, since small_whole allows at most 15 digits.
    out = static_cast<double>(whole);
    return true;
  }
  bool string_list(std::vector<std::string>& out) {
    out.clear();
    if (!literal("[")) return false;
    // The empty list is settled here, because the loop below demands at least one string.
    if (literal("]")) return true;
    // A comma asks for another string. For ["a","b"] the loop runs twice and then meets the
    // bracket; for ["a",] the second string fails on the bracket and the list is refused.
    do {
      if (!string(out.emplace_back())) return false;
    } while (literal(","));
    return literal("]");
  }

 private:
  // The length of the well-formed UTF-8 sequence at `at`, 0 when there is none
  // (overlong forms, surrogates and code points above U+10FFFF included).
  std::size_t utf8_length(std::size_t at) const {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text_[at + i]); };
    const std::size_t left = text_.size() - at;
    const unsigned char c = byte(0);
    const auto tail = [&](std::size_t i) { return (byte(i) & 0xC0) == 0x80; };
    // The bytes D9 85 of an Arabic letter give 2: D9 is in the range and 85 has the top bits 10.
    // C0 and C1 are left out because they could only start overlong forms.
    if (c >= 0xC2 && c <= 0xDF) return left >= 2 && tail(1) ? 2 : 0;
    if (c >= 0xE0 && c <= 0xEF) {
      // The length is tested before the following bytes, so a sequence cut off by the end of the
      // text is refused without reading beyond it. The same order holds in the four-byte case.
      if (left < 3 || !tail(1) || !tail(2)) return 0;
      if (c == 0xE0 && byte(1) < 0xA0) return 0;   // overlong
      if (c == 0xED && byte(1) >= 0xA0) return 0;  // surrogate
      return 3;
    }
    // The second byte limits the range further: F0 80 80 80 is a longer form of a shorter code
    // point, and F4 90 80 80 would be U+110000.
    if (c >= 0xF0 && c <= 0xF4) {
      if (left < 4 || !tail(1) || !tail(2) || !tail(3)) return 0;
      if (c == 0xF0 && byte(1) < 0x90) return 0;   // overlong
      if (c == 0xF4 && byte(1) >= 0x90) return 0;  // above U+10FFFF
      return 4;
    }
    // Lead bytes that fit no range end here: stray continuation bytes 80 to BF, C0, C1 and F5
    // upwards.
    return 0;
  }

  std::string_view text_;
  std::size_t pos_ = 0;
};

// Works for any enum whose enumerators follow the order of its word table. The output is untouched
// when the word is not found.
template <std::size_t N>
bool stored_enum(StoredLayout& in, const std::array<std::string_view, N>& words, auto& out) {
  std::size_t index = 0;
  if (!in.word(words, index)) return false;
  // decltype of a reference parameter is itself a reference, so it is stripped to get the enum
  // type for the cast.
  out = static_cast<std::remove_reference_t<decltype(out)>>(index);
  return true;
}

std::optional<Specifications> read_stored_specifications(std::string_view text) {
  StoredLayout in(text);
  Specifications s;
  // Each literal holds the comma, the key and the colon, so one comparison checks member order and
  // the absence of white space together. The && chain stops at the first mismatch. The order is
  // that of write_specifications; if the writer changed alone, each new text would fail here and
  // take the slower general path.
  const bool ok =
      in.literal(R"({"propertyType":)") && stored_enum(in, kPropertyTypeWords, s.property_type) &&
      in.literal(R"(,"district":)") && in.string(s.district) &&
      in.literal(R"(,"sectionNumber":)") && in.string_or_null(s.section_number) &&
      in.literal(R"(,"plotNumber":)") && in.string_or_null(s.plot_number) &&
      in.literal(R"(,"landmark":)") && in.string_or_null(s.landmark) &&
      in.literal(R"(,"areaSqm":)") && in.string(s.area_sqm) &&
      in.literal(R"(,"frontageM":)") && in.string_or_null(s.frontage_m) &&
      in.literal(R"(,"depthM":)") && in.string_or_null(s.depth_m) &&
      in.literal(R"(,"streetWidthM":)") && in.string_or_null(s.street_width_m) &&
      in.literal(R"(,"strategicPosition":)") && in.string_or_null(s.strategic_position) &&
      in.literal(R"(,"constructionCondition":)") && in.string_or_null(s.construction_condition) &&
      in.literal(R"(,"deedType":)") && in.string_or_null(s.deed_type) &&
      in.literal(R"(,"occupancyStatus":)") && in.string_or_null(s.occupancy_status) &&
      in.literal(R"(,"ownershipType":)") && in.string_or_null(s.ownership_type) &&
      in.literal(R"(,"furnitureStatus":)") && in.string_or_null(s.furniture_status) &&
      in.literal(R"(,"bedrooms":)") && in.number_or_null(s.bedrooms) &&
      in.literal(R"(,"bathrooms":)") && in.number_or_null(s.bathrooms) &&
      in.literal(R"(,"floors":)") && in.number_or_null(s.floors) &&
      in.literal(R"(,"amenities":)") && in.string_list(s.amenities) &&
      in.literal(R"(,"services":)") && in.string_list(s.services) &&
      in.literal(R"(,"paymentMethod":)") && in.string_or_null(s.payment_method) &&
      in.literal(R"(,"negotiability":)") && in.string_or_null(s.negotiability) && in.literal("}") &&
      in.at_end();
  // The half-filled record is dropped, and the general reader starts again from the whole text.
  if (!ok) return std::nullopt;
  return s;
}

// Follows write_offer_json: the first three members are always there, the period possibly as null,
// and the remaining four appear only when set.
std::optional<Offer> read_stored_offer(std::string_view text) {
  StoredLayout in(text);
  Offer o;
  if (!(in.literal(R"({"transactionType":)") && stored_enum(in, kTransactionTypeWords, o.transaction_type) &&
        in.literal(R"(,"askingPrice":)") && in.string(o.asking_price) && in.literal(R"(,"rentPaymentPeriod":)")))
    return std::nullopt;
  // null is consumed by the test itself and leaves the period empty.
  if (!in.literal("null")) {
    RentPaymentPeriod period{};
    if (!stored_enum(in, kRentPeriodWords, period)) return std::nullopt;
    o.rent_payment_period = period;
  }
  // A failed literal does not move the cursor, so both forms can be tried in turn. Without a swap
  // neither matches and o.swap stays empty. A text with "swap":null also matches neither, and is
  // then refused at the closing brace below.
  if (in.literal(R"(,"swap":{"mode":"direct"})")) {
    o.swap = SwapTerms{SwapTerms::Direct{}};
  } else if (in.literal(R"(,"swap":{"mode":"difference","difference":)")) {
    SwapTerms::Difference difference;
    if (!(in.string(difference.difference) && in.literal(R"(,"payer":)") &&
          stored_enum(in, kSwapPayerWords, difference.payer) && in.literal("}")))
      return std::nullopt;
    o.swap = SwapTerms{std::move(difference)};
  }
  // An absent key makes the condition false and reading goes on; a key that is present must be
  // followed by a string. The emplace happens only after the key matched, so an absent member
  // leaves the optional empty.
  if (in.literal(R"(,"swapWanted":)") && !in.string(o.swap_wanted.emplace())) return std::nullopt;
  if (in.literal(R"(,"mortgageYears":)")) {
    std::int64_t years = 0;
    // A negative or fractional number is given up here, not judged; the general reader does that.
    if (!in.small_whole(years)) return std::nullopt;
    o.mortgage_years = years;
  }
  if (in.literal(R"(,"notes":)") && !in.string(o.notes.emplace())) return std::nullopt;
  // The catch-all for whatever the optional steps passed over. An unknown member, or notes placed
  // before mortgageYears, leaves text in front of the brace and fails here.
  if (!(in.literal("}") && in.at_end())) return std::nullopt;
  return o;
}

// The writer puts the kind first and the kind's own first member straight after it, so a single
// opening literal picks the branch.
std::optional<ListingState> read_stored_listing_state(std::string_view text) {
  StoredLayout in(text);
  ListingState state;
  if (in.literal(R"({"kind":"listed","marketStatus":)")) {
    ListingState::Listed listed;
    if (!stored_enum(in, kMarketStatusWords, listed.market_status)) return std::nullopt;
    state = ListingState{listed};
  } else if (in.literal(R"({"kind":"archived","archiveId":)")) {
    ListingState::Archived archived;
    if (!in.string(archived.archive_id)) return std::nullopt;
    // The status may be missing for an archived listing. If the key is there, its word has to be a
    // known one.
    if (in.literal(R"(,"marketStatus":)")) {
      MarketStatus status{};
      if (!stored_enum(in, kMarketStatusWords, status)) return std::nullopt;
      archived.market_status = status;
    }
    state = ListingState{std::move(archived)};
  } else if (in.literal(R"({"kind":"closed","currentDealId":)")) {
    ListingState::Closed closed;
    if (!(in.string(closed.current_deal_id) && in.literal(R"(,"transactionType":)") &&
          stored_enum(in, kTransactionTypeWords, closed.transaction_type)))
      return std::nullopt;
    state = ListingState{std::move(closed)};
  } else {
    // An unknown kind or another member order; the general reader looks at either.
    return std::nullopt;
  }
  if (!(in.literal("}") && in.at_end())) return std::nullopt;
  return state;
}

}  // namespace

// An empty result of the direct reading is not an error. It only means that the general reader has
// to answer, so error texts come from one place.
JsonResult<Specifications> parse_specifications_json(std::string_view text) {
  if (auto direct = read_stored_specifications(text)) return std::move(*direct);
  return decode_json_text<Specifications>(text);
}

// A failed attempt stops at the first difference. With a space after the opening brace, the very
// first literal fails and hardly any work is wasted.
JsonResult<Offer> deserialize_offer(std::string_view text) {
  if (auto direct = read_stored_offer(text)) return std::move(*direct);
  return decode_json_text<Offer>(text);
}

JsonResult<ListingState> parse_listing_state_json(std::string_view text) {
  if (auto direct = read_stored_listing_state(text)) return std::move(*direct);
  return decode_json_text<ListingState>(text);
}

// ---------------------------------------------------------------- the row

namespace {

// Turns a JSON decoding error into the store's validation error, so a broken stored text and a
// failed column read both leave read_property_row as a Result error.
template <class T>
Result<T> decode_column(JsonResult<T>&& decoded) {
  if (!decoded.ok()) return validation_error(decoded.error());
  return std::move(decoded).value();
}

}  // namespace

// The statement must stand on a row, and its SELECT must deliver these twelve columns in exactly
// this order, since they are taken by number. The images and video of the record are not filled
// here and keep their initial values, though property_to_value reads them.
Result<PropertyRecord> read_property_row(Statement& row) {
  PropertyRecord r;
  HESTO_STORE_TRY_ASSIGN(r.id, row.column_text(0));
  HESTO_STORE_TRY_ASSIGN(r.version, row.column_int64(1));
  // The local string keeps the column text alive while the parser views it. The parsed record
  // holds its own copies, so it does not depend on the local afterwards.
  HESTO_STORE_TRY_ASSIGN(const std::string specifications, row.column_text(2));
  HESTO_TRY_ASSIGN(r.specifications, decode_column(parse_specifications_json(specifications)));
  HESTO_STORE_TRY_ASSIGN(const std::string offer, row.column_text(3));
  HESTO_TRY_ASSIGN(r.offer, decode_column(deserialize_offer(offer)));
  HESTO_STORE_TRY_ASSIGN(const std::string state, row.column_text(4));
  HESTO_TRY_ASSIGN(r.state, decode_column(parse_listing_state_json(state)));
  HESTO_STORE_TRY_ASSIGN(r.created_at, row.column_text(5));
  HESTO_STORE_TRY_ASSIGN(r.updated_at, row.column_text(6));
  HESTO_STORE_TRY_ASSIGN(r.owner_name, row.column_text(7));
  HESTO_STORE_TRY_ASSIGN(r.owner_phone, row.column_text(8));
  // The floor price and the commission rate may be NULL; the other text columns are read as plain
  // text.
  HESTO_STORE_TRY_ASSIGN(r.floor_price, row.column_optional_text(9));
  HESTO_STORE_TRY_ASSIGN(r.commission_rate, row.column_optional_text(10));
  HESTO_STORE_TRY_ASSIGN(r.archive_reason, row.column_text(11));
  return r;
}

// ---------------------------------------------------------------- stored texts

void write_specifications(const Specifications& spec, JsonTextWriter& out) {
  // The order of these calls is the stored layout that read_stored_specifications compares
  // against. All members are written even when empty, as null or an empty list, because that
  // reader allows no gaps.
  out.begin_object();
  out.member_string("propertyType", property_type_word(spec.property_type));
  out.member_string("district", spec.district);
  out.member_string_or_null("sectionNumber", spec.section_number);
  out.member_string_or_null("plotNumber", spec.plot_number);
  out.member_string_or_null("landmark", spec.landmark);
  out.member_string("areaSqm", spec.area_sqm);
  out.member_string_or_null("frontageM", spec.frontage_m);
  out.member_string_or_null("depthM", spec.depth_m);
  out.member_string_or_null("streetWidthM", spec.street_width_m);
  out.member_string_or_null("strategicPosition", spec.strategic_position);
  out.member_string_or_null("constructionCondition", spec.construction_condition);
  out.member_string_or_null("deedType", spec.deed_type);
  out.member_string_or_null("occupancyStatus", spec.occupancy_status);
  out.member_string_or_null("ownershipType", spec.ownership_type);
  out.member_string_or_null("furnitureStatus", spec.furniture_status);
  out.member_number_or_null("bedrooms", spec.bedrooms);
  out.member_number_or_null("bathrooms", spec.bathrooms);
  out.member_number_or_null("floors", spec.floors);
  out.member_string_list("amenities", spec.amenities);
  out.member_string_list("services", spec.services);
  out.member_string_or_null("paymentMethod", spec.payment_method);
  out.member_string_or_null("negotiability", spec.negotiability);
  out.end_object();
}

std::string write_specifications(const Specifications& spec) {
  std::string text;
  JsonTextWriter out(text);
  write_specifications(spec, out);
  return text;
}

void write_transaction_type_field(std::string_view key, TransactionType value, JsonTextWriter& out) {
  out.member_string(key, transaction_type_word(value));
}

// Writes the key as well as the value, so it has to be called inside an open object.
void write_swap_terms_field(const SwapTerms& terms, JsonTextWriter& out) {
  out.key("swap");
  out.begin_object();
  if (const auto* difference = std::get_if<SwapTerms::Difference>(&terms.terms)) {
    out.member_string("mode", "difference");
    out.member_string("difference", difference->difference);
    out.member_string("payer", swap_payer_word(difference->payer));
  } else {
    // Gives {"swap":{"mode":"direct"}} inside the offer, the text that read_stored_offer matches
    // as one literal.
    out.member_string("mode", "direct");
  }
  out.end_object();
}

void write_period_field(RentPaymentPeriod value, JsonTextWriter& out) {
  out.key("period");
  write_rent_period(value, out);
}

// Writes the bare value. The caller must have written the key, as write_period_field and
// write_offer_json do.
void write_rent_period(RentPaymentPeriod value, JsonTextWriter& out) {
  out.string(rent_period_word(value));
}

void write_market_status(MarketStatus value, JsonTextWriter& out) {
  out.string(market_status_word(value));
}

std::string write_offer_json(const Offer& offer) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_object();
  write_transaction_type_field("transactionType", offer.transaction_type, out);
  out.member_string("askingPrice", offer.asking_price);
  // The period is written as null when empty, while the optional members after it are left out
  // altogether. An offer with only a type and a price therefore ends in "rentPaymentPeriod":null}.
  out.key("rentPaymentPeriod");
  if (offer.rent_payment_period) {
    write_rent_period(*offer.rent_payment_period, out);
  } else {
    out.null();
  }
  if (offer.swap) write_swap_terms_field(*offer.swap, out);
  out.member_optional_string("swapWanted", offer.swap_wanted);
  out.member_optional_integer("mortgageYears", offer.mortgage_years);
  out.member_optional_string("notes", offer.notes);
  out.end_object();
  return text;
}

std::string write_listing_state_json(const ListingState& state) {
  std::string text;
  JsonTextWriter out(text);
  out.begin_object();
  // The kind is written first in each branch, since the direct reader recognises the state by its
  // opening bytes.
  if (const auto* listed = std::get_if<ListingState::Listed>(&state.kind)) {
    out.member_string("kind", "listed");
    out.key("marketStatus");
    write_market_status(listed->market_status, out);
  } else if (const auto* archived = std::get_if<ListingState::Archived>(&state.kind)) {
    out.member_string("kind", "archived");
    out.member_string("archiveId", archived->archive_id);
    if (archived->market_status) {
      out.key("marketStatus");
      write_market_status(*archived->market_status, out);
    }
  } else {
    // std::get throws for another alternative, but the two tests above have already ruled out
    // listed and archived.
    const auto& closed = std::get<ListingState::Closed>(state.kind);
    out.member_string("kind", "closed");
    out.member_string("currentDealId", closed.current_deal_id);
    write_transaction_type_field("transactionType", closed.transaction_type, out);
  }
  out.end_object();
  return text;
}

// ---------------------------------------------------------------- reply values

ReplyValue json_number(std::optional<double> value) {
  // JSON has no form for NaN or infinity, so they become null just like a missing value.
  if (!value || !std::isfinite(*value)) return nullptr;
  // Whole numbers go out as integers: 3.0 becomes 3, while 2.5 stays a double. The bound 9e15 lies
  // just below 2^53, so each whole value under it is exact and fits int64; 1e16 stays a double.
  if (std::fabs(*value) < 9e15 && std::trunc(*value) == *value) {
    return static_cast<std::int64_t>(*value);
  }
  return *value;
}

namespace {

// An empty string is still a string here; only an empty optional becomes null.
ReplyValue text_or_null(const std::optional<std::string>& text) {
  if (text) return *text;
  return nullptr;
}

ReplyValue string_array(const std::vector<std::string>& texts) {
  // Starting from an explicit array makes an empty list come out as [] and not as null.
  ReplyValue array = ReplyValue::array();
  for (const auto& text : texts) array.push_back(text);
  return array;
}

}  // namespace

// Has the same members as the stored text, with null for the empty ones, so a client finds each
// key in every reply.
ReplyValue specifications_to_value(const Specifications& spec) {
  ReplyValue v = ReplyValue::object();
  v["propertyType"] = property_type_name(spec.property_type);
  v["district"] = spec.district;
  v["sectionNumber"] = text_or_null(spec.section_number);
  v["plotNumber"] = text_or_null(spec.plot_number);
  v["landmark"] = text_or_null(spec.landmark);
  v["areaSqm"] = spec.area_sqm;
  v["frontageM"] = text_or_null(spec.frontage_m);
  v["depthM"] = text_or_null(spec.depth_m);
  v["streetWidthM"] = text_or_null(spec.street_width_m);
  v["strategicPosition"] = text_or_null(spec.strategic_position);
  v["constructionCondition"] = text_or_null(spec.construction_condition);
  v["deedType"] = text_or_null(spec.deed_type);
  v["occupancyStatus"] = text_or_null(spec.occupancy_status);
  v["ownershipType"] = text_or_null(spec.ownership_type);
  v["furnitureStatus"] = text_or_null(spec.furniture_status);
  v["bedrooms"] = json_number(spec.bedrooms);
  v["bathrooms"] = json_number(spec.bathrooms);
  v["floors"] = json_number(spec.floors);
  v["amenities"] = string_array(spec.amenities);
  v["services"] = string_array(spec.services);
  v["paymentMethod"] = text_or_null(spec.payment_method);
  v["negotiability"] = text_or_null(spec.negotiability);
  return v;
}

// The same shape as the stored swap, without the surrounding key, which offer_to_value supplies.
ReplyValue swap_terms_to_value(const SwapTerms& terms) {
  ReplyValue v = ReplyValue::object();
  if (const auto* difference = std::get_if<SwapTerms::Difference>(&terms.terms)) {
    v["mode"] = "difference";
    v["difference"] = difference->difference;
    v["payer"] = std::string(swap_payer_word(difference->payer));
  } else {
    v["mode"] = "direct";
  }
  return v;
}

ReplyValue offer_to_value(const Offer& offer) {
  ReplyValue v = ReplyValue::object();
  v["transactionType"] = transaction_type_name(offer.transaction_type);
  v["askingPrice"] = offer.asking_price;
  v["rentPaymentPeriod"] =
      offer.rent_payment_period ? rent_period_name(*offer.rent_payment_period) : ReplyValue(nullptr);
  // From here on an empty member is left out of the reply, unlike the period above, which is there
  // as null.
  if (offer.swap) v["swap"] = swap_terms_to_value(*offer.swap);
  if (offer.swap_wanted) v["swapWanted"] = *offer.swap_wanted;
  if (offer.mortgage_years) v["mortgageYears"] = *offer.mortgage_years;
  if (offer.notes) v["notes"] = *offer.notes;
  return v;
}

// Mirrors write_listing_state_json: the kind tells a client which other members to expect, and an
// archived listing without a market status simply lacks that member.
ReplyValue listing_state_to_value(const ListingState& state) {
  ReplyValue v = ReplyValue::object();
  if (const auto* listed = std::get_if<ListingState::Listed>(&state.kind)) {
    v["kind"] = "listed";
    v["marketStatus"] = market_status_name(listed->market_status);
  } else if (const auto* archived = std::get_if<ListingState::Archived>(&state.kind)) {
    v["kind"] = "archived";
    v["archiveId"] = archived->archive_id;
    if (archived->market_status) v["marketStatus"] = market_status_name(*archived->market_status);
  } else {
    const auto& closed = std::get<ListingState::Closed>(state.kind);
    v["kind"] = "closed";
    v["currentDealId"] = closed.current_deal_id;
    v["transactionType"] = transaction_type_name(closed.transaction_type);
  }
  return v;
}

// Builds the reply for one property from the parts above. The owner's name and phone, the floor
// price, the commission rate and the archive reason are in the record but are not put into this
// value; code that needs them has to take them from the record.
ReplyValue property_to_value(const PropertyRecord& record) {
  ReplyValue v = ReplyValue::object();
  v["id"] = record.id;
  v["version"] = record.version;
  v["specifications"] = specifications_to_value(record.specifications);
  v["offer"] = offer_to_value(record.offer);
  v["state"] = listing_state_to_value(record.state);
  // images is an array even when the record has none, while an absent video is null.
  ReplyValue images = ReplyValue::array();
  for (const auto& image : record.images) images.push_back(image);
  v["images"] = std::move(images);
  v["video"] = record.video ? *record.video : ReplyValue(nullptr);
  v["createdAt"] = record.created_at;
  v["updatedAt"] = record.updated_at;
  return v;
}

}  // namespace hesto
