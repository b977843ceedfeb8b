// Matching of client requests with the listed properties: which open
// requests have at least one listed and available property that fits them
// with the same rent period.
//
// The front end runs the same rule in the web view, so the back end follows
// the script engine wherever it decides the answer: the criteria's key order
// (client_entry.h), a key looked up in a property's specifications together
// with the members every script object inherits, the text a script gives a
// specification value, and the order in which amounts are read (the first
// amount text that does not read stops a request's evaluation with its
// message).
//
// The ClientMatchIndex holds the matchable properties grouped by
// (transaction type, property type); the per-value cells (script text, its
// amount, its folded form) are filled on first use and live with the index,
// and each request's outcome is kept on its entry until the index is built
// again. Nothing here touches the store; building the index from the store
// lives in clients_cache.h.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "clients/client_entry.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "store/property_record.h"
#include "base/result.h"

namespace hesto {

// One specification value of a property, with the cells that matching fills
// on first use.
struct MatchValue {
  enum class Kind { Null, Text, Number, List, Object };
  std::string key;
  Kind kind = Kind::Null;
  std::string text;                // Text; Object: its script text
  double number = 0;               // Number
  std::vector<std::string> list;   // List: strings as they are, others as compact JSON

  // Filled on first use; valid as long as the value lives.
  const std::string& display() const;        // js_display_text
  const ParsedAmount& amount() const;        // parse_money_text of display()
  const std::string& folded() const;         // normalize_search_text of display()

 private:
  mutable std::optional<std::string> display_;
  mutable std::optional<ParsedAmount> amount_;
  mutable std::optional<std::string> folded_;
};

// A value as a script sees it: null, a string or boolean as text, a number,
// an array as a list of texts, an object as "[object Object]".
MatchValue read_match_value(std::string_view key, const JsonValue& value);
MatchValue read_match_value(std::string_view key, const ReplyValue& value);

// String(value) of the script engine.
std::string js_display_text(const MatchValue& value);

// A property that can be matched: listed, available.
struct MatchEntry {
  std::optional<std::int64_t> mortgage_years;
  ParsedAmount price;
  ParsedAmount area;
  // The non-null specification values (a null value and a missing key give
  // the same result in every test, and no specification key is the name of
  // an inherited member).
  std::vector<MatchValue> specifications;
  // For each specification key (kSpecificationKeys order), its position in
  // `specifications`, or -1 when null.
  std::array<std::int8_t, std::tuple_size_v<decltype(kSpecificationKeys)>> slots{};
  std::optional<std::string> swap_mode;  // "direct" or "difference"
  int period_months = 1;
  TransactionType transaction_type = TransactionType::Sale;
  MarketStatus market_status = MarketStatus::Available;
  PropertyType property_type = PropertyType::House;
  std::optional<RentPaymentPeriod> rent_period;
};

// The lookup of `key` in a property's specifications: the value with that
// key, or for an inherited member of every script object ("__proto__",
// "constructor", "toString", ...) a synthetic object value, held in
// `synthetic`; nullptr when absent.
const MatchValue* js_property_lookup(const std::vector<MatchValue>& specifications, std::string_view key,
                                     std::optional<MatchValue>& synthetic);

struct ClientMatchIndex {
  std::vector<MatchEntry> entries;  // listing order (sort_key descending)
  // Positions in `entries` per (transaction type, property type).
  std::array<std::array<std::vector<std::uint32_t>, 5>, 4> groups;
};

// One property row as decoded from the store.
struct MatchPropertyRow {
  Specifications specifications;
  Offer offer;
  ListingState state;
};

// Appends the row to the index when it is listed and available.
void add_match_property(ClientMatchIndex& index, const MatchPropertyRow& row);

// The outcome of one open request: from its `outcome` when already computed
// against this index, else computed and stored there.
const MatchOutcome& request_has_same_match(ClientEntry& entry, const ClientMatchIndex& index);

// The number of open requests with a "same" fit, over every entry in list
// order; the first amount failure met ends the count with its message.
struct MatchCount {
  std::optional<std::int64_t> matched;
  std::optional<std::string> error;
};
MatchCount count_matched_requests(std::vector<ClientEntry>& entries, const ClientMatchIndex& index);

}  // namespace hesto
