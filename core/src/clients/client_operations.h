// The operations of the clients room: client requests (client_save,
// clients_list), the same-phone check (client_twin), the clients page
// (clients_page) and the follow-up reminders (reminders_list, reminder_set,
// reminder_postpone, reminder_done).
//
// Every operation passes the session guard with no section scope first
// (after its payload was read). The four changing operations run inside the
// idempotent transaction frame and write their audit rows in it.
#pragma once

#include <string_view>

#include "json/json_reader.h"
#include "json/json_writer.h"
#include "store/result.h"

namespace hesto {

struct Backend;

// Answers whether a reminder row of `client_id` was deleted; writes the audit
// row `action` (entity "client", detail {}) only then.
// Requires: the backend mutex is held.
Result<bool> delete_client_reminder(Backend& backend, std::string_view client_id, std::string_view action);

}  // namespace hesto
