#include "properties/property_search.h"

#include "service/backend.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "text/search_text.h"
#include "store/change_tracking.h"
#include "store/storage_error.h"
#include "store/validation_error.h"
#include "text/case_mapping.h"
#include "text/code_points.h"

namespace hesto {
namespace {

struct TypeWords {
  PropertyType type;
  std::vector<std::string_view> words;
};

// The words that name each type in an entry (as stored, folded later).
const std::vector<std::string_view>& entry_type_words(PropertyType type) {
  static const std::vector<std::string_view> kWords[] = {
      {"دار سكنية", "دار سكني", "بيت", "منزل"},
      {"شقة"},
      {"قطعة أرض"},
      {"محل تجاري", "دكان"},
      {"عمارة", "بناية"},
  };
  return kWords[static_cast<int>(type)];
}

// The label and the "for" form of each transaction type.
const std::pair<std::string_view, std::string_view>& transaction_words(TransactionType type) {
  static const std::pair<std::string_view, std::string_view> kWords[] = {
      {"بيع", "للبيع"}, {"إيجار", "للإيجار"}, {"بدل / مقايضة", "للبدل"}, {"رهن", "للرهن"}};
  return kWords[static_cast<int>(type)];
}

// The folded query words of each type, in the order they are tried.
const std::vector<std::string_view>& query_type_words(PropertyType type) {
  static const std::vector<std::string_view> kWords[] = {
      {"دار", "بيت", "منزل"}, {"شقه"}, {"ارض"}, {"محل", "دكان"}, {"عماره", "بنايه"},
  };
  return kWords[static_cast<int>(type)];
}

constexpr PropertyType kTypes[] = {PropertyType::House, PropertyType::Apartment, PropertyType::Land,
                                   PropertyType::Shop, PropertyType::Building};

constexpr std::string_view kAreaUnits[] = {"م²", "م2", "مترمربع", "متر", "م", "m²", "m2", "sqm"};

std::optional<double> parse_double(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool all_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool contains(std::string_view haystack, std::string_view needle) {
  return haystack.find(needle) != std::string_view::npos;
}

// `text` without any Unicode whitespace.
std::string without_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = text::next_code_point(text, pos);
    if (!text::is_unicode_whitespace(c)) out.append(text.substr(start, pos - start));
  }
  return out;
}

// The words of `text` split at runs of Unicode whitespace, empty ones dropped.
std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> words;
  std::string current;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = text::next_code_point(text, pos);
    if (text::is_unicode_whitespace(c)) {
      if (!current.empty()) words.push_back(std::move(current));
      current.clear();
    } else {
      current.append(text.substr(start, pos - start));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

std::string full_upper(std::string_view text) {
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  unicode.toUpper(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// A classified query with everything that does not depend on the entry
// worked out once, so that a search over many entries repeats only the tests.
struct QueryPlan {
  const PropertyQuery& query;
  std::optional<double> number;  // Area: the square metres; Number: the decimal value
  bool exact = false;            // Area: the query has a fraction
  std::string plot_form;         // Number: normalize_plot_number of the value
  std::string_view core;         // Text: the value without its "hesto" prefix
  std::string w;                 // Text: the value with the endings mapped
  std::vector<std::string> words;            // Text: words that name no type ("في" dropped)
  std::vector<std::string_view> type_words;  // Text: the type words named
  std::size_t counted = 0;                   // Text: all words but "في"
};

QueryPlan plan_query(const PropertyQuery& query) {
  QueryPlan plan{.query = query};
  switch (query.kind) {
    case PropertyQuery::Kind::Area:
      plan.number = parse_double(query.value);
      plan.exact = contains(query.value, ".");
      break;
    case PropertyQuery::Kind::Number:
      plan.plot_form = normalize_plot_number(query.value);
      if (is_decimal_number(query.value)) plan.number = parse_double(query.value);
      break;
    case PropertyQuery::Kind::Text: {
      std::string_view core = query.value;
      if (core.starts_with("hesto")) {
        core.remove_prefix(5);
        while (true) {
          if (core.starts_with(" ") || core.starts_with("-") || core.starts_with(":")) {
            core.remove_prefix(1);
          } else if (core.starts_with("·")) {
            core.remove_prefix(std::string_view("·").size());
          } else {
            break;
          }
        }
      }
      plan.core = core;
      plan.w = replace_all(replace_all(query.value, "ة", "ه"), "ى", "ي");
      for (std::string& word : split_words(plan.w)) {
        if (word == "في") continue;
        ++plan.counted;
        if (auto type_word = property_type_word(word)) {
          plan.type_words.push_back(*type_word);
        } else {
          plan.words.push_back(std::move(word));
        }
      }
      break;
    }
    default:
      break;
  }
  return plan;
}

bool text_query_matches(const PropertySearchEntry& entry, const QueryPlan& plan) {
  const std::string& value = plan.query.value;
  if (plan.core.size() >= 4 && entry.reference_code.starts_with(plan.core)) return true;
  if (plan.core.size() != value.size() && entry.reference_code == plan.core) return true;
  if (!plan.type_words.empty()) {
    const auto& own = query_type_words(entry.property_type);
    for (std::string_view t : plan.type_words)
      if (std::find(own.begin(), own.end(), t) == own.end()) return false;
    for (const std::string& o : plan.words)
      if (!contains(entry.search_text, o)) return false;
    return true;
  }
  if (contains(entry.search_text, plan.w)) return true;
  if (plan.counted < 2) return false;
  for (const std::string& o : plan.words)
    if (!contains(entry.search_text, o)) return false;
  return true;
}

bool plan_matches(const PropertySearchEntry& entry, const QueryPlan& plan) {
  const PropertyQuery& query = plan.query;
  switch (query.kind) {
    case PropertyQuery::Kind::Empty:
      return true;
    case PropertyQuery::Kind::Phone: {
      if (entry.phone_form.empty()) return false;
      if (contains(entry.phone_form, query.value)) return true;
      return query.value.starts_with("0") && contains(entry.phone_form, std::string_view(query.value).substr(1));
    }
    case PropertyQuery::Kind::Area: {
      if (!entry.area || !plan.number) return false;
      if (plan.exact) return *entry.area == *plan.number;
      return std::round(*entry.area) == *plan.number;
    }
    case PropertyQuery::Kind::Number: {
      if (entry.plot_form == plan.plot_form || entry.section_form == plan.plot_form) return true;
      if (plan.number && entry.area && *entry.area == *plan.number) return true;
      if (entry.reference_code == query.value) return true;
      return contains(entry.search_text, query.value);
    }
    case PropertyQuery::Kind::Text:
      return text_query_matches(entry, plan);
  }
  return false;
}

constexpr std::string_view kCachedColumns =
    "id, version, specifications, offer, state, created_at, updated_at, owner_name, owner_phone, "
    "floor_price, commission_rate, archive_reason, sort_key";

// Columns 0..11 of the current row as a record, column 12 as its sort key.
Result<CachedProperty> read_cached_row(Statement& st) {
  HESTO_TRY_ASSIGN(PropertyRecord record, read_property_row(st));
  HESTO_STORE_TRY_ASSIGN(const std::int64_t sort_key, st.column_int64(12));
  PropertySearchEntry entry = build_property_search_entry(record.id, record.specifications, record.offer,
                                                          record.owner_name, record.owner_phone);
  return CachedProperty{sort_key, std::move(record), std::move(entry)};
}

Result<std::vector<CachedProperty>> read_all_rows(Connection& connection) {
  static const std::string kSql = fmt::format("SELECT {} FROM properties ORDER BY sort_key DESC", kCachedColumns);
  HESTO_STORE_TRY_ASSIGN(Statement st, connection.prepare_cached(kSql));
  std::vector<CachedProperty> rows;
  while (true) {
    HESTO_STORE_TRY_ASSIGN(const bool row, st.step());
    if (!row) break;
    HESTO_TRY_ASSIGN(CachedProperty cached, read_cached_row(st));
    rows.push_back(std::move(cached));
  }
  return rows;
}

// Re-reads the rows of `ids` into `rows`, keeping the descending sort order.
Status update_rows(Connection& connection, std::vector<CachedProperty>& rows, const std::vector<std::string>& ids) {
  static const std::string kSql = fmt::format("SELECT {} FROM properties WHERE id = ?1", kCachedColumns);
  for (const std::string& id : ids) {
    std::erase_if(rows, [&](const CachedProperty& row) { return row.record.id == id; });
    HESTO_STORE_TRY_ASSIGN(Statement st, connection.prepare_cached(kSql));
    HESTO_STORE_TRY(st.bind_text(1, id));
    HESTO_STORE_TRY_ASSIGN(const bool found, st.step());
    if (!found) continue;
    HESTO_TRY_ASSIGN(CachedProperty cached, read_cached_row(st));
    const auto at = std::upper_bound(rows.begin(), rows.end(), cached.sort_key,
                                     [](std::int64_t key, const CachedProperty& row) { return key > row.sort_key; });
    rows.insert(at, std::move(cached));
  }
  return {};
}

}  // namespace

PropertySearchEntry build_property_search_entry(std::string_view id, const Specifications& spec,
                                                const Offer& offer, std::string_view owner_name,
                                                std::string_view owner_phone) {
  PropertySearchEntry entry;
  entry.id = std::string(id);
  entry.reference_code = text::full_lower(property_reference_code(id));
  entry.area = parse_double(spec.area_sqm);
  entry.plot_form = spec.plot_number ? normalize_plot_number(*spec.plot_number) : std::string();
  entry.section_form = spec.section_number ? normalize_plot_number(*spec.section_number) : std::string();
  entry.phone_form = phone_search_form(clean_phone_text(text::trim_unicode_whitespace_view(owner_phone)));
  std::string words;
  auto add = [&words](std::string_view word) {
    if (!words.empty()) words.push_back(' ');
    words.append(word);
  };
  words.append(spec.district);
  add(spec.landmark.value_or(""));
  add(owner_name);
  for (std::string_view word : entry_type_words(spec.property_type)) add(word);
  const auto& [label, for_form] = transaction_words(offer.transaction_type);
  add(label);
  add(for_form);
  if (offer.swap_wanted) add(*offer.swap_wanted);
  if (offer.notes) add(*offer.notes);
  entry.search_text = fold_search_text(words, /*map_endings=*/true);
  entry.property_type = spec.property_type;
  return entry;
}

std::string property_reference_code(std::string_view id) {
  if (id.size() >= 4 && id.starts_with("demo") && id.back() >= '0' && id.back() <= '9') {
    std::size_t start = id.size();
    while (start > 0 && id[start - 1] >= '0' && id[start - 1] <= '9') --start;
    std::string digits(id.substr(start));
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return digits;
  }
  std::size_t pos = 0;
  for (int count = 0; count < 6 && pos < id.size(); ++count) text::next_code_point(id, pos);
  return full_upper(id.substr(0, pos));
}

bool is_decimal_number(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return all_ascii_digits(text);
  return all_ascii_digits(text.substr(0, dot)) && all_ascii_digits(text.substr(dot + 1));
}

std::optional<std::string_view> property_type_word(std::string_view word) {
  constexpr std::string_view kArticle = "ال";
  std::string_view short_form = word;
  if (word.starts_with(kArticle)) {
    const std::string_view rest = word.substr(kArticle.size());
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < rest.size(); ++count) text::next_code_point(rest, pos);
    if (count >= 3) short_form = rest;
  }
  for (PropertyType type : kTypes) {
    for (std::string_view candidate : query_type_words(type)) {
      if (candidate == word || candidate == short_form) return candidate;
    }
  }
  return std::nullopt;
}

PropertyQuery classify_property_query(std::string_view search) {
  const std::string q = fold_search_text(search, /*map_endings=*/false);
  if (q.empty()) return {};
  const std::string c = clean_phone_text(text::trim_unicode_whitespace_view(q));
  const std::string_view digits = std::string_view(c).starts_with("+") ? std::string_view(c).substr(1) : c;
  if (digits.size() >= 7 && all_ascii_digits(digits)) return {PropertyQuery::Kind::Phone, phone_search_form(c)};
  const std::string s = without_whitespace(q);
  for (std::string_view unit : kAreaUnits) {
    if (s.size() > unit.size() && std::string_view(s).ends_with(unit)) {
      const std::string_view number = std::string_view(s).substr(0, s.size() - unit.size());
      if (is_decimal_number(number)) return {PropertyQuery::Kind::Area, std::string(number)};
    }
  }
  const std::string slashed = replace_all(s, "\\", "/");
  const std::size_t slash = slashed.find('/');
  const bool plot_like = slash == std::string::npos
                             ? all_ascii_digits(slashed)
                             : all_ascii_digits(std::string_view(slashed).substr(0, slash)) &&
                                   all_ascii_digits(std::string_view(slashed).substr(slash + 1));
  if (plot_like || is_decimal_number(s)) return {PropertyQuery::Kind::Number, s};
  return {PropertyQuery::Kind::Text, q};
}

bool property_matches_query(const PropertySearchEntry& entry, const PropertyQuery& query) {
  return plan_matches(entry, plan_query(query));
}

Result<const std::vector<CachedProperty>*> refresh_property_cache(Connection& connection,
                                                                  PropertySearchCache& cache) {
  auto changes = track_table_changes(connection, "properties", "property");
  if (!changes.ok()) {
    cache.rows.reset();
    return std::move(changes).error();
  }
  // Each changed row costs the incremental update a pass over the cache, so past
  // a few dozen changes (an import, a burst of saves) one full read is cheaper.
  constexpr std::size_t kMostIncrementalChanges = 64;
  if (!changes.value() || !cache.rows || changes.value()->size() > kMostIncrementalChanges) {
    cache.rows.reset();
    HESTO_TRY_ASSIGN(cache.rows, read_all_rows(connection));
  } else if (!changes.value()->empty()) {
    if (Status updated = update_rows(connection, *cache.rows, *changes.value()); !updated.ok()) {
      cache.rows.reset();
      return std::move(updated).error();
    }
  }
  return &*cache.rows;
}

Result<std::vector<std::string>> search_properties(Connection& connection, PropertySearchCache& cache,
                                                   std::string_view search) {
  const PropertyQuery query = classify_property_query(search);
  HESTO_TRY_ASSIGN(const std::vector<CachedProperty>* rows, refresh_property_cache(connection, cache));
  const QueryPlan plan = plan_query(query);
  std::vector<std::string> ids;
  for (const CachedProperty& row : *rows)
    if (plan_matches(row.entry, plan)) ids.push_back(row.record.id);
  return ids;
}

PropertySearchCache& property_search_cache(Backend& backend) { return backend.rooms.get<PropertySearchCache>(); }

}  // namespace hesto
