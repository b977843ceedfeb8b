/*
 * Works out which rules version the office has accepted and whether a requested one still needs
 * accepting. The requested number comes from the payload; the accepted one is derived from two
 * meta rows, with the presence of office data as the fallback. Accepting ends in the same status
 * code as asking, so its answer is read back from the rows just written. Those writes and the
 * audit row rely on the caller's transaction.
 */
#include "service/office_rules.h"

#include <algorithm>
#include <limits>

#include "clock/time_text.h"
#include "service/audit_log.h"
#include "service/backend.h"
#include "service/decimal_text.h"
#include "service/session_state.h"
#include "store/meta.h"
#include "store/storage_error.h"

namespace hesto {
namespace {

constexpr std::string_view kRulesVersionKey = "rules.version";
constexpr std::string_view kRulesAcceptedAtKey = "rules.accepted_at";

constexpr std::int64_t kHighestRulesVersion = 10000;

}  // namespace

Result<std::uint64_t> rules_version_param(const JsonValue& payload) {
  if (!payload.is_object()) return std::uint64_t{1};
  auto member = payload.find("version");
  if (member == payload.end() || member->is_null()) return std::uint64_t{1};
  // The signed test below also holds for unsigned numbers, so this one comes first and large
  // values are compared without narrowing. Parsed JSON gives 2 as unsigned and -1 as signed; 2.0
  // is a floating number, matches neither branch and is refused.
  if (member->is_number_unsigned()) {
    std::uint64_t v = member->get<std::uint64_t>();
    if (v >= 1 && v <= static_cast<std::uint64_t>(kHighestRulesVersion)) return v;
  } else if (member->is_number_integer()) {
    std::int64_t v = member->get<std::int64_t>();
    if (v >= 1 && v <= kHighestRulesVersion) return static_cast<std::uint64_t>(v);
  }
  return core_error("VALIDATION_ERROR", "رقم نسخة القواعد غير صالح.");
}

std::optional<std::uint64_t> accepted_rules_version_from_meta(
    const std::optional<std::string>& version_text, const std::optional<std::string>& accepted_at) {
  if (version_text) {
    // Text that does not read is no error; it falls through to the acceptance time.
    // "18446744073709551616", one above the 64-bit maximum, therefore gives 1 with a time present
    // and none without.
    if (auto v = read_unsigned_decimal(*version_text, std::numeric_limits<std::uint64_t>::max())) {
      return v;
    }
  }
  if (accepted_at) return std::uint64_t{1};
  return std::nullopt;
}

Result<std::uint64_t> accepted_rules_version(Backend& backend) {
  HESTO_TRY_ASSIGN(std::optional<std::string> version_text, read_meta(backend.store, kRulesVersionKey));
  HESTO_TRY_ASSIGN(std::optional<std::string> accepted_at, read_meta(backend.store, kRulesAcceptedAtKey));
  if (auto version = accepted_rules_version_from_meta(version_text, accepted_at)) return *version;
  // Reached only when the meta rows settle nothing. One row in any of the three tables is enough
  // to count as version 1: such an office is not asked for version 1, but is asked for version 2.
  HESTO_STORE_TRY_ASSIGN(Statement holds_data,
                         backend.store.prepare_cached("SELECT EXISTS (SELECT 1 FROM properties) OR EXISTS "
                                                      "(SELECT 1 FROM clients) OR EXISTS (SELECT 1 FROM deals)"));
  HESTO_STORE_TRY(holds_data.step_row());
  HESTO_STORE_TRY_ASSIGN(std::int64_t any, holds_data.column_int64(0));
  return std::uint64_t{any != 0 ? 1u : 0u};
}

Result<nlohmann::json> rules_status(Backend& backend, std::uint64_t requested) {
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  HESTO_TRY_ASSIGN(std::optional<std::string> accepted_at, read_meta(backend.store, kRulesAcceptedAtKey));
  HESTO_TRY_ASSIGN(std::uint64_t accepted, accepted_rules_version(backend));
  nlohmann::json answer = nlohmann::json::object();
  answer["acceptedAt"] = accepted_at ? nlohmann::json(*accepted_at) : nlohmann::json(nullptr);
  answer["required"] = accepted < requested;
  answer["version"] = accepted;
  return answer;
}

Result<nlohmann::json> accept_rules(Backend& backend, std::uint64_t requested) {
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  HESTO_TRY_ASSIGN(std::uint64_t accepted, accepted_rules_version(backend));
  HESTO_TRY_ASSIGN(std::optional<std::string> accepted_at, read_meta(backend.store, kRulesAcceptedAtKey));
  // A missing time forces a write even when the version is high enough. An office with data but no
  // rules rows has accepted 1; accepting 1 still records the time, the version and the audit row.
  if (!accepted_at || requested > accepted) {
    const std::string at = rfc3339_millis(backend_now(backend));
    // Keeps the version from dropping when only the time was missing: stored 3 and requested 2
    // writes 3.
    const std::uint64_t version = std::max(accepted, requested);
    HESTO_TRY(write_meta(backend.store, kRulesAcceptedAtKey, at));
    HESTO_TRY(write_meta(backend.store, kRulesVersionKey, std::to_string(version)));
    HESTO_TRY(write_audit(backend, "rules.accept", "office", "rules",
                          nlohmann::json{{"at", at}, {"version", version}}));
  }
  // Reads the rows again on the same connection, which sees its own uncommitted writes; `required`
  // comes out false, since the accepted version is now at least the requested one.
  return rules_status(backend, requested);
}

Result<ReplyValue> handle_rules_status(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(std::uint64_t requested, rules_version_param(payload));
  return rules_status(backend, requested);
}

Result<ReplyValue> apply_rules_accept(Backend& backend, const JsonValue& payload, AfterCommit&) {
  HESTO_TRY_ASSIGN(std::uint64_t requested, rules_version_param(payload));
  return accept_rules(backend, requested);
}

}  // namespace hesto
