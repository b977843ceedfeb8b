/*
 * Carries out the client request and reminder operations with SQL statements on the backend's
 * store and answers with JSON values. Saving a request also removes its reminder once the request
 * is closed. Setting or postponing a reminder first loads the request and refuses a missing or
 * closed one, then writes the reminder, adds an audit row and reads the reminder back for the
 * answer. The twin check and the clients page are handed on together with the backend's cache
 * slots. A failing step ends the operation with its error.
 */
#include "clients/client_operations.h"

#include <fmt/format.h>

#include "clients/client_record.h"
#include "clients/client_rules.h"
#include "clients/clients_page.h"
#include "clock/time_text.h"
#include "logging/log.h"
#include "properties/property_store.h"
#include "service/audit_log.h"
#include "service/backend.h"
#include "store/request_field.h"
#include "store/storage_error.h"
#include "store/validation_error.h"

namespace hesto {
namespace {

CoreError not_found(std::string_view message) { return core_error("NOT_FOUND", message); }

// The request of a reminder operation: it must exist and be open.
Result<Client> load_reminder_client(Connection& connection, std::string_view client_id) {
  HESTO_STORE_TRY_ASSIGN(Statement row, connection.prepare_cached("SELECT data FROM clients WHERE id = ?1"));
  HESTO_STORE_TRY(row.bind_text(1, client_id));
  HESTO_STORE_TRY_ASSIGN(bool found, row.step());
  if (!found) return not_found(kReminderRequestGoneMessage);
  HESTO_STORE_TRY_ASSIGN(std::string data, row.column_text(0));
  // A missing row gives NOT_FOUND, while a stored text that does not read and a closed request
  // both give VALIDATION_ERROR. The caller gets the whole Client because the answer later needs
  // its name and phone.
  auto client = parse_client_json(data);
  if (!client.ok()) return validation_error(client.error());
  if (!client.value().active) return core_error("VALIDATION_ERROR", kReminderEndedMessage);
  return std::move(client).value();
}

ReplyValue reminder_row(std::string_view client_id, std::string_view name, std::string_view phone,
                        std::string due_on, std::string note, std::string set_at, std::string_view today) {
  ReplyValue row = ReplyValue::object();
  row["clientId"] = client_id;
  row["name"] = name;
  row["phone"] = phone;
  // Dates are YYYY-MM-DD texts, so text order is date order, and a reminder for today already
  // counts as due. This must stay ahead of the next line, which moves due_on away.
  row["due"] = std::string_view(due_on) <= today;
  row["dueOn"] = std::move(due_on);
  row["note"] = std::move(note);
  row["setAt"] = std::move(set_at);
  return row;
}

// {"reminder": the request's reminder row, or null}.
Result<ReplyValue> reminder_answer(Connection& connection, const Client& client, std::string_view today) {
  // Reads the row back instead of reusing the caller's values, so after a postponement the answer
  // shows the note and set_at that the update left in place.
  HESTO_STORE_TRY_ASSIGN(Statement row, connection.prepare_cached(
                                            "SELECT due_on, note, set_at FROM client_reminders WHERE client_id = ?1"));
  HESTO_STORE_TRY(row.bind_text(1, client.id));
  HESTO_STORE_TRY_ASSIGN(bool found, row.step());
  ReplyValue answer = ReplyValue::object();
  // Stays null when the request has no reminder row.
  answer["reminder"] = nullptr;
  if (found) {
    HESTO_STORE_TRY_ASSIGN(std::string due_on, row.column_text(0));
    HESTO_STORE_TRY_ASSIGN(std::string note, row.column_text(1));
    HESTO_STORE_TRY_ASSIGN(std::string set_at, row.column_text(2));
    answer["reminder"] =
        reminder_row(client.id, client.name, client.phone, std::move(due_on), std::move(note), std::move(set_at), today);
  }
  return answer;
}

// The office's calendar date, which can differ from the UTC date. Callers take it once per
// operation, so the date check and the "due" flag agree even if midnight passes in between.
std::string today_of(const Backend& backend) { return office_today_text(*backend.clock); }

}  // namespace

Result<ReplyValue> save_client(Backend& backend, ClientSaveInput&& input) {
  // The check comes before the sort key and the write, so a refused request leaves the stored row
  // and its place in the list as they were.
  HESTO_TRY_ASSIGN(Client client, check_client_request(std::move(input.client)));
  HESTO_TRY_ASSIGN(std::int64_t sort_key, next_sort_key(backend.store, SortedTable::Clients));
  // An existing id gets the new text and the new sort key, so saving again moves the request to
  // the top even when nothing changed. With a at 1 and b at 2, saving a again puts it at 3.
  HESTO_STORE_TRY_ASSIGN(Statement write, backend.store.prepare_cached(
                                              "INSERT INTO clients (id, data, sort_key) VALUES (?1, ?2, ?3) "
                                              "ON CONFLICT(id) DO UPDATE SET data = excluded.data, "
                                              "sort_key = excluded.sort_key"));
  HESTO_STORE_TRY(write.bind_text(1, client.id));
  HESTO_STORE_TRY(write.bind_text(2, write_client_json(client)));
  HESTO_STORE_TRY(write.bind_int64(3, sort_key));
  HESTO_STORE_TRY(write.execute());
  // Runs after the request itself is written. A request that stays open keeps its reminder, and
  // one closed without a reminder leaves no audit row.
  if (!client.active) HESTO_TRY(delete_client_reminder(backend, client.id, "reminder.end"));
  ReplyValue answer = ReplyValue::object();
  answer["client"] = client_to_value(client);
  return answer;
}

Result<ReplyValue> list_clients(Backend& backend, const JsonValue&) {
  std::vector<std::string> texts;
  {
    // The texts are copied out first, and the inner block ends the statement before parsing
    // begins.
    HESTO_STORE_TRY_ASSIGN(Statement rows,
                           backend.store.prepare_cached("SELECT data FROM clients ORDER BY sort_key DESC"));
    while (true) {
      HESTO_STORE_TRY_ASSIGN(bool more, rows.step());
      if (!more) break;
      HESTO_STORE_TRY_ASSIGN(std::string data, rows.column_text(0));
      texts.push_back(std::move(data));
    }
  }
  ReplyValue list = ReplyValue::array();
  for (const std::string& text : texts) {
    // Only the JSON itself is read here, not the request's members, so a text that lacks a phone
    // is still listed.
    auto value = parse_json(text, client_text_parse_options());
    if (!value.ok()) return validation_error(value.error());
    list.push_back(ReplyValue(std::move(value).value()));
  }
  return list;
}

Result<ClientTwinInput> read_client_twin_input(const JsonValue& payload) {
  ClientTwinInput input;
  // When both members are wrong, the error names id, because the first failure returns.
  HESTO_TRY_ASSIGN(input.id, payload_string_field(payload, "id"));
  HESTO_TRY_ASSIGN(input.phone, payload_string_field(payload, "phone"));
  return input;
}

// Uses the same cache slots as clients_page.
Result<ReplyValue> client_twin(Backend& backend, ClientTwinInput&& input) {
  return answer_client_twin(backend.store, clients_cache_slots(backend), input.id, input.phone);
}

Result<ReplyValue> clients_page(Backend& backend, ClientsQuery&& query) {
  return answer_clients_page(backend.store, clients_cache_slots(backend), query);
}

Result<bool> delete_client_reminder(Backend& backend, std::string_view client_id, std::string_view action) {
  HESTO_STORE_TRY_ASSIGN(Statement remove,
                         backend.store.prepare_cached("DELETE FROM client_reminders WHERE client_id = ?1"));
  HESTO_STORE_TRY(remove.bind_text(1, client_id));
  HESTO_STORE_TRY(remove.execute());
  // The change count must be read right after the delete, before write_audit runs statements of
  // its own. Zero means there was no reminder, which is an ordinary answer and not an error.
  if (backend.store.changes() == 0) return false;
  HESTO_TRY(write_audit(backend, action, "client", client_id, ReplyValue::object()));
  return true;
}

Result<ReplyValue> list_reminders(Backend& backend, const JsonValue&) {
  const std::string today = today_of(backend);
  ReplyValue reminders = ReplyValue::array();
  std::size_t unreadable = 0;
  // The inner join leaves out reminders whose request row is gone. Ordering by the date text puts
  // the earliest date first, and the sort key settles equal dates.
  HESTO_STORE_TRY_ASSIGN(Statement rows, backend.store.prepare_cached(
                                             "SELECT r.client_id, r.due_on, r.note, r.set_at, c.data "
                                             "FROM client_reminders r JOIN clients c ON c.id = r.client_id "
                                             "ORDER BY r.due_on, c.sort_key DESC"));
  while (true) {
    HESTO_STORE_TRY_ASSIGN(bool more, rows.step());
    if (!more) break;
    HESTO_STORE_TRY_ASSIGN(std::string data, rows.column_text(4));
    // Reads name, phone and active only, so a request with an unusable type or criteria can still
    // show its reminder.
    auto fields = parse_request_fields_json(data);
    if (!fields.ok()) {
      ++unreadable;
      continue;
    }
    // A reminder of a closed request is passed over without being counted as unreadable.
    if (!fields.value().active) continue;
    HESTO_STORE_TRY_ASSIGN(std::string client_id, rows.column_text(0));
    HESTO_STORE_TRY_ASSIGN(std::string due_on, rows.column_text(1));
    HESTO_STORE_TRY_ASSIGN(std::string note, rows.column_text(2));
    HESTO_STORE_TRY_ASSIGN(std::string set_at, rows.column_text(3));
    reminders.push_back(reminder_row(client_id, fields.value().name, fields.value().phone, std::move(due_on),
                                     std::move(note), std::move(set_at), today));
  }
  // Written once after the loop, so many unreadable requests give one line with their number.
  if (unreadable > 0) {
    write_log_line(LogLevel::WARN, fmt::format("reminders: {} request(s) could not be read", unreadable));
  }
  ReplyValue answer = ReplyValue::object();
  answer["today"] = today;
  answer["reminders"] = std::move(reminders);
  return answer;
}

Result<ReplyValue> set_reminder(Backend& backend, ReminderSetInput&& input) {
  // The request is loaded before the date and note are looked at, so a missing or closed request
  // is reported first.
  HESTO_TRY_ASSIGN(Client client, load_reminder_client(backend.store, input.client_id));
  const std::string today = today_of(backend);
  HESTO_TRY_ASSIGN(std::string due_on, reminder_due_date(today, input.days, input.date));
  HESTO_TRY_ASSIGN(std::string note, collapse_reminder_note(input.note));
  // An instant with milliseconds, such as 2025-03-10T20:59:59.000Z, unlike due_on, which is a day
  // on the office's calendar.
  const std::string set_at = rfc3339_millis(backend_now(backend));
  // A request has at most one reminder: setting another replaces the date, the note and the time
  // of setting together.
  HESTO_STORE_TRY_ASSIGN(Statement write, backend.store.prepare_cached(
                                              "INSERT INTO client_reminders (client_id, due_on, note, set_at) "
                                              "VALUES (?1, ?2, ?3, ?4) ON CONFLICT(client_id) DO UPDATE SET "
                                              "due_on = excluded.due_on, note = excluded.note, "
                                              "set_at = excluded.set_at"));
  HESTO_STORE_TRY(write.bind_text(1, client.id));
  HESTO_STORE_TRY(write.bind_text(2, due_on));
  HESTO_STORE_TRY(write.bind_text(3, note));
  HESTO_STORE_TRY(write.bind_text(4, set_at));
  HESTO_STORE_TRY(write.execute());
  ReplyValue detail = ReplyValue::object();
  detail["dueOn"] = due_on;
  detail["note"] = note;
  HESTO_TRY(write_audit(backend, "reminder.set", "client", client.id, std::move(detail)));
  return reminder_answer(backend.store, client, today);
}

Result<ReplyValue> postpone_reminder(Backend& backend, ReminderPostponeInput&& input) {
  HESTO_TRY_ASSIGN(Client client, load_reminder_client(backend.store, input.client_id));
  const std::string today = today_of(backend);
  // The days count from today, not from the old due date: on 2025-03-11, 7 days give 2025-03-18
  // whatever the reminder said before.
  HESTO_TRY_ASSIGN(std::string due_on, add_reminder_days(today, input.days));
  // Changes the due date alone. The values are bound by number, so ?1 is the request even though
  // ?2 comes first in the text.
  HESTO_STORE_TRY_ASSIGN(Statement write, backend.store.prepare_cached(
                                              "UPDATE client_reminders SET due_on = ?2 WHERE client_id = ?1"));
  HESTO_STORE_TRY(write.bind_text(1, client.id));
  HESTO_STORE_TRY(write.bind_text(2, due_on));
  HESTO_STORE_TRY(write.execute());
  // The request exists here, so no changed row means it has no reminder. Returning now keeps the
  // audit from recording a postponement that did not happen.
  if (backend.store.changes() == 0) return not_found(kReminderGoneMessage);
  ReplyValue detail = ReplyValue::object();
  detail["dueOn"] = due_on;
  HESTO_TRY(write_audit(backend, "reminder.postpone", "client", client.id, std::move(detail)));
  return reminder_answer(backend.store, client, today);
}

// Does not load the request, so a reminder left on a closed or unreadable request can still be
// finished. Repeating the call answers "done": false and adds no audit row.
Result<ReplyValue> finish_reminder(Backend& backend, ReminderDoneInput&& input) {
  HESTO_TRY_ASSIGN(bool done, delete_client_reminder(backend, input.client_id, "reminder.done"));
  ReplyValue answer = ReplyValue::object();
  answer["done"] = done;
  return answer;
}

}  // namespace hesto
