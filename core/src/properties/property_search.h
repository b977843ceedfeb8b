// Property search: one line typed by the office (an owner's telephone, an
// area with its unit, a section or plot number, the sheet's reference code or
// free words) answered with the ids of the matching properties.
//
// The search runs over PropertySearchCache, one pre-folded entry per
// property kept in the Backend beside the property's decoded record. The
// cache follows the properties table through the change tracking of the
// store connection (store/change_tracking.h, tracker "property"): only rows
// written since the last look are read and folded again, and everything is
// read afresh when the tracking is new (a new connection). A search is then
// one classification and a linear scan; a listing reads no property text.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/property_record.h"
#include "base/result.h"
#include "store/sqlite_connection.h"

namespace hesto {

// One property as the search sees it (listed, archived and closed alike).
struct PropertySearchEntry {
  std::string id;
  std::string reference_code;       // property_reference_code, lower-cased
  std::optional<double> area;       // areaSqm as a number, absent when it does not parse
  std::string plot_form;            // normalize_plot_number of plotNumber ("" when absent)
  std::string section_form;         // normalize_plot_number of sectionNumber
  std::string phone_form;           // phone_search_form(clean_phone_text(owner phone))
  std::string search_text;          // folded entry words
  PropertyType property_type = PropertyType::House;
};

// One property as last read: its record and its search entry.
struct CachedProperty {
  std::int64_t sort_key = 0;
  PropertyRecord record;
  PropertySearchEntry entry;
};

// Every property in listing order (descending sort key), or none when it must
// be read afresh. Lives and dies with the Backend.
struct PropertySearchCache {
  std::optional<std::vector<CachedProperty>> rows;
};

// A classified search.
struct PropertyQuery {
  enum class Kind { Empty, Phone, Area, Number, Text };
  Kind kind = Kind::Empty;
  // Phone: the digits; Area: the square metres text; Number: the number text
  // as typed (backslash kept); Text: the folded text.
  std::string value;

  bool operator==(const PropertyQuery&) const = default;
};

PropertySearchEntry build_property_search_entry(std::string_view id, const Specifications& spec,
                                                const Offer& offer, std::string_view owner_name,
                                                std::string_view owner_phone);

// The sheet's reference code (upper case): for an id of 4 or more bytes that
// begins with "demo" and ends with a digit, its final digit run padded to 4
// with "0"; otherwise the first 6 characters, upper-cased.
std::string property_reference_code(std::string_view id);

// One or more ASCII digits, optionally "." and one or more ASCII digits.
bool is_decimal_number(std::string_view text);

// The query type word (folded form) that `word`, or `word` without a leading
// "ال" when 3 or more characters follow it, names; none otherwise.
std::optional<std::string_view> property_type_word(std::string_view word);

PropertyQuery classify_property_query(std::string_view search);
bool property_matches_query(const PropertySearchEntry& entry, const PropertyQuery& query);

// Brings the cache up to date with the properties table and answers its rows
// (valid until the cache is next refreshed). Rows written since the last call
// are read again one by one ("SELECT ... WHERE id = ?1"), removed rows
// dropped; everything is read with one query when the tracking is new. A
// failure (storage_error, or validation_error for a stored JSON text that
// does not read) leaves the cache absent, so the next call reads everything.
// Requires: the backend mutex is held; no other connection writes the table.
Result<const std::vector<CachedProperty>*> refresh_property_cache(Connection& connection,
                                                                  PropertySearchCache& cache);

// The ids matching `search`, in listing order, over the refreshed cache.
// Requires: the backend mutex is held.
Result<std::vector<std::string>> search_properties(Connection& connection, PropertySearchCache& cache,
                                                   std::string_view search);

struct Backend;

// The Backend's property search entries (its room slot), filled and checked
// only by the property search and listings.
// Requires: the backend mutex is held.
PropertySearchCache& property_search_cache(Backend& backend);

}  // namespace hesto
