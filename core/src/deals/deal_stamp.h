// The time stamp each new entry on a deal receives.
//
// The stamps already on a deal are the `recordedAt` of its receipts, the
// `at` of every correction of every receipt, the `recordedAt` of its refunds,
// the `at` of its commission history entries and its `returnedAt`. All are
// rfc3339_millis texts, so text order is time order.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "deals/deal_record.h"

namespace hesto {

// The latest stamp on the deal by text order, or none when it has none.
std::optional<std::string_view> latest_deal_stamp(const Deal& deal);

// The stamp for the next entry: `now` when the deal has no stamp or its
// latest stamp is before `now`; otherwise (same millisecond, or the clock
// went back) the latest stamp plus exactly 1 ms. A latest stamp that does not
// read as a date-time gives `now`. So the stamps on one deal strictly
// increase in the order the entries were made.
std::string next_deal_stamp(const Deal& deal, std::string_view now);

}  // namespace hesto
