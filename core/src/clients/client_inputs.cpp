/*
 * Turns the JSON payloads of the client operations into typed inputs and filters the criteria kept
 * on a request. Each reader takes its fields in a fixed order and returns at the first that does
 * not read, so the order of the lines decides which refusal the user sees.
 */
#include "clients/client_inputs.h"

#include "store/request_field.h"

namespace hesto {

Result<ClientSaveInput> read_client_save_input(const JsonValue& payload) {
  ClientSaveInput in;
  HESTO_TRY_ASSIGN(in.client, payload_field<Client>(payload, "client"));
  return in;
}

bool is_public_property_field(std::string_view name) {
  return name != "landmark" && name != "strategicPosition";
}

std::map<std::string, std::string> public_client_criteria(const std::map<std::string, std::string>& criteria) {
  // std::map already orders its names by byte order (shorter first on a
  // common prefix), so keeping the public entries is the whole rebuild.
  std::map<std::string, std::string> kept;
  for (const auto& [name, value] : criteria) {
    // Names arrive in ascending order, so the end is always the right hint and each insertion
    // avoids a search.
    if (is_public_property_field(name)) kept.emplace_hint(kept.end(), name, value);
  }
  return kept;
}

Result<ReminderSetInput> read_reminder_set_input(const JsonValue& payload) {
  ReminderSetInput in;
  HESTO_TRY_ASSIGN(in.client_id, payload_string_field(payload, "clientId"));
  HESTO_TRY_ASSIGN(in.days, payload_field<std::optional<std::int64_t>>(payload, "days"));
  HESTO_TRY_ASSIGN(in.date, payload_field<std::optional<std::string>>(payload, "date"));
  HESTO_TRY_ASSIGN(in.note, payload_field<std::optional<std::string>>(payload, "note"));
  return in;
}

Result<ReminderPostponeInput> read_reminder_postpone_input(const JsonValue& payload) {
  ReminderPostponeInput in;
  HESTO_TRY_ASSIGN(in.client_id, payload_string_field(payload, "clientId"));
  // Required here, unlike the optional days of reminder_set. The range is not checked at this
  // point.
  HESTO_TRY_ASSIGN(in.days, payload_field<std::int64_t>(payload, "days"));
  return in;
}

Result<ReminderDoneInput> read_reminder_done_input(const JsonValue& payload) {
  ReminderDoneInput in;
  HESTO_TRY_ASSIGN(in.client_id, payload_string_field(payload, "clientId"));
  return in;
}

}  // namespace hesto
