// The wrong-code limiter of the office code.
//
// Every check of the office code (login, opening a section, changing the code,
// setting the quick PIN, the backup made without a session) goes through one
// limiter kept in SessionState: five wrong codes start a lockout of 30 s,
// doubled per lockout level up to 900 s (30, 60, 120, 240, 480, then 900).
// During a lockout no code is looked at. A lockout that has run out is not
// cleared; it simply stops blocking, and the next five wrong codes start the
// next, longer one. Only a correct office code brings the level back to 0.
// The limiter lives in memory; a restart forgets it.
//
// Requires for every function: the backend mutex is held (or the session is
// otherwise owned by the caller).
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "service/session_state.h"
#include "base/core_error.h"

namespace hesto {

// RATE_LIMITED "محاولات كثيرة. انتظر {} ثم أعد المحاولة." while `now` is
// strictly before `lockout_until`; none otherwise. Changes nothing.
std::optional<CoreError> lockout_refusal(const SessionState& session, UtcTime now);

// A correct office code: count, lockout and level back to their start.
void record_correct_office_code(SessionState& session);

// A wrong office code at `now`: the count rises; at 5 it returns to 0, a
// lockout of the current level's length starts at `now` and the level rises
// (saturating). Answers the length of the lockout started, if any.
std::optional<std::chrono::seconds> record_wrong_office_code(SessionState& session, UtcTime now);

// The length of a lockout at `level`: 30 s << min(level, 5), at most 900 s.
std::chrono::seconds lockout_length(std::uint32_t level);

// The Arabic duration text of a wait of `seconds` whole seconds: "ثانية واحدة"
// for 0 or 1, "ثانيتين" for 2, "{n} ثوانٍ" when n mod 100 is 3 to 10, and
// "{n} ثانية" otherwise.
std::string wait_duration_text(std::uint64_t seconds);

}  // namespace hesto
