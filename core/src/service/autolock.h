// The auto-lock period: how many idle minutes the front end waits before it
// locks the session. The timer runs in the front end; the back end keeps the
// chosen period in the meta row `security.autolock_minutes` (no row = 0,
// never lock).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

namespace hesto {

// The allowed periods in minutes, in the order offered; 0 means never.
inline constexpr std::array<std::uint32_t, 5> AUTOLOCK_MINUTES = {0, 5, 10, 15, 30};

// True when `minutes` is one of AUTOLOCK_MINUTES.
bool is_autolock_choice(std::uint64_t minutes);

// The period that a stored `security.autolock_minutes` text stands for: the
// text read as an unsigned 32-bit decimal number (optional "+", digits only),
// or 0 when the row is absent, the text does not read or the number is not an
// allowed period.
std::uint32_t stored_autolock_minutes(const std::optional<std::string>& text);

}  // namespace hesto
