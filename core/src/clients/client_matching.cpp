/*
 * Decides whether a request has an available property that fits it with the same rent period.
 * Property rows become index entries grouped by transaction and property type; a request is then
 * tested against its own group in index order, and the outcome is kept on the request. Unreadable
 * amounts travel as messages and end the evaluation only when a test reaches them, so the order of
 * the checks is part of the result. Value texts are cached through const accessors, so threads
 * sharing an index need outside locking.
 */
#include "clients/client_matching.h"

#include <fmt/format.h>

#include "clients/js_semantics.h"
#include "text/search_text.h"

namespace hesto {
namespace {

// One body serves both JSON value types, so stored and freshly built values are classified alike.
// Booleans become the texts "true" and "false", which lets text criteria match them.
template <class Json>
MatchValue read_value(std::string_view key, const Json& value) {
  MatchValue v;
  v.key = key;
  if (value.is_null()) {
    v.kind = MatchValue::Kind::Null;
  } else if (value.is_string()) {
    v.kind = MatchValue::Kind::Text;
    v.text = value.template get_ref<const std::string&>();
  } else if (value.is_boolean()) {
    v.kind = MatchValue::Kind::Text;
    v.text = value.template get<bool>() ? "true" : "false";
  } else if (value.is_number()) {
    v.kind = MatchValue::Kind::Number;
    v.number = value.template get<double>();
  } else if (value.is_array()) {
    v.kind = MatchValue::Kind::List;
    v.list.reserve(value.size());
    for (const auto& element : value) {
      if (element.is_string()) {
        v.list.push_back(element.template get_ref<const std::string&>());
      } else {
        // A number 3 inside a list becomes the text "3", so it can equal a part of a text
        // criterion.
        v.list.push_back(write_json_text(nlohmann::ordered_json(element)));
      }
    }
  } else {
    v.kind = MatchValue::Kind::Object;
    v.text = "[object Object]";
  }
  return v;
}

// Members whose script text is a function carrying their own name. "__proto__" and "constructor"
// have different texts and are handled apart in js_property_lookup.
constexpr std::string_view kInheritedFunctions[] = {
    "toString",         "valueOf",          "hasOwnProperty",   "isPrototypeOf",   "propertyIsEnumerable",
    "toLocaleString",   "__defineGetter__", "__defineSetter__", "__lookupGetter__", "__lookupSetter__",
};

// Alternative means that everything fits but the rent periods differ. compute_outcome passes over
// it like No and keeps looking for Same.
enum class Fit { No, Same, Alternative, Failure };

struct Test {
  Fit fit;
  std::string message;  // Failure only
};

Test fail(const ParsedAmount& amount) { return {Fit::Failure, amount.message}; }

// js_property_lookup through the slots of the property-specification keys: a
// property-specification key is never the name of an inherited member.
const MatchValue* lookup(const MatchEntry& property, const ClientCriterion& c, std::optional<MatchValue>& synthetic) {
  // The position was worked out when the criterion was compiled, which saves a search by name for
  // every candidate.
  if (c.spec_key >= 0) {
    const int slot = property.slots[static_cast<std::size_t>(c.spec_key)];
    return slot < 0 ? nullptr : &property.specifications[static_cast<std::size_t>(slot)];
  }
  return js_property_lookup(property.specifications, c.text, synthetic);
}

// One criterion against a candidate: pass (nullopt), no, or a failure.
std::optional<Test> test_criterion(const ClientCriterion& c, const ClientEntry& entry, const MatchEntry& property) {
  using Kind = ClientCriterion::Kind;
  const std::optional<Test> pass;
  const Test no{Fit::No, {}};
  switch (c.kind) {
    case Kind::Ignored:
      return pass;
    case Kind::TransactionTypeEquals:
      return transaction_type_word(property.transaction_type) == c.text ? pass : no;
    case Kind::SwapModeEquals:
      return property.transaction_type == TransactionType::Swap && property.swap_mode &&
                     *property.swap_mode == c.text
                 ? pass
                 : no;
    case Kind::MarketStatusEquals:
      return c.text == market_status_word(property.market_status) ? pass : no;
    case Kind::MortgageYearsEqual:
      // The years are compared as doubles, so a criterion of 5.5 equals no whole number of years.
      return property.transaction_type == TransactionType::Mortgage && property.mortgage_years &&
                     static_cast<double>(*property.mortgage_years) == c.number
                 ? pass
                 : no;
    case Kind::RentPeriodEquals:
      return property.rent_period && rent_period_word(*property.rent_period) == c.text ? pass : no;
    case Kind::PriceBound: {
      // A rent price says nothing without its period, so the bound is passed over before either
      // amount is looked at. Even an unreadable bound does not fail here.
      if (property.transaction_type == TransactionType::Rent && !entry.has_rent_period_criterion) return pass;
      // The property's amount is checked before the criterion's, so its message wins when neither
      // reads.
      if (!property.price.ok) return fail(property.price);
      if (!c.amount.ok) return fail(c.amount);
      // Bounds are inclusive: a maximum of 400 accepts a price of exactly 400.
      if (c.is_min ? property.price.value < c.amount.value : property.price.value > c.amount.value) return no;
      return pass;
    }
    case Kind::SpecRange: {
      // Must outlive the pointer below, which may point into it.
      std::optional<MatchValue> synthetic;
      const MatchValue* value = lookup(property, c, synthetic);
      if (value == nullptr || value->kind == MatchValue::Kind::Null) return no;
      // The amount is read from the value's script text, so a list holding just "3" reads like the
      // text "3".
      const ParsedAmount& amount = value->amount();
      if (!amount.ok) return fail(amount);
      if (!c.amount.ok) return fail(c.amount);
      if (c.is_min ? amount.value < c.amount.value : amount.value > c.amount.value) return no;
      return pass;
    }
    case Kind::SpecText: {
      std::optional<MatchValue> synthetic;
      const MatchValue* value = lookup(property, c, synthetic);
      if (value == nullptr || value->kind == MatchValue::Kind::Null) return no;
      if (value->kind == MatchValue::Kind::List) {
        // Every part must equal some item byte for byte, with no folding or trimming. From
        // "garage, roof" the second part is " roof" and does not match an item "roof".
        for (const std::string& part : c.parts) {
          bool found = false;
          for (const std::string& item : value->list) {
            if (item == part) {
              found = true;
              break;
            }
          }
          if (!found) return no;
        }
        return pass;
      }
      // Outside lists, a match anywhere inside the folded text is enough.
      return value->folded().find(c.folded) != std::string::npos ? pass : no;
    }
  }
  return no;
}

// Tests one property in a fixed order: state and types, area, criteria, then price range. A
// mismatch found early hides unreadable amounts further down, so moving a check can turn a No into
// a Failure or the reverse.
Test test_candidate(const ClientEntry& e, const MatchEntry& c) {
  if (c.market_status != MarketStatus::Available || c.transaction_type != e.transaction_type ||
      property_type_word(c.property_type) != e.property_type)
    return {Fit::No, {}};
  if (e.has_max_area) {
    if (!c.area.ok) return fail(c.area);
    if (!e.max_area.ok) return fail(e.max_area);
    if (!e.area_allowance.ok) return fail(e.area_allowance);
    // The allowance widens the limit: 100 with an allowance of 10 accepts 110 but not 110.001.
    if (c.area.value > e.max_area.value + e.area_allowance.value) return {Fit::No, {}};
  }
  for (const ClientCriterion& criterion : e.criteria) {
    if (auto stop = test_criterion(criterion, e, c)) return std::move(*stop);
  }
  if (!c.price.ok) return fail(c.price);
  // Prices for different periods are compared by cross-multiplying, which avoids division and its
  // rounding. A property at 300 per 3 months against a yearly maximum of 1200 gives 300 × 12 =
  // 3600 and 1200 × 3 = 3600, so it fits.
  const Money a = c.price.value * e.period_months;
  if (!e.min.ok) return fail(e.min);
  // Returns before the maximum is looked at, so a price below the minimum is a No even when the
  // maximum does not read.
  if (a < e.min.value * c.period_months) return {Fit::No, {}};
  if (!e.max.ok) return fail(e.max);
  if (!e.price_allowance.ok) return fail(e.price_allowance);
  if (a > (e.max.value + e.price_allowance.value) * c.period_months) return {Fit::No, {}};
  return {e.period_months == c.period_months ? Fit::Same : Fit::Alternative, {}};
}

// The cast requires kPropertyTypeWords to list its words in the order of the enumerators.
std::optional<PropertyType> property_type_of(std::string_view text) {
  for (std::size_t i = 0; i < kPropertyTypeWords.size(); ++i)
    if (kPropertyTypeWords[i] == text) return static_cast<PropertyType>(i);
  return std::nullopt;
}

MatchOutcome compute_outcome(const ClientEntry& entry, const ClientMatchIndex& index) {
  if (!entry.active) return MatchOutcome::of(false);
  const auto type = property_type_of(entry.property_type);
  if (!type || index.entries.empty()) return MatchOutcome::of(false);
  const auto& group =
      index.groups[static_cast<std::size_t>(entry.transaction_type)][static_cast<std::size_t>(*type)];
  // The first Same or Failure settles the request. A failing property therefore hides a fitting
  // one after it, while a fit found earlier hides later failures.
  for (std::uint32_t position : group) {
    Test test = test_candidate(entry, index.entries[position]);
    if (test.fit == Fit::Same) return MatchOutcome::of(true);
    if (test.fit == Fit::Failure) return MatchOutcome::failed(std::move(test.message));
  }
  return MatchOutcome::of(false);
}

}  // namespace

// The three cells build on each other: the amount and the folded form both start from this text.
// They are never cleared, so the kind and contents must not change after the first call.
const std::string& MatchValue::display() const {
  if (!display_) display_ = js_display_text(*this);
  return *display_;
}

const ParsedAmount& MatchValue::amount() const {
  if (!amount_) amount_ = ParsedAmount::read(display());
  return *amount_;
}

const std::string& MatchValue::folded() const {
  if (!folded_) folded_ = normalize_search_text(display());
  return *folded_;
}

MatchValue read_match_value(std::string_view key, const JsonValue& value) { return read_value(key, value); }
MatchValue read_match_value(std::string_view key, const ReplyValue& value) { return read_value(key, value); }

std::string js_display_text(const MatchValue& value) {
  switch (value.kind) {
    case MatchValue::Kind::Null:
      return "null";
    case MatchValue::Kind::Text:
    case MatchValue::Kind::Object:
      return value.text;
    case MatchValue::Kind::Number:
      return js_number_text(value.number);
    case MatchValue::Kind::List: {
      std::string out;
      for (std::size_t i = 0; i < value.list.size(); ++i) {
        // Items are joined by a bare comma, as a script does: "a" and "b" give "a,b", and an empty
        // list gives an empty text.
        if (i > 0) out.push_back(',');
        out += value.list[i];
      }
      return out;
    }
  }
  return {};
}

const MatchValue* js_property_lookup(const std::vector<MatchValue>& specifications, std::string_view key,
                                     std::optional<MatchValue>& synthetic) {
  // The property's own keys come first, so they win over an inherited member of the same name.
  for (const MatchValue& value : specifications)
    if (value.key == key) return &value;
  std::string text;
  if (key == "__proto__") {
    text = "[object Object]";
  } else if (key == "constructor") {
    text = "function Object() { [native code] }";
  } else {
    for (std::string_view name : kInheritedFunctions) {
      // Doubled braces are literal ones to fmt: toString gives "function toString() { [native
      // code] }".
      if (name == key) text = fmt::format("function {}() {{ [native code] }}", name);
    }
    if (text.empty()) return nullptr;
  }
  // The result points into the caller's optional, and stays valid only while that is neither reset
  // nor destroyed.
  synthetic.emplace();
  synthetic->key = key;
  synthetic->kind = MatchValue::Kind::Object;
  synthetic->text = std::move(text);
  return &*synthetic;
}

void add_match_property(ClientMatchIndex& index, const MatchPropertyRow& row) {
  const auto* listed = std::get_if<ListedState>(&row.state.kind);
  if (listed == nullptr || listed->market_status != MarketStatus::Available) return;
  MatchEntry entry;
  entry.mortgage_years = row.offer.mortgage_years;
  entry.price = ParsedAmount::read(row.offer.asking_price);
  entry.area = ParsedAmount::read(row.specifications.area_sqm);
  const ReplyValue specifications = specifications_to_value(row.specifications);
  // Value initialization leaves zeros, and 0 is a real position, so absent keys need -1
  // explicitly.
  entry.slots.fill(-1);
  for (const auto& [key, value] : specifications.items()) {
    if (value.is_null()) continue;
    for (std::size_t i = 0; i < kSpecificationKeys.size(); ++i) {
      // The current size is the position the value takes when it is appended below, so the slot
      // must be set first.
      if (kSpecificationKeys[i] == key) entry.slots[i] = static_cast<std::int8_t>(entry.specifications.size());
    }
    entry.specifications.push_back(read_match_value(key, value));
  }
  if (row.offer.swap) {
    entry.swap_mode = std::holds_alternative<SwapDirect>(row.offer.swap->terms) ? "direct" : "difference";
  }
  // Without a rent period the factor is 1, the same as for requests that are not for rent, so
  // their periods agree.
  entry.period_months = row.offer.rent_payment_period ? rent_period_months(*row.offer.rent_payment_period) : 1;
  entry.transaction_type = row.offer.transaction_type;
  entry.market_status = listed->market_status;
  entry.property_type = row.specifications.property_type;
  entry.rent_period = row.offer.rent_payment_period;
  // The size before the append is the new entry's position. The group must also be chosen before
  // the entry is moved away.
  index.groups[static_cast<std::size_t>(entry.transaction_type)][static_cast<std::size_t>(entry.property_type)]
      .push_back(static_cast<std::uint32_t>(index.entries.size()));
  index.entries.push_back(std::move(entry));
}

// Failures are kept as well as results. The stored outcome does not record which index it came
// from, so it must be emptied before a different index is used.
const MatchOutcome& request_has_same_match(ClientEntry& entry, const ClientMatchIndex& index) {
  if (entry.outcome.state == MatchOutcome::State::Empty) entry.outcome = compute_outcome(entry, index);
  return entry.outcome;
}

MatchCount count_matched_requests(std::vector<ClientEntry>& entries, const ClientMatchIndex& index) {
  std::int64_t count = 0;
  for (ClientEntry& entry : entries) {
    if (!entry.active) continue;
    const MatchOutcome& outcome = request_has_same_match(entry, index);
    // The count so far is dropped: the caller gets either a complete number or a message, not
    // both.
    if (outcome.state == MatchOutcome::State::Failure) return {std::nullopt, outcome.message};
    if (outcome.found) ++count;
  }
  return {count, std::nullopt};
}

}  // namespace hesto
