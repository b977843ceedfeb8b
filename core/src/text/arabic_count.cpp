/*
 * Chooses the noun form through ordered tests: 1 and 2 return first and the one-form cases next,
 * which leaves 3 to 10 for the few form.
 */
#include "text/arabic_count.h"

#include <fmt/format.h>

namespace hesto::text {

std::string arabic_count(std::uint64_t n, const ArabicNoun& noun) {
  if (n == 1) return fmt::format("{} {}", noun.one, noun.feminine ? "واحدة" : "واحد");
  if (n == 2) return std::string(noun.two);
  // From 100 on the last two digits decide: 103 gives 3 and the few form, 111 gives 11 and the
  // many form.
  const std::uint64_t rest = n >= 100 ? n % 100 : n;
  if (n == 0 || (n >= 100 && rest <= 2)) return fmt::format("{} {}", n, noun.one);
  if (rest <= 10) return fmt::format("{} {}", n, noun.few);
  return fmt::format("{} {}", n, noun.many);
}

}  // namespace hesto::text
