// Property search: one line typed by the office (an owner's telephone, an
// area with its unit, a section or plot number, the sheet's reference code or
// free words) answered with the ids of the matching properties.
//
// The search runs over PropertySearchCache, one pre-folded entry per
// property kept in the Backend beside the property's decoded record. The
// cache follows the properties table through the change tracking of the
// store connection (store/change_tracking.h, tracker "property"): only rows
// written since the last look are read and folded again, and everything is
// read afresh when the tracking is new (a new connection). A listing reads no
// property text.
//
// A search is one classification and a scan. The folded search texts (and
// the telephone forms) of all entries lie one after another in one buffer
// (ScanColumn), so that a word is looked for with one pass of a substring
// search fit for Arabic text (text/substring_search.h) over the whole listing
// rather than one call per property; a text of several words is looked for
// by its longest word first and only the properties found are tested for the
// others. A changed row appends its new texts and leaves its
// old ones dead; the buffer is laid out afresh when the dead part outgrows
// the live one.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "store/property_record.h"
#include "base/result.h"
#include "store/sqlite_connection.h"
#include "text/substring_search.h"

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
  // The slot of this row in every scan column of the cache.
  std::uint32_t slot = 0;
};

// Texts laid out one after another for scanning. Each text has a slot, and
// each live slot names the listing position of its property.
class ScanColumn {
 public:
  static constexpr std::uint32_t kDead = 0xFFFFFFFF;

  void clear();
  std::uint32_t add(std::string_view text);
  // The slot's text no longer counts; its bytes stay until the next clear.
  void kill(std::uint32_t slot);
  void set_position(std::uint32_t slot, std::uint32_t position) { positions_[slot] = position; }
  std::string_view text(std::uint32_t slot) const {
    return std::string_view(bytes_).substr(starts_[slot], starts_[slot + 1] - starts_[slot]);
  }
  std::size_t live_bytes() const { return bytes_.size() - dead_bytes_; }
  std::size_t dead_bytes() const { return dead_bytes_; }

  // Calls mark(position) once for every live slot whose text contains
  // `needle` (every live slot for the empty needle), in slot order.
  template <class Mark>
  void find(const text::Needle& needle, Mark&& mark) const;

 private:
  std::string bytes_;
  std::vector<std::uint32_t> starts_{0};   // slot i is bytes_[starts_[i], starts_[i + 1])
  std::vector<std::uint32_t> positions_;  // listing position of each slot, kDead when dead
  std::size_t dead_bytes_ = 0;
};

// Every property in listing order (descending sort key), or none when it must
// be read afresh; and the scan columns of their entries. Lives and dies with
// the Backend.
class PropertyCacheHandoff;

struct PropertySearchCache {
  std::optional<std::vector<std::unique_ptr<CachedProperty>>> rows;
  // One slot per row, the same in every column; a row written again takes a
  // new slot and its old one dies.
  ScanColumn texts;     // entry.search_text
  ScanColumn phones;    // entry.phone_form
  ScanColumn codes;     // entry.reference_code
  ScanColumn plots;     // entry.plot_form
  ScanColumn sections;  // entry.section_form
  ScanColumn ids;       // the id as a JSON string, as the answer writes it
  std::vector<double> areas;         // by slot: entry.area, NaN when absent
  std::vector<PropertyType> types;   // by slot: entry.property_type
  std::vector<std::uint32_t> slots;  // by listing position: the row's slot

  // A whole read of the cache on a connection of its own, ahead of need
  // (property_cache_build.h), between its start and its installation. While
  // it is noted here the cache holds no rows, and a refresh waits for the
  // read and installs it rather than read the table a second time.
  struct BuildAhead {
    std::uint64_t ticket = 0;
    std::shared_ptr<PropertyCacheHandoff> handoff;
    bool operator==(const BuildAhead&) const = default;
  };
  std::optional<BuildAhead> ahead;
  // The number of reads ahead started, the ticket of the latest.
  std::uint64_t builds_started = 0;
};

// Where a read ahead leaves what it read for whoever installs it first: the
// refresh that waits for it or the reader itself.
class PropertyCacheHandoff {
 public:
  // Hands over the read (null when it stopped or failed) and wakes the waiter.
  // Only the first call counts.
  void finish(std::unique_ptr<PropertySearchCache> read);
  // Waits for finish and takes the read (null when there is none or it was
  // taken already).
  std::unique_ptr<PropertySearchCache> wait_and_take();

 private:
  std::mutex mutex_;
  std::condition_variable finished_;
  bool done_ = false;
  std::unique_ptr<PropertySearchCache> read_;
};

// Puts `read`, the whole read ahead noted in `cache.ahead`, in place of the
// absent cache and reads again the rows written since it began (the change
// tracking holds them). The read is dropped, and the cache left absent for
// the next refresh, when the tracking had to be installed afresh (the
// connection was replaced), when more rows were written than the cache takes
// one by one, or when `read` is null. Either way `cache.ahead` is cleared.
// Answers whether it was installed; a failure leaves the cache absent.
// Requires: the backend mutex is held; cache.ahead is set and cache.rows empty.
Result<bool> install_read_ahead(Connection& connection, PropertySearchCache& cache,
                                std::unique_ptr<PropertySearchCache> read);

// Past this many changed rows the cache is read whole rather than row by row.
inline constexpr std::size_t kMostIncrementalChanges = 64;

// Lays the scan columns out afresh from the entries of `cache.rows` (after a
// full read, or after the entries were changed in place).
void reindex_search_cache(PropertySearchCache& cache);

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
// (valid until the cache is next refreshed). An absent cache with a read
// ahead in flight waits for that read and installs it (install_read_ahead). Rows written since the last call
// are read again one by one ("SELECT ... WHERE id = ?1"), removed rows
// dropped; everything is read with one query when the tracking is new. A
// failure (storage_error, or validation_error for a stored JSON text that
// does not read) leaves the cache absent, so the next call reads everything.
// Requires: the backend mutex is held; no other connection writes the table.
Result<const std::vector<std::unique_ptr<CachedProperty>>*> refresh_property_cache(Connection& connection,
                                                                                   PropertySearchCache& cache);

// Reads every property of `connection` into `cache`, which must hold no rows
// (rows and scan columns, as a refresh of an absent cache reads them).
// `stopped` is asked between rows: when it answers true the reading ends,
// `cache` is left without rows and false is answered. Touches neither the
// change tracking nor `ahead`.
// Requires: `connection` is used by this thread alone.
Result<bool> read_whole_property_cache(Connection& connection, PropertySearchCache& cache,
                                       const std::function<bool()>& stopped);

// The ids matching `search`, in listing order, over the refreshed cache.
// Requires: the backend mutex is held.
Result<std::vector<std::string>> search_properties(Connection& connection, PropertySearchCache& cache,
                                                   std::string_view search);

// The same answer as the JSON text of an array of ids.
Result<std::string> search_properties_text(Connection& connection, PropertySearchCache& cache,
                                           std::string_view search);

struct Backend;

// The Backend's property search entries (its room slot), filled and checked
// only by the property search and listings.
// Requires: the backend mutex is held.
PropertySearchCache& property_search_cache(Backend& backend);

}  // namespace hesto
