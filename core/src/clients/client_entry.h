// The clients list as the back end keeps it in memory: one ClientEntry per
// stored request, decoded once and prepared for the clients page, the
// same-phone check and the matching of requests with properties.
//
// An entry holds the stored text exactly as read (rows and twins are answered
// from it) and everything the page needs per call worked out in advance: the
// folded search text, the phone forms, the amounts in thousandths, the rent
// period in months and the compiled criteria. Amount texts that do not read
// are not an error here: the message travels with the entry and surfaces
// only when matching needs that amount.
//
// Nothing here touches the store; loading and refreshing the list live in
// clients_cache.h.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "money/money.h"
#include "store/property_record.h"
#include "base/result.h"

namespace hesto {

// The reading of one amount text by parse_money_text, kept as it came:
// thousandths, or the failure's message.
struct ParsedAmount {
  bool ok = true;
  Money value = 0;
  std::string message;  // set when !ok

  static ParsedAmount read(std::string_view text);
  static ParsedAmount failure(std::string message);

  bool operator==(const ParsedAmount&) const = default;
};

// One compiled (key, value) pair of a request's criteria.
struct ClientCriterion {
  enum class Kind {
    Ignored,                // empty value, or landmark / strategicPosition
    TransactionTypeEquals,  // text
    SwapModeEquals,         // text
    MarketStatusEquals,     // text
    MortgageYearsEqual,     // number
    RentPeriodEquals,       // text
    PriceBound,             // amount, is_min
    SpecRange,              // text (the base key), amount, is_min
    SpecText,               // text (the key), folded, parts
  };
  Kind kind = Kind::Ignored;
  std::string text;
  std::string folded;
  std::vector<std::string> parts;
  double number = 0;
  ParsedAmount amount;
  bool is_min = false;
  // SpecRange and SpecText: the position of `text` among the property specification
  // keys (kSpecificationKeys), or -1 for any other key.
  int spec_key = -1;
};

// Compiles one pair; keys are compared byte for byte, the value is not
// trimmed before its emptiness test. Never fails.
ClientCriterion compile_criterion(std::string_view key, std::string_view value);

// Whether a request has a "same" fit against the current match index: not
// computed yet, found (true or false), or stopped at an amount that does not
// read.
struct MatchOutcome {
  enum class State { Empty, Found, Failure };
  State state = State::Empty;
  bool found = false;
  std::string message;

  static MatchOutcome of(bool found) { return {State::Found, found, {}}; }
  static MatchOutcome failed(std::string message) { return {State::Failure, false, std::move(message)}; }
  bool operator==(const MatchOutcome&) const = default;
};

struct ClientEntry {
  std::string id;
  std::string stored_text;  // the row's data column as read
  std::int64_t sort_key = 0;
  bool active = true;
  TransactionType transaction_type = TransactionType::Sale;
  std::string property_type;
  int period_months = 1;  // rent requests: 1, 3, 6 or 12; every other type 1
  ParsedAmount min;       // "" reads as 0
  ParsedAmount max;       // "" gives the reader's failure
  ParsedAmount max_area;
  ParsedAmount price_allowance;  // absent or "" reads as 0
  ParsedAmount area_allowance;   // absent or "" reads as 0
  bool has_max_area = false;
  bool has_rent_period_criterion = false;
  std::vector<ClientCriterion> criteria;  // in the script engine's key order
  std::string search_text;  // normalize_search_text(name + " " + phone + " " + notes)
  std::string phone_form;   // phone_search_form_clients(clean_phone_text_clients(trimmed phone))
  std::string phone_key;    // phone_match_key(phone)
  MatchOutcome outcome;     // empty when prepared; matching fills and resets it
};

// The key by which two requests are the same client: the local form of
// phone_local_form when the text has one, else the text trimmed of Unicode
// white space (unreadable numbers compare as written). Never fails.
std::string phone_match_key(std::string_view phone);

// Decodes a stored request text (criteria in the script engine's key order)
// and prepares its entry; the text is moved into the entry. A text that does
// not read as a stored request is VALIDATION_ERROR "بيانات الطلب غير صالحة
// ({})." with the failure's category.
Result<ClientEntry> prepare_client_entry(std::string stored_text, std::int64_t sort_key);

// Orders the list by sort_key, highest first; equal keys keep their order.
// Short lists (up to 20) by insertion, longer ones by a stable sort.
void sort_clients_cache(std::vector<ClientEntry>& entries);

}  // namespace hesto
