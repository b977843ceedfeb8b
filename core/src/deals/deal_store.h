// The deal store: reading a deal whole for a change and writing it back
// whole, on the one store connection inside the operation's transaction.
//
// Requires (every function): the backend mutex is held; writers also need the
// operation's open transaction, so that a failure after a write undoes it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "deals/deal_record.h"
#include "base/result.h"
#include "store/sqlite_connection.h"

namespace hesto {

// NOT_FOUND "المعاملة غير موجودة." of the operations that report a missing deal.
inline constexpr std::string_view kDealGoneMessage = "المعاملة غير موجودة.";

// The deal `id` ("SELECT data FROM deals WHERE id = ?1"), or none when no row
// has that id. A text the deal reader refuses is validation_error; an SQLite
// failure storage_error. Each caller decides what a missing deal means.
Result<std::optional<Deal>> load_deal_for_update(Connection& connection, std::string_view id);

// Inserts a new deal (sort key = next_sort_key over deals) or updates the
// `data` of an existing one (its sort key and property id never change; a row
// removed meanwhile is not an error).
Status write_deal(Connection& connection, const Deal& deal, bool is_new);

// The compact stored text of the deal (write_deal_json).
std::string deal_to_json_text(const Deal& deal);

}  // namespace hesto
