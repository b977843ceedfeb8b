// Property search: one line typed by the office (an owner's telephone, an
// area with its unit, a section or plot number, the sheet's reference code or
// free words) answered with the ids of the matching properties.
//
// The search runs over PropertySearchCache, one pre-folded entry per
// property kept in the Backend and rebuilt only when the listing write
// counter of the store connection (store/change_tracking.h) has moved since
// it was built; a search is then one classification and a linear scan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/property_record.h"
#include "store/result.h"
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

// The cached entries in listing order (descending sort key), or none; with
// the listing write count at which they were built.
struct PropertySearchCache {
  std::optional<std::vector<PropertySearchEntry>> entries;
  std::int64_t stamp = 0;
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

// The ids matching `search`, in listing order, over the cache brought up to
// date first (rebuilt from the store when the counter moved or is new). A
// failure leaves the cache absent.
// Requires: the backend mutex is held.
Result<std::vector<std::string>> search_properties(Connection& connection, PropertySearchCache& cache,
                                                   std::string_view search);

// Makes the cache current from the records a listing has just read (listing
// order), unless it is already current.
// Requires: the backend mutex is held.
Status refresh_search_cache(Connection& connection, PropertySearchCache& cache,
                            const std::vector<PropertyRecord>& records);

}  // namespace hesto
