#include "service/autolock.h"

#include <algorithm>
#include <limits>

#include "service/decimal_text.h"

namespace hesto {

bool is_autolock_choice(std::uint64_t minutes) {
  return std::find(AUTOLOCK_MINUTES.begin(), AUTOLOCK_MINUTES.end(), minutes) !=
         AUTOLOCK_MINUTES.end();
}

std::uint32_t stored_autolock_minutes(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::optional<std::uint64_t> minutes =
      read_unsigned_decimal(*text, std::numeric_limits<std::uint32_t>::max());
  if (!minutes || !is_autolock_choice(*minutes)) return 0;
  return static_cast<std::uint32_t>(*minutes);
}

}  // namespace hesto
