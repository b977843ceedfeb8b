#include "properties/property_search.h"

#include <charconv>
#include <cmath>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include "properties/search_text.h"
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

bool text_query_matches(const PropertySearchEntry& entry, const std::string& value) {
  std::string_view core = value;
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
  if (core.size() >= 4 && entry.reference_code.starts_with(core)) return true;
  if (core.size() != value.size() && entry.reference_code == core) return true;

  const std::string w = replace_all(replace_all(value, "ة", "ه"), "ى", "ي");
  std::vector<std::string_view> type_words;
  std::vector<std::string_view> other_words;
  const std::vector<std::string> words = split_words(w);
  std::size_t counted = 0;
  for (const std::string& word : words) {
    if (word == "في") continue;
    ++counted;
    if (auto type_word = property_type_word(word)) {
      type_words.push_back(*type_word);
    } else {
      other_words.push_back(word);
    }
  }
  if (!type_words.empty()) {
    const auto& own = query_type_words(entry.property_type);
    for (std::string_view t : type_words)
      if (std::find(own.begin(), own.end(), t) == own.end()) return false;
    for (std::string_view o : other_words)
      if (!contains(entry.search_text, o)) return false;
    return true;
  }
  if (contains(entry.search_text, w)) return true;
  if (counted < 2) return false;
  for (std::string_view o : other_words)
    if (!contains(entry.search_text, o)) return false;
  return true;
}

struct SearchRow {
  std::string id;
  Specifications spec;
  Offer offer;
  std::string owner_name;
  std::string owner_phone;
};

Result<std::vector<PropertySearchEntry>> rebuild_entries(Connection& connection) {
  HESTO_STORE_TRY_ASSIGN(Statement st,
                         connection.prepare_cached("SELECT id, specifications, offer, owner_name, owner_phone "
                                                   "FROM properties ORDER BY sort_key DESC"));
  std::vector<PropertySearchEntry> entries;
  while (true) {
    HESTO_STORE_TRY_ASSIGN(const bool row, st.step());
    if (!row) break;
    HESTO_STORE_TRY_ASSIGN(const std::string id, st.column_text(0));
    HESTO_STORE_TRY_ASSIGN(const std::string spec_text, st.column_text(1));
    HESTO_STORE_TRY_ASSIGN(const std::string offer_text, st.column_text(2));
    HESTO_STORE_TRY_ASSIGN(const std::string owner_name, st.column_text(3));
    HESTO_STORE_TRY_ASSIGN(const std::string owner_phone, st.column_text(4));
    auto spec = parse_specifications_json(spec_text);
    if (!spec.ok()) return validation_error(spec.error());
    auto offer = deserialize_offer(offer_text);
    if (!offer.ok()) return validation_error(offer.error());
    entries.push_back(build_property_search_entry(id, spec.value(), offer.value(), owner_name, owner_phone));
  }
  return entries;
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
  switch (query.kind) {
    case PropertyQuery::Kind::Empty:
      return true;
    case PropertyQuery::Kind::Phone: {
      if (entry.phone_form.empty()) return false;
      if (contains(entry.phone_form, query.value)) return true;
      return query.value.starts_with("0") && contains(entry.phone_form, std::string_view(query.value).substr(1));
    }
    case PropertyQuery::Kind::Area: {
      const std::optional<double> sqm = parse_double(query.value);
      if (!entry.area || !sqm) return false;
      if (contains(query.value, ".")) return *entry.area == *sqm;
      return std::round(*entry.area) == *sqm;
    }
    case PropertyQuery::Kind::Number: {
      const std::string n = normalize_plot_number(query.value);
      if (entry.plot_form == n || entry.section_form == n) return true;
      if (is_decimal_number(query.value) && entry.area && *entry.area == parse_double(query.value)) return true;
      if (entry.reference_code == query.value) return true;
      return contains(entry.search_text, query.value);
    }
    case PropertyQuery::Kind::Text:
      return text_query_matches(entry, query.value);
  }
  return false;
}

Result<std::vector<std::string>> search_properties(Connection& connection, PropertySearchCache& cache,
                                                   std::string_view search) {
  const PropertyQuery query = classify_property_query(search);
  HESTO_TRY_ASSIGN(const std::optional<std::int64_t> count, listing_write_count(connection));
  std::optional<std::vector<PropertySearchEntry>> entries = std::move(cache.entries);
  cache.entries.reset();
  if (!(count && entries && cache.stamp == *count)) {
    HESTO_TRY_ASSIGN(entries, rebuild_entries(connection));
  }
  std::vector<std::string> ids;
  for (const PropertySearchEntry& entry : *entries)
    if (property_matches_query(entry, query)) ids.push_back(entry.id);
  HESTO_TRY_ASSIGN(const std::optional<std::int64_t> after, listing_write_count(connection));
  if (after) {
    cache.entries = std::move(entries);
    cache.stamp = *after;
  }
  return ids;
}

Status refresh_search_cache(Connection& connection, PropertySearchCache& cache,
                            const std::vector<PropertyRecord>& records) {
  HESTO_TRY_ASSIGN(const std::optional<std::int64_t> count, listing_write_count(connection));
  if (count && cache.entries && cache.stamp == *count) return {};
  cache.entries.reset();
  std::vector<PropertySearchEntry> entries;
  entries.reserve(records.size());
  for (const PropertyRecord& r : records)
    entries.push_back(build_property_search_entry(r.id, r.specifications, r.offer, r.owner_name, r.owner_phone));
  HESTO_TRY_ASSIGN(const std::optional<std::int64_t> after, listing_write_count(connection));
  if (after) {
    cache.entries = std::move(entries);
    cache.stamp = *after;
  }
  return {};
}

}  // namespace hesto
