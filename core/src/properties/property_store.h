// The property store: the statements through which the property operations
// read and write `properties` and attach media to a property.
//
// Everything here runs inside the caller's transaction on the one store
// connection and never commits, logs or audits. Statements go through the
// connection's statement cache with bound parameters; an SQLite failure is
// storage_error unless a function says otherwise.
//
// Requires (every function): the backend mutex is held; writers also need
// the frame's open transaction.
#pragma once

#include "properties/plot_key.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "service/after_commit.h"
#include "store/property_record.h"
#include "base/result.h"
#include "store/sqlite_connection.h"

namespace hesto {

inline constexpr std::string_view kPropertyGoneMessage = "لم يعد العقار موجوداً. حدّث القائمة.";
inline constexpr std::string_view kDuplicatePlotMessage =
    "رقم القطعة مسجّل داخل هذه المقاطعة. عدّل السجل الموجود أو استرجعه بدلاً من تكراره.";
inline constexpr std::string_view kMediaGoneMessage =
    "أحد الملفات المرفقة لم يعد متاحاً. أعد إضافته ثم احفظ.";

// The property `id`, or NOT_FOUND kPropertyGoneMessage.
Result<PropertyRecord> load_property(Connection& connection, std::string_view id);

// Which tables have a sort key.
enum class SortedTable { Properties, Clients, Deals };

// One more than the largest sort key of the table (1 when empty).
Result<std::int64_t> next_sort_key(Connection& connection, SortedTable table);

// plot_key_of (plot_key.h) of a property's section and plot numbers.
std::optional<std::string> plot_key_of_specifications(const Specifications& spec);

// True when the stored section and plot numbers of `id` equal the new ones
// byte for byte (absent equals absent only). False when the row is missing or
// its specifications do not read.
Result<bool> plot_numbers_unchanged(Connection& connection, std::string_view id, const Specifications& spec);

// The id of the property holding `plot_key`, if any.
Result<std::optional<std::string>> find_property_by_plot_key(Connection& connection, std::string_view plot_key);

// Inserts (with the next sort key) or updates the record as it is: neither
// the version nor updated_at is changed here. An update whose section and
// plot texts are unchanged keeps the stored plot key (NULL included); created_at
// and sort_key are never updated. A clash on the unique plot key is
// DUPLICATE kDuplicatePlotMessage; any other failure, other constraints
// included, is storage_error.
Status write_property(Connection& connection, const PropertyRecord& record, bool insert);

// The stored JSON texts of the three record parts (compact, fixed key order).
std::string specifications_json_text(const Specifications& spec);
std::string offer_json_text(const Offer& offer);
std::string listing_state_json_text(const ListingState& state);

// Makes the media of `role` of `property_id` equal to `media_ids` in content
// and order: each id at its index in the list (a repeated id is skipped and
// leaves a gap), usable when staged, or attached to this property, with the
// given role; otherwise FILE_MISSING kMediaGoneMessage. Rows of that role not
// in the list are deleted and their ids queued on `removals` (the files go
// after the commit). Files are never touched here.
Status sync_property_media(Connection& connection, std::string_view property_id, std::string_view role,
                           const std::vector<std::string>& media_ids, AfterCommit& removals);

// Runs `sql` with the one text parameter ?1 and answers the number of changed
// rows, or the engine's failure (a statement that does not take exactly one
// parameter fails with the engine's range error).
SqlResult<std::int64_t> execute_statement(Connection& connection, std::string_view sql, std::string_view param);

}  // namespace hesto
