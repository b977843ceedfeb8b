/*
 * Turns a client's stored JSON into a ClientEntry whose search text, phone keys, amounts and
 * criteria are worked out in advance, and orders such entries by sort key. prepare_client_entry
 * drives the work: it decodes the text, derives the fields and passes each criterion to
 * compile_criterion, which picks a kind from the key. Amounts that can't be parsed don't stop
 * preparation; ParsedAmount keeps the error message in the entry.
 */
#include "clients/client_entry.h"

#include <algorithm>
#include <utility>

#include "clients/js_semantics.h"
#include "text/phone_form.h"
#include "text/search_text.h"
#include "clients/client_record.h"
#include "store/validation_error.h"
#include "text/code_points.h"

namespace hesto {

// On failure the amount is 0, so the flag must be checked before the number is used.
ParsedAmount ParsedAmount::read(std::string_view text) {
  auto parsed = parse_money_text(text);
  if (parsed.ok()) return ParsedAmount{true, parsed.value(), {}};
  return failure(std::move(parsed).error().message);
}

ParsedAmount ParsedAmount::failure(std::string message) { return ParsedAmount{false, 0, std::move(message)}; }

namespace {

// Gives the key's position in kSpecificationKeys, or -1 for a key not listed there.
int specification_key_index(std::string_view key) {
  for (std::size_t i = 0; i < kSpecificationKeys.size(); ++i)
    if (kSpecificationKeys[i] == key) return static_cast<int>(i);
  return -1;
}

}  // namespace

ClientCriterion compile_criterion(std::string_view key, std::string_view value) {
  using Kind = ClientCriterion::Kind;
  ClientCriterion c;
  // Tested first, so an empty value is ignored whatever its key.
  if (value.empty() || key == "landmark" || key == "strategicPosition") {
    c.kind = Kind::Ignored;
  } else if (key == "transactionType") {
    c.kind = Kind::TransactionTypeEquals;
    c.text = value;
  } else if (key == "swapMode") {
    c.kind = Kind::SwapModeEquals;
    c.text = value;
  } else if (key == "marketStatus") {
    c.kind = Kind::MarketStatusEquals;
    c.text = value;
  } else if (key == "mortgageYears") {
    c.kind = Kind::MortgageYearsEqual;
    c.number = js_number_from_text(normalize_number_text(value));
  } else if (key == "rentPaymentPeriod") {
    c.kind = Kind::RentPeriodEquals;
    c.text = value;
  } else if (key == "priceMin" || key == "priceMax") {
    // Must precede the suffix test below, which would otherwise take "priceMin" for a
    // specification named "price".
    c.kind = Kind::PriceBound;
    c.amount = ParsedAmount::read(value);
    c.is_min = key == "priceMin";
  } else if (key.size() >= 3 && (key.ends_with("Min") || key.ends_with("Max"))) {
    c.kind = Kind::SpecRange;
    // Drops the three-letter suffix: "areaMin" becomes "area" with is_min set.
    c.text = key.substr(0, key.size() - 3);
    c.amount = ParsedAmount::read(value);
    c.is_min = key.ends_with("Min");
  } else {
    c.kind = Kind::SpecText;
    c.text = key;
    c.folded = normalize_search_text(value);
    std::size_t start = 0;
    // Splits at commas without trimming and keeps empty parts: "a,,b" gives "a", "" and "b", and a
    // value without a comma gives one part.
    while (true) {
      const std::size_t comma = value.find(',', start);
      c.parts.emplace_back(value.substr(start, comma == std::string_view::npos ? std::string_view::npos
                                                                                : comma - start));
      if (comma == std::string_view::npos) break;
      start = comma + 1;
    }
  }
  // Looked up after the suffix is gone, so a range and a text criterion on the same specification
  // share one index.
  if (c.kind == Kind::SpecRange || c.kind == Kind::SpecText) c.spec_key = specification_key_index(c.text);
  return c;
}

// Uses the local form when the number has one, otherwise the text without surrounding whitespace.
std::string phone_match_key(std::string_view phone) {
  if (auto local = phone_local_form(phone)) return std::move(*local);
  return std::string(text::trim_unicode_whitespace_view(phone));
}

// Fails only when the JSON can't be decoded. Takes the text by value so that it can end up in the
// entry without another copy.
Result<ClientEntry> prepare_client_entry(std::string stored_text, std::int64_t sort_key) {
  auto decoded = parse_stored_client_json(stored_text);
  if (!decoded.ok()) return validation_error(decoded.error());
  StoredClient& client = decoded.value();

  ClientEntry entry;
  entry.id = std::move(client.id);
  entry.sort_key = sort_key;
  entry.active = client.active;
  entry.transaction_type = client.type;
  entry.property_type = std::move(client.property_type);

  std::string joined;
  joined.reserve(client.name.size() + client.phone.size() + 2 + (client.notes ? client.notes->size() : 0));
  // The spaces keep the name, phone and notes from running together into one word.
  joined.append(client.name).append(" ").append(client.phone).append(" ");
  if (client.notes) joined.append(*client.notes);
  entry.search_text = normalize_search_text(joined);
  entry.phone_form =
      phone_search_form_clients(clean_phone_text_clients(text::trim_unicode_whitespace_view(client.phone)));
  entry.phone_key = phone_match_key(client.phone);
  // Anything but a rental counts as one month.
  entry.period_months = client.type == TransactionType::Rent ? rent_period_months(client.period) : 1;

  // A missing or empty allowance reads as zero. The minimum gets the same default below, but an
  // empty maximum or maximum area goes to the parser as it is.
  const auto or_zero = [](const std::optional<std::string>& text) -> std::string_view {
    return text && !text->empty() ? std::string_view(*text) : std::string_view("0");
  };
  entry.max_area = ParsedAmount::read(client.max_area);
  entry.area_allowance = ParsedAmount::read(or_zero(client.area_allowance));
  entry.min = ParsedAmount::read(client.min.empty() ? std::string_view("0") : std::string_view(client.min));
  entry.max = ParsedAmount::read(client.max);
  entry.price_allowance = ParsedAmount::read(or_zero(client.price_allowance));

  entry.criteria.reserve(client.criteria.size());
  for (const auto& [key, value] : client.criteria) {
    entry.criteria.push_back(compile_criterion(key, value));
    if (key == "rentPaymentPeriod" && !value.empty()) entry.has_rent_period_criterion = true;
  }
  entry.has_max_area = !client.max_area.empty();
  // Moved last, once decoding and every derived field are done.
  entry.stored_text = std::move(stored_text);
  return entry;
}

// Sorts by descending sort key, and equal keys keep their order in both branches. Up to 20 entries
// use insertion sort, where the strict comparison stops equal neighbours from swapping: keys 3, 5,
// 5 become 5, 3, 5 and then 5, 5, 3.
void sort_clients_cache(std::vector<ClientEntry>& entries) {
  if (entries.size() <= 1) return;
  if (entries.size() <= 20) {
    for (std::size_t i = 1; i < entries.size(); ++i) {
      for (std::size_t j = i; j > 0 && entries[j - 1].sort_key < entries[j].sort_key; --j)
        std::swap(entries[j - 1], entries[j]);
    }
    return;
  }
  std::stable_sort(entries.begin(), entries.end(),
                   [](const ClientEntry& a, const ClientEntry& b) { return a.sort_key > b.sort_key; });
}

}  // namespace hesto
