// The office rules: a text of terms carried by the front end with a whole
// version number. The office accepts a version; the back end keeps the
// accepted version (`rules.version`) and when it was accepted
// (`rules.accepted_at`). The accepted version never goes down.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "json/json_reader.h"
#include "json/json_writer.h"

#include "service/dispatcher.h"
#include "base/result.h"

namespace hesto {

struct Backend;

// The rules version of a request: payload member `version` absent or null
// gives 1; a JSON integer from 1 to 10000 gives itself; anything else
// (0, negative, larger, a fraction, a text, ...) is VALIDATION_ERROR
// "رقم نسخة القواعد غير صالح.". A payload that is not an object has no
// member. Writes no log line.
Result<std::uint64_t> rules_version_param(const JsonValue& payload);

// The accepted version as far as the two meta rows tell it: a `rules.version`
// text that reads as an unsigned 64-bit decimal number (optional "+", digits
// only) is that number; otherwise a present `rules.accepted_at` means 1;
// otherwise none (the caller then asks whether the office holds data).
std::optional<std::uint64_t> accepted_rules_version_from_meta(
    const std::optional<std::string>& version_text, const std::optional<std::string>& accepted_at);

// ---- Operations. Requires for each: the backend mutex is held.

// The accepted version: from the meta rows (accepted_rules_version_from_meta),
// else 1 when the office already holds properties, clients or deals, else 0.
Result<std::uint64_t> accepted_rules_version(Backend& backend);

// rules_status for a requested version: needs the open session; answers
// {acceptedAt (text or null), required (accepted < requested), version
// (the accepted version)}.
Result<nlohmann::json> rules_status(Backend& backend, std::uint64_t requested);

// rules_accept for a requested version: needs the open session. When
// `rules.accepted_at` is present and the requested version is not above the
// accepted one nothing is written; otherwise writes the clock's time to
// `rules.accepted_at`, the larger version to `rules.version` and the audit row
// rules.accept {at, version}. Answers rules_status of the requested version.
// Runs inside the caller's transaction (the idempotent frame).
Result<nlohmann::json> accept_rules(Backend& backend, std::uint64_t requested);

// Route handler of rules_status: reads `version` (rules_version_param) before
// the session is checked.
Result<ReplyValue> handle_rules_status(Backend& backend, const JsonValue& payload);

// Mutation body of rules_accept: reads `version`, then accept_rules.
Result<ReplyValue> apply_rules_accept(Backend& backend, const JsonValue& payload,
                                          AfterCommit& media_removals);

}  // namespace hesto
