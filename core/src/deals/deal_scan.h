// A quick reading of the stored deal texts this program writes, for the
// finance rows of a full reload.
//
// Every deal the operations write is compact JSON with its members in the
// record's fixed order and no escaped characters in its texts. For such a
// text scan_stored_deal answers the figures of the deal with views into the
// text, without building a JSON tree. For any other text (members in another
// order, unknown or repeated members, white space, escapes, a null where the
// writer never puts one, a counterpart snapshot, a value of the wrong kind,
// invalid UTF-8) it answers none, and the caller reads the text with the
// full deal reader, which then decides: so a text the scan accepts is one the
// full reader accepts with the same values.
#pragma once

#include <optional>
#include <string_view>

#include "deals/deal_totals.h"

namespace hesto {

std::optional<DealFigures> scan_stored_deal(std::string_view text);

}  // namespace hesto
