// The `bootstrap` answer: the first operation the front end calls, telling
// the frame which screen to show. Needs no session and writes nothing.
#pragma once

#include <string_view>

#include <nlohmann/json.hpp>

#include "json/json_reader.h"
#include "json/json_writer.h"

#include "base/result.h"

namespace hesto {

struct Backend;
enum class RestoreRecovery;

// "rolledBack", "completed" or "held".
std::string_view restore_outcome_name(RestoreRecovery outcome);

// {devTools, hasPassword, otherWindowsLogins, restoreRecovery (name or null),
// returning (`session.used` has a row), schemaVersion, unlocked}. Database
// failures as storage_error.
// Requires: the backend mutex is held.
Result<nlohmann::json> bootstrap_state(Backend& backend);

// Route handler of `bootstrap` (no payload).
Result<ReplyValue> handle_bootstrap(Backend& backend, const JsonValue& payload);

}  // namespace hesto
