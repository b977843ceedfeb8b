/*
 * Answers property searches from an in-memory copy of the properties table kept in descending
 * sort-key order. The typed text is classified as empty, phone, area, number or text, worked into
 * a plan that is independent of the rows, and matched against folded texts packed into scan
 * columns. A refresh comes before the matching and applies tracked table changes row by row, or
 * reads the table again when there are too many. Rows have a listing position and a column slot,
 * so code that changes the rows must renumber or reindex before the next search. When a refresh
 * fails the rows are dropped, which makes the next one read everything.
 */
#include "properties/property_search.h"

#include "service/backend.h"

#include <algorithm>
#include <array>
#include <limits>
#include <charconv>
#include <cmath>
#include <cstring>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "json/json_writer.h"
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
  // Indexed by the enum's numeric value, so the entries must stay in the order of PropertyType.
  // The table is static, which keeps the returned reference and its views valid.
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
  // Also indexed by enum value. Both forms go into the entry's text, so a listing is found by the
  // bare word as well as by the "for" form.
  static const std::pair<std::string_view, std::string_view> kWords[] = {
      {"بيع", "للبيع"}, {"إيجار", "للإيجار"}, {"بدل / مقايضة", "للبدل"}, {"رهن", "للرهن"}};
  return kWords[static_cast<int>(type)];
}

// The folded query words of each type, in the order they are tried.
const std::vector<std::string_view>& query_type_words(PropertyType type) {
  // Written as the query looks after folding and ending mapping, with "ه" in place of "ة": a typed
  // "شقة" is compared as "شقه". A word added here in its unfolded spelling would not match.
  static const std::vector<std::string_view> kWords[] = {
      {"دار", "بيت", "منزل"}, {"شقه"}, {"ارض"}, {"محل", "دكان"}, {"عماره", "بنايه"},
  };
  return kWords[static_cast<int>(type)];
}

// Sets the order in which property_type_word tries the types, and the size of the array in
// matching_positions that is indexed by enum value.
constexpr PropertyType kTypes[] = {PropertyType::House, PropertyType::Apartment, PropertyType::Land,
                                   PropertyType::Shop, PropertyType::Building};

// Units are spelled without spaces because they are compared after whitespace is removed: "متر
// مربع" arrives as "مترمربع".
constexpr std::string_view kAreaUnits[] = {"م²", "م2", "مترمربع", "متر", "م", "m²", "m2", "sqm"};

std::optional<double> parse_double(std::string_view text) {
  double value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // The whole text has to be consumed, so "12a" gives none instead of 12.
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

bool all_ascii_digits(std::string_view s) {
  // Refusing the empty text is what makes "12.", ".5" and "/5" fail the number and plot tests
  // built on this.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

bool contains(std::string_view haystack, std::string_view needle) {
  // An empty needle is found in every text, so callers for which that matters test for emptiness
  // first.
  return haystack.find(needle) != std::string_view::npos;
}

// `text` without any Unicode whitespace.
std::string without_whitespace(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    const char32_t c = text::next_code_point(text, pos);
    // Copies the original bytes of the code point instead of encoding it again.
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
      // A moved-from string has unspecified contents, so it must be cleared before the next word
      // is appended.
      current.clear();
    } else {
      current.append(text.substr(start, pos - start));
    }
  }
  if (!current.empty()) words.push_back(std::move(current));
  return words;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // Skipping past the inserted text keeps a replacement from being replaced again. `from` must not
  // be empty: an empty match is found at each position and the loop would not end.
  for (std::size_t pos = 0; (pos = text.find(from, pos)) != std::string::npos; pos += to.size())
    text.replace(pos, from.size(), to);
  return text;
}

// Upper case by the full Unicode mapping, with a shortcut for pure ASCII that avoids the
// conversion to UTF-16 and back.
std::string full_upper(std::string_view text) {
  // ASCII (every property id the program makes) maps to ASCII by itself.
  if (std::all_of(text.begin(), text.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    std::string out(text);
    for (char& c : out)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - ('a' - 'A'));
    return out;
  }
  icu::UnicodeString unicode = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  // The root locale keeps the result the same whatever language the machine is set to.
  unicode.toUpper(icu::Locale::getRoot());
  std::string out;
  unicode.toUTF8String(out);
  return out;
}

