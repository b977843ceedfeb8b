// Developer demo data: six fixed demo listings, and properties and client
// requests supplied by a developer's scenario list.
//
// Both operations exist only while the Backend's developer flag is set (the
// desktop program never sets it; without it the dispatcher answers
// UNKNOWN_COMMAND as for any unknown name). They are not among the mutating
// operations with an operationId, but each runs in one transaction of its
// own: every property goes through the reader, rules and writer of
// property_save (without its audit row) and every client through the client
// record's reader and writer, and the session must be open. A failure rolls
// the whole call back.
//
// Requires (both): the backend mutex is held; no transaction is open.
#pragma once

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "base/result.h"

namespace hesto {

struct Backend;

// dev_seed_demo: {added: true} after inserting "demo-property-1".."-6" (row 6
// first, so row 1 has the highest sort key), {added: false} when any demo
// property already exists.
Result<ReplyValue> handle_dev_seed_demo(Backend& backend, const JsonValue& payload);

// dev_seed_scenarios: `properties` ([{id, input, media}]) and `clients`
// ([client request]); a missing or non-array list counts as empty; entries
// whose id is missing, empty or already stored are skipped. {added: true}
// when at least one property was inserted.
Result<ReplyValue> handle_dev_seed_scenarios(Backend& backend, const JsonValue& payload);

}  // namespace hesto
