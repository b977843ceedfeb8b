// The auto-lock period: how many idle minutes the front end waits before it
// locks the session. The timer runs in the front end; the back end keeps the
// chosen period in the meta row `security.autolock_minutes` (no row = 0,
// never lock).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "json/json_reader.h"
#include "json/json_writer.h"

#include "base/result.h"

namespace hesto {

struct Backend;

// The allowed periods in minutes, in the order offered; 0 means never.
inline constexpr std::array<std::uint32_t, 5> AUTOLOCK_MINUTES = {0, 5, 10, 15, 30};

// True when `minutes` is one of AUTOLOCK_MINUTES.
bool is_autolock_choice(std::uint64_t minutes);

// The period that a stored `security.autolock_minutes` text stands for: the
// text read as an unsigned 32-bit decimal number (optional "+", digits only),
// or 0 when the row is absent, the text does not read or the number is not an
// allowed period.
std::uint32_t stored_autolock_minutes(const std::optional<std::string>& text);

// ---- Operations. Requires for each: the backend mutex is held.

// autolock_get: needs the open session; answers {minutes}.
Result<nlohmann::json> autolock_get(Backend& backend);

// autolock_set with `minutes` already read: needs the open session; a number
// outside AUTOLOCK_MINUTES is VALIDATION_ERROR "اختر مدة القفل التلقائي من
// القائمة: 5 أو 10 أو 15 أو 30 دقيقة، أو إيقافه.". Deletes the row for 0 or
// writes the decimal text, and writes the audit row office.autolock {minutes}
// (also when nothing changes), in one transaction. Answers {minutes}.
Result<nlohmann::json> autolock_set(Backend& backend, std::uint32_t minutes);

// Route handlers. handle_autolock_set reads `minutes` first, before the
// session is checked: a JSON integer from 0 to 4294967295, anything else being
// the request-field VALIDATION_ERROR of "minutes" (with its WARN line).
Result<ReplyValue> handle_autolock_get(Backend& backend, const JsonValue& payload);
Result<ReplyValue> handle_autolock_set(Backend& backend, const JsonValue& payload);

}  // namespace hesto
