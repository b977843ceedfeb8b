// Reading the inputs of the client operations (client_save and the
// reminders), and the public criteria a saved client request keeps.
//
// Read by the rules of every mutating operation's input (service/mutation_inputs.h):
// JSON types only, first failure is the answer under the key's Arabic label.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "clients/client_record.h"
#include "json/json_reader.h"

namespace hesto {

// client_save: the record `client`, read in one step; any failure inside it
// is refused under the key `client`.
struct ClientSaveInput {
  Client client;
};
Result<ClientSaveInput> read_client_save_input(const JsonValue& payload);

// Whether a criteria name may be kept on a saved client request: every name
// but exactly `landmark` and `strategicPosition` (case-sensitive; an empty
// name passes).
bool is_public_property_field(std::string_view name);

// The criteria of a client request as the client_save body stores them: the
// private names dropped, the rest in byte order of their names. The body
// calls it after its access check.
std::map<std::string, std::string> public_client_criteria(const std::map<std::string, std::string>& criteria);

// reminder_set: `clientId`, optional `days`, optional `date`, optional `note`.
struct ReminderSetInput {
  std::string client_id;
  std::optional<std::int64_t> days;
  std::optional<std::string> date;
  std::optional<std::string> note;
};
Result<ReminderSetInput> read_reminder_set_input(const JsonValue& payload);

// reminder_postpone: `clientId`, `days`.
struct ReminderPostponeInput {
  std::string client_id;
  std::int64_t days = 0;
};
Result<ReminderPostponeInput> read_reminder_postpone_input(const JsonValue& payload);

// reminder_done: `clientId`.
struct ReminderDoneInput {
  std::string client_id;
};
Result<ReminderDoneInput> read_reminder_done_input(const JsonValue& payload);


}  // namespace hesto
