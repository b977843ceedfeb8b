// The operations of the clients room: client requests (client_save,
// clients_list), the same-phone check (client_twin), the clients page
// (clients_page) and the follow-up reminders (reminders_list, reminder_set,
// reminder_postpone, reminder_done). Their rows are in client_routes.cpp.
//
// The route reads each operation's payload first, then checks the session
// (no section scope), then runs the body here. The four changing operations
// run inside the idempotent transaction frame and write their audit rows in
// it. Every body requires the backend mutex to be held.
#pragma once

#include <string>
#include <string_view>

#include "base/result.h"
#include "clients/client_inputs.h"
#include "clients/clients_query.h"
#include "json/json_reader.h"
#include "json/json_writer.h"

namespace hesto {

struct Backend;

inline constexpr std::string_view kReminderRequestGoneMessage = "لم يعد هذا الطلب موجوداً. حدّث القائمة.";
inline constexpr std::string_view kReminderEndedMessage = "الطلب منتهٍ، فلا يُضبط له تذكير. أعد فتح الطلب أولاً.";
inline constexpr std::string_view kReminderGoneMessage = "لم يعد هذا التذكير قائماً. حدّث القائمة.";

// client_save: the request checked (client_rules.h), stored with the next,
// highest sort key, its reminder cleared when it has ended (audit
// "reminder.end" only when one went); answers {"client": the saved request}.
Result<ReplyValue> save_client(Backend& backend, ClientSaveInput&& input);

// clients_list: every stored request text parsed as plain JSON, newest save
// first; a text that does not parse fails the whole list (VALIDATION_ERROR).
Result<ReplyValue> list_clients(Backend& backend, const JsonValue& payload);

// client_twin: `id` then `phone`, both required texts.
struct ClientTwinInput {
  std::string id;
  std::string phone;
};
Result<ClientTwinInput> read_client_twin_input(const JsonValue& payload);
Result<ReplyValue> client_twin(Backend& backend, ClientTwinInput&& input);

// clients_page: the query read by parse_clients_query.
Result<ReplyValue> clients_page(Backend& backend, ClientsQuery&& query);

// Answers whether a reminder row of `client_id` was deleted; writes the audit
// row `action` (entity "client", detail {}) only then.
Result<bool> delete_client_reminder(Backend& backend, std::string_view client_id, std::string_view action);

// reminders_list: {"today", "reminders"}: the reminders of open requests,
// earliest due first, then the most recently saved request first; a request
// text that does not read is skipped and counted in one WARN line.
Result<ReplyValue> list_reminders(Backend& backend, const JsonValue& payload);

// reminder_set, reminder_postpone, reminder_done.
Result<ReplyValue> set_reminder(Backend& backend, ReminderSetInput&& input);
Result<ReplyValue> postpone_reminder(Backend& backend, ReminderPostponeInput&& input);
Result<ReplyValue> finish_reminder(Backend& backend, ReminderDoneInput&& input);

}  // namespace hesto
