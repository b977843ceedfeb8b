/*
 * Reads the figures of a stored deal in one forward pass over its JSON text, without building a
 * full deal. It accepts only one strict form: keys in a fixed order, no spaces between tokens and
 * no escapes in strings. Anything else gives nullopt, which means "not read here" and not that the
 * deal is invalid. scan_stored_deal checks the encoding, then moves one Scanner through
 * scan_object and scan_array, whose callbacks fill a shared DealFigures. A failure may leave the
 * cursor midway and the figures half filled, so the whole attempt is dropped.
 */
#include "deals/deal_scan.h"

#include <array>
#include <charconv>
#include <limits>

namespace hesto {

namespace {

// Whether `text` is valid UTF-8 (no overlong forms, no surrogates, nothing
// above U+10FFFF).
bool valid_utf8(std::string_view text) {
  // Plain char may be signed, which would make bytes from 0x80 up negative and break the
  // comparisons below.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const auto* end = p + text.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    int length = 0;
    // The smallest code point that needs this many bytes; a lower result is an overlong form. The
    // bytes C0 AF decode to 0x2F, below 0x80, and are refused.
    unsigned min = 0;
    unsigned cp = 0;
    if ((c & 0xE0) == 0xC0) {
      length = 2, min = 0x80, cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
      length = 3, min = 0x800, cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
      length = 4, min = 0x10000, cp = c & 0x07;
    } else {
      // A continuation byte with no lead before it ends here, as do the bytes F8 to FF.
      return false;
    }
    // A sequence cut off by the end of the text must be refused before its later bytes are read.
    if (end - p < length) return false;
    for (int i = 1; i < length; ++i) {
      if ((p[i] & 0xC0) != 0x80) return false;
      // Each continuation byte adds six bits: C3 A9 starts with 3, and 3 shifted by six plus 0x29
      // gives 0xE9.
      cp = (cp << 6) | (p[i] & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
    p += length;
  }
  return true;
}

// A cursor over text it does not own, so the text must outlive the scanner and the views it
// returns. take, member, boolean and null leave the cursor in place when they fail, so another
// form can be tried. string, integer and word may already have moved, so their failure has to end
// the scan.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : p_(text.data()), end_(text.data() + text.size()) {}

  bool at_end() const { return p_ == end_; }
  bool take(char c) {
    if (p_ < end_ && *p_ == c) {
      ++p_;
      return true;
    }
    return false;
  }
  bool peek(char c) const { return p_ < end_ && *p_ == c; }

  // Takes `,"key":` (or `"key":` for the first member) when it comes next.
  bool member(std::string_view key, bool first) {
    // The key is matched on a copy of the cursor, so an absent optional key costs nothing and the
    // next key is tried from the same place.
    const char* q = p_;
    if (!first) {
      if (q >= end_ || *q != ',') return false;
      ++q;
    }
    // The 3 stands for two quotes and the colon: the key id needs five characters. The length is
    // tested first, which keeps the indexing after it inside the text.
    if (end_ - q < static_cast<std::ptrdiff_t>(key.size() + 3) || q[0] != '"' ||
        std::string_view(q + 1, key.size()) != key || q[key.size() + 1] != '"' || q[key.size() + 2] != ':')
      return false;
    p_ = q + key.size() + 3;
    return true;
  }

  // A JSON string without escapes or control characters.
  std::optional<std::string_view> string() {
    if (!take('"')) return std::nullopt;
    const char* start = p_;
    while (p_ < end_) {
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        // The view leaves out the quotes. An empty string gives an empty view, which is different
        // from nullopt.
        std::string_view value(start, static_cast<std::size_t>(p_ - start));
        ++p_;
        return value;
      }
      // An escape cannot be returned as a view of the raw text, so a string with a backslash is
      // refused instead of decoded.
      if (c == '\\' || c < 0x20) return std::nullopt;
      ++p_;
    }
    return std::nullopt;
  }

  // A JSON integer in the signed 64-bit range, written without fraction or
  // exponent.
  std::optional<std::int64_t> integer() {
    const char* start = p_;
    if (p_ < end_ && *p_ == '-') ++p_;
    const char* digits = p_;
    while (p_ < end_ && *p_ >= '0' && *p_ <= '9') ++p_;
    // Refuses a lone minus and leading zeros: 07 and -01 fail, 0 passes.
    if (p_ == digits || (*digits == '0' && p_ - digits > 1)) return std::nullopt;
    // Without this, 12.5 would be read as 12 with the rest left behind.
    if (p_ < end_ && (*p_ == '.' || *p_ == 'e' || *p_ == 'E')) return std::nullopt;
    std::int64_t value = 0;
    auto [ptr, ec] = std::from_chars(start, p_, value);
    // A number outside 64 bits, such as 9223372036854775808, fails here.
    if (ec != std::errc() || ptr != p_) return std::nullopt;
    return value;
  }

