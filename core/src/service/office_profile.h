// The office profile: the office's name, phone, address and the footer of its
// printed sheets, kept as one `Office` record in the meta row `office.profile`.
// The first save needs only an open session; once the stored profile is
// initialized every save needs the `office` grant, and each successful save
// uses it up.
//
// Requires for every function taking a Backend: the backend mutex is held.
#pragma once

#include <string_view>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "service/dispatcher.h"
#include "store/office_record.h"
#include "base/result.h"

namespace hesto {

struct Backend;

// Field limits in Unicode scalar values, checked in the order name, phone,
// address, footer; the first field over its limit answers VALIDATION_ERROR
// "أحد حقول بيانات المكتب أطول من المسموح." (the message names no field).
// The phone limit applies to the phone as received, before normalising it.
Status check_office_field_limits(std::string_view name, std::string_view phone,
                                 std::string_view address, std::string_view footer);

// The stored profile, or the default office (name "مكتبك العقاري", empty
// texts, not initialized) when none is stored. A stored text that does not
// read answers validation_error; database failures storage_error.
Result<Office> read_office(Backend& backend);

// The body of office_save for the `Office` read from the payload: session
// (and the `office` grant once the stored profile is initialized), field
// limits, the phone in its local form (blank: empty; no valid number:
// VALIDATION_ERROR), then stores the profile with `initialized` true, writes
// the audit row office.save {} and removes the `office` grant (a later
// rollback does not give it back). Runs inside the frame's transaction.
// Answers {}.
Result<ReplyValue> save_office(Backend& backend, const Office& office);

// Route handler of office_get (the dispatcher checks the session first):
// office_to_value of read_office.
Result<ReplyValue> handle_office_get(Backend& backend, const JsonValue& payload);

// Mutation body of office_save: reads `office` (an Office, all five fields
// required), then save_office.
Result<ReplyValue> apply_office_save(Backend& backend, const JsonValue& payload,
                                     AfterCommit& media_removals);

}  // namespace hesto
