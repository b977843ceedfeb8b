// The office rules: a text of terms carried by the front end with a whole
// version number. The office accepts a version; the back end keeps the
// accepted version (`rules.version`) and when it was accepted
// (`rules.accepted_at`). The accepted version never goes down.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "store/result.h"

namespace hesto {

// The rules version of a request: payload member `version` absent or null
// gives 1; a JSON integer from 1 to 10000 gives itself; anything else
// (0, negative, larger, a fraction, a text, ...) is VALIDATION_ERROR
// "رقم نسخة القواعد غير صالح.". A payload that is not an object has no
// member. Writes no log line.
Result<std::uint64_t> rules_version_param(const nlohmann::json& payload);

// The accepted version as far as the two meta rows tell it: a `rules.version`
// text that reads as an unsigned 64-bit decimal number (optional "+", digits
// only) is that number; otherwise a present `rules.accepted_at` means 1;
// otherwise none (the caller then asks whether the office holds data).
std::optional<std::uint64_t> accepted_rules_version_from_meta(
    const std::optional<std::string>& version_text, const std::optional<std::string>& accepted_at);

}  // namespace hesto