  std::optional<bool> boolean() {
    if (literal("true")) return true;
    if (literal("false")) return false;
    return std::nullopt;
  }
  bool null() { return literal("null"); }

  // Returns the position of the string in the list, compared exactly and with case. Callers give
  // that position a meaning, so the order of a word list matters.
  template <std::size_t N>
  std::optional<std::size_t> word(const std::array<std::string_view, N>& words) {
    auto text = string();
    if (!text) return std::nullopt;
    for (std::size_t i = 0; i < N; ++i)
      if (words[i] == *text) return i;
    return std::nullopt;
  }

 private:
  // Does not look at what follows the word: in nullx the x stays behind, and the caller then fails
  // to find a comma or a closing bracket.
  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  const char* p_;
  const char* end_;
};

// Walks the members of one object in their written order: `read(index)` is
// called for each key of `keys` that comes next; a key marked required that
// does not come fails. The object must end after the last key.
template <std::size_t N, class Read>
bool scan_object(Scanner& s, const std::array<std::string_view, N>& keys, const std::array<bool, N>& required,
                 Read&& read) {
  if (!s.take('{')) return false;
  bool first = true;
  for (std::size_t i = 0; i < N; ++i) {
    // Keys are tried once each, in order, so an unknown, repeated or misplaced key is matched by
    // nothing and the scan fails at a required key or at the closing brace.
    if (!s.member(keys[i], first)) {
      if (required[i]) return false;
      continue;
    }
    // Cleared only when a key was found, because the first member present has no comma before it,
    // even if optional keys were skipped.
    first = false;
    if (!read(i)) return false;
  }
  return s.take('}');
}

template <class Read>
bool scan_array(Scanner& s, Read&& read_element) {
  if (!s.take('[')) return false;
  if (s.take(']')) return true;
  do {
    // A trailing comma fails, since an element is then read where the closing bracket stands.
    if (!read_element()) return false;
  } while (s.take(','));
  return s.take(']');
}

// Checks the form only and keeps nothing; the amount in force comes from correctedAmount in
// scan_receipt.
bool scan_correction(Scanner& s) {
  static constexpr std::array<std::string_view, 4> kKeys = {"at", "previous", "amount", "reason"};
  static constexpr std::array<bool, 4> kRequired = {true, true, true, true};
  return scan_object(s, kKeys, kRequired, [&](std::size_t) { return s.string().has_value(); });
}

bool scan_receipt(Scanner& s, DealFigures& figures) {
  static constexpr std::array<std::string_view, 6> kKeys = {"id",          "amount",      "date",
                                                            "correctedAmount", "corrections", "recordedAt"};
  static constexpr std::array<bool, 6> kRequired = {true, true, true, false, false, false};
  DealFigures::Movement movement;
  std::optional<std::string_view> corrected;
  const bool ok = scan_object(s, kKeys, kRequired, [&](std::size_t i) {
    if (i == 4) return scan_array(s, [&] { return scan_correction(s); });
    auto text = s.string();
    if (!text) return false;
    if (i == 1) movement.amount = *text;
    if (i == 2) movement.date = *text;
    if (i == 3) corrected = *text;
    return true;
  });
  if (!ok) return false;
  // The corrected amount replaces the original: 100 corrected to 90 counts as 90. The movement is
  // added only after the whole receipt has been read.
  if (corrected) movement.amount = *corrected;
  figures.receipts.push_back(movement);
  return true;
}

bool scan_refund(Scanner& s, DealFigures& figures) {
  static constexpr std::array<std::string_view, 5> kKeys = {"id", "amount", "date", "reason", "recordedAt"};
  static constexpr std::array<bool, 5> kRequired = {true, true, true, true, false};
  DealFigures::Movement movement;
  const bool ok = scan_object(s, kKeys, kRequired, [&](std::size_t i) {
    auto text = s.string();
    if (!text) return false;
    if (i == 1) movement.amount = *text;
    if (i == 2) movement.date = *text;
    return true;
  });
  if (!ok) return false;
  figures.refunds.push_back(movement);
  return true;
}

bool scan_history(Scanner& s) {
  static constexpr std::array<std::string_view, 8> kKeys = {"at",      "reason", "rate",  "fee",
                                                            "monthly", "months", "start", "base"};
  static constexpr std::array<bool, 8> kRequired = {true, true, true, true, false, true, true, true};
  return scan_object(s, kKeys, kRequired, [&](std::size_t i) {
    // The monthly amount may be absent, null or a string. null is tried first because it does not
    // move the cursor when it fails.
    if (i == 4) return s.null() || s.string().has_value();
    if (i == 5) return s.integer().has_value();
    return s.string().has_value();
  });
}

bool scan_swap(Scanner& s) {
  static constexpr std::array<std::string_view, 3> kKeys = {"mode", "difference", "payer"};
  static constexpr std::array<bool, 3> kRequired = {true, false, false};
  static constexpr std::array<std::string_view, 2> kModes = {"direct", "difference"};
  // The member count separates the forms: direct stands alone, and difference needs all three
  // members. Direct with a payer counts two and is refused.
  std::size_t mode = 0;
  int members = 0;
  const bool ok = scan_object(s, kKeys, kRequired, [&](std::size_t i) {
    ++members;
    if (i == 0) {
      auto which = s.word(kModes);
      if (!which) return false;
      mode = *which;
      return true;
    }
    if (i == 1) return s.string().has_value();
    return s.word(kSwapPayerWords).has_value();
  });
  // Exactly the two written forms.
  return ok && ((mode == 0 && members == 1) || (mode == 1 && members == 3));
}

// The order here is the order the keys must have in the text. The positions are also the case
// numbers in scan_stored_deal and the index into kDealRequired, so a key added or moved must
// change all three together.
constexpr std::array<std::string_view, 33> kDealKeys = {
    "feeRule",  "currency",   "swapPair", "swap",           "version",        "counterpart",
    "cancellationDisposition", "refunds", "cancelled",      "returnedOn",     "mortgageYears",
    "commissionPending",       "commissionHistory",         "commissionBase", "id",
    "propertyId",              "title",   "type",           "amount",         "period",
    "rate",                    "monthly", "months",         "start",          "date",
    "fee",                     "buyer",   "phone",          "receipts",       "returned",
    "returnReason",            "originalFee",               "returnedAt"};

constexpr std::array<bool, 33> kDealRequired = {
    false, false, false, false, false, false, false, false, false, false, false,
    false, false, false, true,  true,  true,  true,  true,  true,  true,  false,
    true,  true,  true,  true,  true,  true,  true,  true,  false, false, false};

}  // namespace