// A classified query with everything that does not depend on the entry
// worked out once, so that a search over many entries repeats only the tests.
struct QueryPlan {
  // Held by reference, and `core` is a view into its value, so the query must outlive the plan.
  // The type words point into the static table instead.
  const PropertyQuery& query;
  std::optional<double> number{};  // Area: the square metres; Number: the decimal value
  bool exact = false;            // Area: the query has a fraction
  std::string plot_form{};       // Number: normalize_plot_number of the value
  std::string_view core{};       // Text: the value without its "hesto" prefix
  std::string w{};               // Text: the value with the endings mapped
  std::vector<std::string> words{};          // Text: words that name no type ("في" dropped)
  std::vector<std::string_view> type_words{};  // Text: the type words named
  std::size_t counted = 0;                   // Text: all words but "في"
};

// Fills only the fields that the query's kind uses; the others keep their defaults.
QueryPlan plan_query(const PropertyQuery& query) {
  QueryPlan plan{.query = query};
  switch (query.kind) {
    case PropertyQuery::Kind::Area:
      plan.number = parse_double(query.value);
      // The dot itself decides: "120" accepts areas that round to 120, while "120.0" accepts only
      // exactly 120.
      plan.exact = contains(query.value, ".");
      break;
    case PropertyQuery::Kind::Number:
      plan.plot_form = normalize_plot_number(query.value);
      // A plot such as "12/5" is a Number query too but has no decimal value, so it is not
      // compared with areas.
      if (is_decimal_number(query.value)) plan.number = parse_double(query.value);
      break;
    case PropertyQuery::Kind::Text: {
      std::string_view core = query.value;
      // Removes the prefix and any run of separators after it: "hesto - 0012" leaves "0012". The
      // middle dot takes two bytes in UTF-8, hence its own branch.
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
      // Classification folds without mapping the endings, while entry texts are folded with it, so
      // the mapping has to be made up here or words ending in "ة" would not be found.
      plan.w = replace_all(replace_all(query.value, "ة", "ه"), "ى", "ي");
      for (std::string& word : split_words(plan.w)) {
        // Dropped so that a query like "بيت في" plus a district does not demand the preposition in
        // the listing's text.
        if (word == "في") continue;
        ++plan.counted;
        if (auto type_word = property_type_word(word)) {
          // Keeps the table's spelling, not the typed word, whose string is gone after this loop.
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

// A typed code matches as a prefix from four bytes on: "ab12" finds "ab12cd". Core and value
// differ in length only when the "hesto" prefix was removed, and then a shorter core counts too,
// but only as the whole code.
bool reference_code_matches(const PropertySearchEntry& entry, const QueryPlan& plan) {
  if (plan.core.size() >= 4 && entry.reference_code.starts_with(plan.core)) return true;
  return plan.core.size() != plan.query.value.size() && entry.reference_code == plan.core;
}

// Tries the reference code first, then the type words with the remaining words, then the whole
// phrase, and last the separate words in any order.
bool text_query_matches(const PropertySearchEntry& entry, const QueryPlan& plan) {
  if (reference_code_matches(entry, plan)) return true;
  if (!plan.type_words.empty()) {
    const auto& own = query_type_words(entry.property_type);
    for (std::string_view t : plan.type_words)
      if (std::find(own.begin(), own.end(), t) == own.end()) return false;
    for (const std::string& o : plan.words)
      if (!contains(entry.search_text, o)) return false;
    return true;
  }
  if (contains(entry.search_text, plan.w)) return true;
  // With a single counted word the phrase test above has already decided.
  if (plan.counted < 2) return false;
  for (const std::string& o : plan.words)
    if (!contains(entry.search_text, o)) return false;
  return true;
}

// Tests one entry alone. matching_positions applies the same rules to the columns, so a rule
// changed in one must be changed in the other, or a single test and a search would disagree.
bool plan_matches(const PropertySearchEntry& entry, const QueryPlan& plan) {
  const PropertyQuery& query = plan.query;
  switch (query.kind) {
    case PropertyQuery::Kind::Empty:
      return true;
    case PropertyQuery::Kind::Phone: {
      if (entry.phone_form.empty()) return false;
      if (contains(entry.phone_form, query.value)) return true;
      // Covers stored forms without the leading zero: "0123456" is also looked for as "123456".
      return query.value.starts_with("0") && contains(entry.phone_form, std::string_view(query.value).substr(1));
    }
    case PropertyQuery::Kind::Area: {
      if (!entry.area || !plan.number) return false;
      if (plan.exact) return *entry.area == *plan.number;
      // An area of 119.5 or 120.4 both answer a query for 120.
      return std::round(*entry.area) == *plan.number;
    }
    case PropertyQuery::Kind::Number: {
      if (entry.plot_form == plan.plot_form || entry.section_form == plan.plot_form) return true;
      if (plan.number && entry.area && *entry.area == *plan.number) return true;
      if (entry.reference_code == query.value) return true;
      // The last resort finds the digits anywhere in the folded text, for instance inside the
      // notes.
      return contains(entry.search_text, query.value);
    }
    case PropertyQuery::Kind::Text:
      return text_query_matches(entry, plan);
  }
  return false;
}

// The order is a contract: read_property_row takes the first twelve columns and read_cached_row
// picks the sort key by index 12. A new column must not shift these.
constexpr std::string_view kCachedColumns =
    "id, version, specifications, offer, state, created_at, updated_at, owner_name, owner_phone, "
    "floor_price, commission_rate, archive_reason, sort_key";

// Columns 0..11 of the current row as a record, column 12 as its sort key.
Result<std::unique_ptr<CachedProperty>> read_cached_row(Statement& st) {
  HESTO_TRY_ASSIGN(PropertyRecord record, read_property_row(st));
  HESTO_STORE_TRY_ASSIGN(const std::int64_t sort_key, st.column_int64(12));
  // Built while the record still holds its strings; the record is moved into the cached row just
  // below.
  PropertySearchEntry entry = build_property_search_entry(record.id, record.specifications, record.offer,
                                                          record.owner_name, record.owner_phone);
  auto cached = std::make_unique<CachedProperty>();
  cached->sort_key = sort_key;
  cached->record = std::move(record);
  cached->entry = std::move(entry);
  return cached;
}

using CachedRows = std::vector<std::unique_ptr<CachedProperty>>;

// Every row in listing order; none when `stopped` answered true between rows.
Result<std::optional<CachedRows>> read_all_rows(Connection& connection, const std::function<bool()>& stopped = {}) {
  // The descending order is what the binary search in update_rows relies on.
  static const std::string kSql = fmt::format("SELECT {} FROM properties ORDER BY sort_key DESC", kCachedColumns);
  HESTO_STORE_TRY_ASSIGN(Statement st, connection.prepare_cached(kSql));
  CachedRows rows;
  while (true) {
    // Asked before each step, including the first. Being stopped is reported as none, not as an
    // error, so callers can tell it from a failed read.
    if (stopped && stopped()) return std::optional<CachedRows>();
    HESTO_STORE_TRY_ASSIGN(const bool row, st.step());
    if (!row) break;
    HESTO_TRY_ASSIGN(std::unique_ptr<CachedProperty> cached, read_cached_row(st));
    rows.push_back(std::move(cached));
  }
  return std::optional<CachedRows>(std::move(rows));
}

// The columns that share slot numbers. One added to the cache must also be listed here and filled
// in add_slot, or its slots would drift from the others.
std::array<ScanColumn*, 6> columns_of(PropertySearchCache& cache) {
  return {&cache.texts, &cache.phones, &cache.codes, &cache.plots, &cache.sections, &cache.ids};
}

// Gives the row a new slot in every column.
void add_slot(PropertySearchCache& cache, CachedProperty& row) {
  // The slot returned by the first column holds for the others because they receive their texts in
  // the same calls. A new slot counts as dead until renumber gives it a position.
  const PropertySearchEntry& e = row.entry;
  row.slot = cache.texts.add(e.search_text);
  cache.phones.add(e.phone_form);
  cache.codes.add(e.reference_code);
  cache.plots.add(e.plot_form);
  cache.sections.add(e.section_form);
  // Kept as a finished JSON string, so search_properties_text can copy it without escaping again.
  std::string id;
  append_json_string(id, row.record.id);
  cache.ids.add(id);
  // NaN equals nothing, itself included, so a row without an area fails the comparisons without a
  // separate flag.
  cache.areas.push_back(e.area ? *e.area : std::numeric_limits<double>::quiet_NaN());
  cache.types.push_back(e.property_type);
}

void kill_slot(PropertySearchCache& cache, std::uint32_t slot) {
  // Areas and types need no mark: they are reached through cache.slots, which renumber fills from
  // the living rows.
  for (ScanColumn* column : columns_of(cache)) column->kill(slot);
}

// Gives every row its listing position in the scan columns.
void renumber(PropertySearchCache& cache) {
  // One insertion or removal shifts the rows after it, so all positions are written anew, in both
  // directions: position to slot in cache.slots, slot to position in the columns.
  const CachedRows& rows = *cache.rows;
  cache.slots.resize(rows.size());
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const std::uint32_t slot = rows[i]->slot;
    cache.slots[i] = slot;
    for (ScanColumn* column : columns_of(cache)) column->set_position(slot, static_cast<std::uint32_t>(i));
  }
}

// Re-reads the rows of `ids` into the cache, keeping the descending sort
// order; only those rows are read and folded, and their texts appended to
// the scan columns.
Status update_rows(Connection& connection, PropertySearchCache& cache, const std::vector<std::string>& ids) {
  static const std::string kSql = fmt::format("SELECT {} FROM properties WHERE id = ?1", kCachedColumns);
  CachedRows& rows = *cache.rows;
  for (const std::string& id : ids) {
    const auto old = std::find_if(rows.begin(), rows.end(), [&](const auto& row) { return row->record.id == id; });
    if (old != rows.end()) {
      // The old row goes before the new one is read. A listing deleted from the table thus simply
      // disappears, and one with a new sort key is put back at its new place.
      kill_slot(cache, (*old)->slot);
      rows.erase(old);
    }
    HESTO_STORE_TRY_ASSIGN(Statement st, connection.prepare_cached(kSql));
    HESTO_STORE_TRY(st.bind_text(1, id));
    HESTO_STORE_TRY_ASSIGN(const bool found, st.step());
    if (!found) continue;
    HESTO_TRY_ASSIGN(std::unique_ptr<CachedProperty> cached, read_cached_row(st));
    // Needs the entry, so it must come before the row is moved into the vector.
    add_slot(cache, *cached);
    // Finds the first row with a smaller key. With keys 9, 7, 4 a new 7 goes after the old 7 and
    // before the 4.
    const auto at = std::upper_bound(rows.begin(), rows.end(), cached->sort_key,
                                     [](std::int64_t key, const auto& row) { return key > row->sort_key; });
    rows.insert(at, std::move(cached));
  }
  // Killed texts stay in the columns and are still scanned. Once they outweigh the live ones
  // everything is packed anew; either branch leaves the positions correct.
  if (cache.texts.dead_bytes() > cache.texts.live_bytes()) {
    reindex_search_cache(cache);
  } else {
    renumber(cache);
  }
  return {};
}

}  // namespace

// Gathers what a search may test for one listing, already in the form in which queries are
// compared, so that matching needs no folding of its own.
PropertySearchEntry build_property_search_entry(std::string_view id, const Specifications& spec,
                                                const Offer& offer, std::string_view owner_name,
                                                std::string_view owner_phone) {
  PropertySearchEntry entry;
  entry.id = std::string(id);
  // Lower case, because the code is compared with a folded query; property_reference_code itself
  // gives capitals.
  entry.reference_code = text::full_lower(property_reference_code(id));
  entry.area = parse_double(spec.area_sqm);
  entry.plot_form = spec.plot_number ? normalize_plot_number(*spec.plot_number) : std::string();
  entry.section_form = spec.section_number ? normalize_plot_number(*spec.section_number) : std::string();
  entry.phone_form = phone_search_form(clean_phone_text(text::trim_unicode_whitespace_view(owner_phone)));
  std::string words;
  // Joins with a single space so that neighbouring fields do not run together into a false word.
  auto add = [&words](std::string_view word) {
    if (!words.empty()) words.push_back(' ');
    words.append(word);
  };
  // The order matters for phrase queries: a typed district followed by its landmark matches as one
  // phrase because the two stand side by side here.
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

// The short code for a listing. A "demo" id that ends in digits gives those digits padded to four,
// so "demo-7" becomes "0007" and "demo-12345" keeps "12345". Another id gives its first six code
// points in capitals: "a1b2c3d4" becomes "A1B2C3".
std::string property_reference_code(std::string_view id) {
  if (id.size() >= 4 && id.starts_with("demo") && id.back() >= '0' && id.back() <= '9') {
    std::size_t start = id.size();
    while (start > 0 && id[start - 1] >= '0' && id[start - 1] <= '9') --start;
    std::string digits(id.substr(start));
    if (digits.size() < 4) digits.insert(0, 4 - digits.size(), '0');
    return digits;
  }
  std::size_t pos = 0;
  // Advances by code points so that a multi-byte character is not cut; a shorter id is used whole.
  for (int count = 0; count < 6 && pos < id.size(); ++count) text::next_code_point(id, pos);
  return full_upper(id.substr(0, pos));
}

bool is_decimal_number(std::string_view text) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos) return all_ascii_digits(text);
  // Digits are required on both sides, and a second dot fails because it lands in the right-hand
  // part.
  return all_ascii_digits(text.substr(0, dot)) && all_ascii_digits(text.substr(dot + 1));
}

// Looks the word up as typed and without the article "ال", and returns the table's spelling, so
// the result does not depend on the lifetime of `word`.
std::optional<std::string_view> property_type_word(std::string_view word) {
  constexpr std::string_view kArticle = "ال";
  std::string_view short_form = word;
  if (word.starts_with(kArticle)) {
    const std::string_view rest = word.substr(kArticle.size());
    std::size_t count = 0;
    for (std::size_t pos = 0; pos < rest.size(); ++count) text::next_code_point(rest, pos);
    // The article is dropped only if at least three code points remain: "البيت" becomes "بيت",
    // while a shorter remainder is left alone, as the letters may belong to the word.
    if (count >= 3) short_form = rest;
  }
  for (PropertyType type : kTypes) {
    for (std::string_view candidate : query_type_words(type)) {
      if (candidate == word || candidate == short_form) return candidate;
    }
  }
  return std::nullopt;
}

// The order of the tests settles overlaps. A phone comes first, so seven digits or more are a
// phone even if a plot has that number; then a number with an area unit; then a plot or decimal
// number; what is left is text.
PropertyQuery classify_property_query(std::string_view search) {
  const std::string q = fold_search_text(search, /*map_endings=*/false);
  if (q.empty()) return {};
  const std::string c = clean_phone_text(text::trim_unicode_whitespace_view(q));
  const std::string_view digits = std::string_view(c).starts_with("+") ? std::string_view(c).substr(1) : c;
  if (digits.size() >= 7 && all_ascii_digits(digits)) return {PropertyQuery::Kind::Phone, phone_search_form(c)};
  const std::string s = without_whitespace(q);
  for (std::string_view unit : kAreaUnits) {
    // A bare unit has no number before it and falls through to text. "120 م" has become "120م" and
    // gives Area "120".
    if (s.size() > unit.size() && std::string_view(s).ends_with(unit)) {
      const std::string_view number = std::string_view(s).substr(0, s.size() - unit.size());
      if (is_decimal_number(number)) return {PropertyQuery::Kind::Area, std::string(number)};
    }
  }
  // Used only to judge the shape, so "12\5" counts as a plot; the value returned keeps the typed
  // separator.
  const std::string slashed = replace_all(s, "\\", "/");
  const std::size_t slash = slashed.find('/');
  // Accepts digits alone or digits around one slash. "12/3/4" fails because the second part still
  // holds a slash, and it becomes text.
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

void ScanColumn::clear() {
  bytes_.clear();
  // The single zero is the start of the first text; slot i spans starts_[i] to starts_[i + 1], so
  // there is always one start more than there are slots.
  starts_.assign(1, 0);
  positions_.clear();
  dead_bytes_ = 0;
}

// Appends to one long string and records where it ends: "ab" then "cde" give starts 0, 2, 5. The
// offsets have 32 bits, so the texts of a column must stay below 4 GiB together.
std::uint32_t ScanColumn::add(std::string_view text) {
  const auto slot = static_cast<std::uint32_t>(positions_.size());
  bytes_.append(text);
  starts_.push_back(static_cast<std::uint32_t>(bytes_.size()));
  positions_.push_back(kDead);
  return slot;
}

void ScanColumn::kill(std::uint32_t slot) {
  // A second kill returns here, so the bytes are not counted as dead twice.
  if (positions_[slot] == kDead) return;
  dead_bytes_ += starts_[slot + 1] - starts_[slot];
  positions_[slot] = kDead;
}

// Scans the joined texts in one pass and calls `mark` at most once for each live slot that
// contains the needle. Marks follow slot order, which after updates is not the listing order.
template <class Mark>
void ScanColumn::find(const text::Needle& needle, Mark&& mark) const {
  // An empty needle is in every text, so the live slots are marked without a scan.
  if (needle.size() == 0) {
    for (std::uint32_t position : positions_)
      if (position != kDead) mark(position);
    return;
  }
  const std::string_view bytes = bytes_;
  std::size_t slot = 0;
  for (std::size_t at = 0; (at = needle.find_in(bytes, at)) != std::string_view::npos;) {
    // The slot holding byte `at`: hits come in order, so the slot is at or
    // after the last one, most often a few texts on.
    for (int step = 0; step < 8 && starts_[slot + 1] <= at; ++step) ++slot;
    // If the short walk was not enough, a binary search finds the first start beyond `at`; the
    // slot is the one before. With starts 0, 2, 2, 5 and `at` 2 this gives slot 2, passing over
    // the empty text in slot 1.
    if (starts_[slot + 1] <= at)
      slot = static_cast<std::size_t>(std::upper_bound(starts_.begin() + static_cast<std::ptrdiff_t>(slot) + 1,
                                                       starts_.end(), at) -
                                      starts_.begin()) - 1;
    const std::size_t end = starts_[slot + 1];
    if (at + needle.size() <= end) {
      if (positions_[slot] != kDead) mark(positions_[slot]);
      // Continues behind this text, so further hits in it do not mark it again.
      at = end;
    } else {
      // With "ab" and "cd" joined, "bc" is found at 1 but ends beyond 2 and belongs to neither.
      // Moving on by one byte only keeps a real hit that overlaps it.
      ++at;  // the hit runs into the next text
    }
  }
}

// Rebuilds the columns from the rows, which also discards dead texts. Without rows it leaves the
// columns empty, so callers reset the rows and call this to clear the whole cache.
void reindex_search_cache(PropertySearchCache& cache) {
  for (ScanColumn* column : columns_of(cache)) column->clear();
  cache.areas.clear();
  cache.types.clear();
  cache.slots.clear();
  if (!cache.rows) return;
  for (auto& row : *cache.rows) add_slot(cache, *row);
  renumber(cache);
}

namespace {

// The listing positions of the rows that match, in order. Everything is read
// from the columns, never from the rows themselves.
std::vector<std::uint32_t> matching_positions(const PropertySearchCache& cache, const QueryPlan& plan) {
  const std::size_t count = cache.slots.size();
  const PropertyQuery& query = plan.query;
  // One flag per listing position: several tests may mark the same row without duplicates, and
  // reading the flags in order restores the listing order.
  std::vector<std::uint8_t> hit(count, 0);
  const auto mark = [&](std::uint32_t position) { hit[position] = 1; };
  // Rows that pass a test of their slot.
  const auto mark_each = [&](auto&& test) {
    for (std::size_t i = 0; i < count; ++i)
      if (!hit[i] && test(cache.slots[i])) hit[i] = 1;
  };
  // Rows whose column text equals `value`.
  const auto mark_equal = [&](const ScanColumn& column, std::string_view value) {
    column.find(text::Needle(value), [&](std::uint32_t position) {
      // A text that contains the value and has its length is equal to it.
      if (column.text(cache.slots[position]).size() == value.size()) hit[position] = 1;
    });
  };
  // Rows whose text holds every one of `words`: the longest word (the
  // likeliest to be rare) is looked for in the column, the rest only in the
  // texts it found. `allowed` filters the slots first.
  const auto mark_all_words = [&](const std::vector<std::string>& words, auto&& allowed) {
    // A query of type words alone has no other words, so the slot filter decides.
    if (words.empty()) {
      mark_each(allowed);
      return;
    }
    const auto longest = std::max_element(words.begin(), words.end(),
                                          [](const auto& a, const auto& b) { return a.size() < b.size(); });
    std::vector<text::Needle> others;
    for (auto word = words.begin(); word != words.end(); ++word)
      if (word != longest) others.emplace_back(*word);
    cache.texts.find(text::Needle(*longest), [&](std::uint32_t position) {
      const std::uint32_t slot = cache.slots[position];
      // Rows already found and rows of the wrong type are turned away before their text is
      // searched.
      if (hit[position] || !allowed(slot)) return;
      const std::string_view text = cache.texts.text(slot);
      for (const text::Needle& other : others)
        if (!other.found_in(text)) return;
      hit[position] = 1;
    });
  };
  switch (query.kind) {
    case PropertyQuery::Kind::Empty:
      std::fill(hit.begin(), hit.end(), 1);
      break;
    case PropertyQuery::Kind::Phone: {
      // A form holding the digits also holds them without their leading "0",
      // so the shorter needle alone decides; an empty form never matches.
      std::string_view needle = query.value;
      if (needle.starts_with("0")) needle.remove_prefix(1);
      if (needle.empty()) {
        // A query of just "0" leaves an empty needle, which would also mark listings without a
        // phone.
        mark_each([&](std::uint32_t slot) { return !cache.phones.text(slot).empty(); });
      } else {
        cache.phones.find(text::Needle(needle), mark);
      }
      break;
    }
    case PropertyQuery::Kind::Area:
      if (plan.number) {
        mark_each([&](std::uint32_t slot) {
          const double area = cache.areas[slot];
          if (std::isnan(area)) return false;
          return plan.exact ? area == *plan.number : std::round(area) == *plan.number;
        });
      }
      break;
    case PropertyQuery::Kind::Number:
      mark_equal(cache.plots, plan.plot_form);
      mark_equal(cache.sections, plan.plot_form);
      // Rows without an area hold NaN and fail this comparison.
      if (plan.number) mark_each([&](std::uint32_t slot) { return cache.areas[slot] == *plan.number; });
      mark_equal(cache.codes, query.value);
      cache.texts.find(text::Needle(query.value), mark);
      break;
    case PropertyQuery::Kind::Text: {
      if (plan.core.size() >= 4) {
        cache.codes.find(text::Needle(plan.core), [&](std::uint32_t position) {
          // The scan finds the core anywhere in a code, so the prefix has to be checked on the
          // text itself.
          if (cache.codes.text(cache.slots[position]).starts_with(plan.core)) hit[position] = 1;
        });
      }
      if (plan.core.size() != query.value.size()) mark_equal(cache.codes, plan.core);
      if (!plan.type_words.empty()) {
        bool type_fits[std::size(kTypes)] = {};
        // Worked out once per type, so that each row needs only a table lookup.
        for (PropertyType type : kTypes) {
          const auto& own = query_type_words(type);
          type_fits[static_cast<int>(type)] = std::all_of(plan.type_words.begin(), plan.type_words.end(), [&](auto t) {
            return std::find(own.begin(), own.end(), t) != own.end();
          });
        }
        mark_all_words(plan.words, [&](std::uint32_t slot) { return type_fits[static_cast<int>(cache.types[slot])]; });
        break;
      }
      // With two words or more, a text that holds the whole of w holds each
      // word, so the words' test alone decides.
      if (plan.counted >= 2) {
        mark_all_words(plan.words, [](std::uint32_t) { return true; });
      } else {
        cache.texts.find(text::Needle(plan.w), mark);
      }
      break;
    }
  }
  std::vector<std::uint32_t> positions;
  for (std::size_t i = 0; i < hit.size(); ++i)
    if (hit[i]) positions.push_back(static_cast<std::uint32_t>(i));
  return positions;
}

// Refreshes before matching, since positions make sense only for the rows as they stand. The
// result is valid until the cache changes again.
Result<std::vector<std::uint32_t>> search_positions(Connection& connection, PropertySearchCache& cache,
                                                    std::string_view search) {
  const PropertyQuery query = classify_property_query(search);
  HESTO_TRY(refresh_property_cache(connection, cache));
  return matching_positions(cache, plan_query(query));
}

}  // namespace

// Brings the cache up to date and returns its rows. The pointer belongs to the cache, and a later
// refresh may replace or reorder what it points to.
Result<const std::vector<std::unique_ptr<CachedProperty>>*> refresh_property_cache(Connection& connection,
                                                                                   PropertySearchCache& cache) {
  if (!cache.rows && cache.ahead) {
    // The reader needs no backend mutex, so waiting for it here cannot
    // deadlock, and it costs less than reading the table a second time.
    const std::shared_ptr<PropertyCacheHandoff> handoff = cache.ahead->handoff;
    // A read that is not installed is no error: the rows stay absent and the full read below takes
    // over. The handoff is held by its own shared pointer because install_read_ahead resets
    // cache.ahead.
    HESTO_TRY(install_read_ahead(connection, cache, handoff ? handoff->wait_and_take() : nullptr));
  }
  auto changes = track_table_changes(connection, "properties", "property");
  if (!changes.ok()) {
    // Without the list of changes the rows can no longer be matched to the table, so they are
    // dropped.
    cache.rows.reset();
    reindex_search_cache(cache);
    return std::move(changes).error();
  }
  // Each changed row costs the incremental update a pass over the cache, so past
  // a few dozen changes (an import, a burst of saves) one full read is cheaper.
  if (!changes.value() || !cache.rows || changes.value()->size() > kMostIncrementalChanges) {
    // Dropped before the read, so that a failed read leaves no stale rows behind.
    cache.rows.reset();
    auto rows = read_all_rows(connection);
    if (!rows.ok()) {
      reindex_search_cache(cache);
      return std::move(rows).error();
    }
    cache.rows = std::move(*rows.value());
    reindex_search_cache(cache);
  } else if (!changes.value()->empty()) {
    if (Status updated = update_rows(connection, cache, *changes.value()); !updated.ok()) {
      // The update may have failed halfway through the ids, with the old version of a row already
      // removed, so the half-updated cache is discarded.
      cache.rows.reset();
      reindex_search_cache(cache);
      return std::move(updated).error();
    }
  }
  return &*cache.rows;
}

// Publishes the result of the read and wakes the waiting side. It must be called even when the
// read gave nothing, with null, or wait_and_take would block for good.
void PropertyCacheHandoff::finish(std::unique_ptr<PropertySearchCache> read) {
  {
    std::lock_guard lock(mutex_);
    // The first call counts; a later one neither replaces the result nor wakes anyone.
    if (done_) return;
    done_ = true;
    read_ = std::move(read);
  }
  finished_.notify_all();
}

// Blocks until finish was called and moves the result out, so a second call gets null.
std::unique_ptr<PropertySearchCache> PropertyCacheHandoff::wait_and_take() {
  std::unique_lock lock(mutex_);
  finished_.wait(lock, [this] { return done_; });
  return std::move(read_);
}

// Takes over a cache that was read in advance and catches up on the rows changed since. Answers
// false when nothing was installed, which leaves the next refresh to do its normal work.
Result<bool> install_read_ahead(Connection& connection, PropertySearchCache& cache,
                                std::unique_ptr<PropertySearchCache> read) {
  cache.ahead.reset();
  // Returns before the changes are taken, so they are still there for the next refresh.
  if (cache.rows || !read || !read->rows) return false;
  HESTO_TRY_ASSIGN(auto changes, track_table_changes(connection, "properties", "property"));
  // The changes are taken: from here on, a read that is not installed must
  // leave the cache absent, so that the next refresh reads everything.
  if (!changes || changes->size() > kMostIncrementalChanges) return false;
  // The assignment below replaces the whole cache, so this cache's own count is carried across it.
  const std::uint64_t started = cache.builds_started;
  cache = std::move(*read);
  cache.ahead.reset();
  cache.builds_started = started;
  // Rows changed after the advance read are read again, so the installed cache is current.
  if (!changes->empty()) {
    if (Status reread = update_rows(connection, cache, *changes); !reread.ok()) {
      cache.rows.reset();
      reindex_search_cache(cache);
      return std::move(reread).error();
    }
  }
  return true;
}

// Fills a cache from the table in one go. False means that `stopped` ended the read; then, as
// after an error, the cache is left empty, without a partial list.
Result<bool> read_whole_property_cache(Connection& connection, PropertySearchCache& cache,
                                       const std::function<bool()>& stopped) {
  cache.rows.reset();
  auto rows = read_all_rows(connection, stopped);
  if (!rows.ok() || !rows.value()) {
    reindex_search_cache(cache);
    if (!rows.ok()) return std::move(rows).error();
    return false;
  }
  cache.rows = std::move(*rows.value());
  reindex_search_cache(cache);
  return true;
}

Result<std::vector<std::string>> search_properties(Connection& connection, PropertySearchCache& cache,
                                                   std::string_view search) {
  HESTO_TRY_ASSIGN(const std::vector<std::uint32_t> positions, search_positions(connection, cache, search));
  std::vector<std::string> ids;
  ids.reserve(positions.size());
  for (std::uint32_t position : positions) ids.push_back((*cache.rows)[position]->record.id);
  return ids;
}

// The same search as search_properties, but answered as the text of a JSON array built from the
// ids already stored in JSON form.
Result<std::string> search_properties_text(Connection& connection, PropertySearchCache& cache,
                                           std::string_view search) {
  HESTO_TRY_ASSIGN(const std::vector<std::uint32_t> positions, search_positions(connection, cache, search));
  // Two brackets and room for one comma per id, one more than needed; with the id texts added, the
  // string is allocated once.
  std::size_t size = 2 + positions.size();
  for (std::uint32_t position : positions) size += cache.ids.text(cache.slots[position]).size();
  std::string text;
  text.reserve(size);
  text += '[';
  for (std::size_t i = 0; i < positions.size(); ++i) {
    if (i > 0) text += ',';
    text.append(cache.ids.text(cache.slots[positions[i]]));
  }
  text += ']';
  return text;
}

PropertySearchCache& property_search_cache(Backend& backend) { return backend.rooms.get<PropertySearchCache>(); }

}  // namespace hesto