std::optional<DealFigures> scan_stored_deal(std::string_view text) {
  if (!valid_utf8(text)) return std::nullopt;
  Scanner s(text);
  DealFigures figures;
  const bool ok = scan_object(s, kDealKeys, kDealRequired, [&](std::size_t i) -> bool {
    switch (i) {
      case 0: {  // feeRule
        auto v = s.integer();
        figures.fee_rule = v;
        return v.has_value();
      }
      case 1: {  // currency
        auto v = s.string();
        figures.currency = v;
        return v.has_value();
      }
      case 3:
        return scan_swap(s);
      // The version is checked to be an integer but not kept; only the months go into the figures.
      case 4:  // version
      case 22: {  // months
        auto v = s.integer();
        if (i == 22 && v) figures.months = *v;
        return v.has_value();
      }
      case 5:  // a counterpart snapshot is left to the full reader
        // Failing here makes the whole scan return nullopt, even if the rest of the deal is plain.
        return false;
      case 6:
        return s.word(kCancellationDispositionWords).has_value();
      case 7:
        return scan_array(s, [&] { return scan_refund(s, figures); });
      case 8:
      case 11:
      case 29: {  // cancelled, commissionPending, returned
        auto v = s.boolean();
        if (!v) return false;
        if (i == 8) figures.cancelled = *v;
        if (i == 11) figures.commission_pending = *v;
        if (i == 29) figures.returned = *v;
        return true;
      }
      case 10:  // mortgageYears
        return s.null() || s.integer().has_value();
      case 12:
        return scan_array(s, [&] { return scan_history(s); });
      case 17: {
        auto v = s.word(kTransactionTypeWords);
        // The position in the word list becomes the enum value, so the list must follow the order
        // of the enumerators.
        if (v) figures.type = static_cast<TransactionType>(*v);
        return v.has_value();
      }
      case 19:
        return s.word(kRentPeriodWords).has_value();
      case 21:  // monthly
        return s.null() || s.string().has_value();
      case 28:
        return scan_array(s, [&] { return scan_receipt(s, figures); });
      // Texts with no case in the inner switch, such as the amount and the rate, must still be
      // plain strings but are not kept. One escaped quote in a title is enough to make the scan
      // give up.
      default: {  // the texts
        auto v = s.string();
        if (!v) return false;
        switch (i) {
          case 14: figures.id = *v; break;
          case 15: figures.property_id = *v; break;
          case 16: figures.title = *v; break;
          case 23: figures.start = *v; break;
          case 24: figures.date = *v; break;
          case 25: figures.fee = *v; break;
          case 26: figures.buyer = *v; break;
          case 27: figures.phone = *v; break;
          default: break;
        }
        return true;
      }
    }
  });
  // Anything after the closing brace, even a newline, counts as a failure.
  if (!ok || !s.at_end()) return std::nullopt;
  return figures;
}

}  // namespace hesto
