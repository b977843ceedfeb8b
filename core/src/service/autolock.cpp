/*
 * Reads and stores the idle period in one meta row, where a missing row stands for 0. Both
 * operations need the open session, and a change is written together with its audit row through
 * commit_security_writes. Reading is lenient and falls back to 0, while setting refuses a period
 * that is not on the list.
 */
#include "service/autolock.h"

#include <algorithm>
#include <limits>

#include "json/json_reader.h"
#include "service/audit_log.h"
#include "service/backend.h"
#include "service/decimal_text.h"
#include "service/security_write.h"
#include "service/session_state.h"
#include "store/meta.h"
#include "store/request_field.h"

namespace hesto {
namespace {

constexpr std::string_view kAutolockKey = "security.autolock_minutes";

}  // namespace

bool is_autolock_choice(std::uint64_t minutes) {
  return std::find(AUTOLOCK_MINUTES.begin(), AUTOLOCK_MINUTES.end(), minutes) !=
         AUTOLOCK_MINUTES.end();
}

std::uint32_t stored_autolock_minutes(const std::optional<std::string>& text) {
  if (!text) return 0;
  std::optional<std::uint64_t> minutes =
      read_unsigned_decimal(*text, std::numeric_limits<std::uint32_t>::max());
  // "15" gives 15, while "7" reads as a number but is not offered and gives 0, the same as an
  // absent row.
  if (!minutes || !is_autolock_choice(*minutes)) return 0;
  return static_cast<std::uint32_t>(*minutes);
}

Result<nlohmann::json> autolock_get(Backend& backend) {
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  HESTO_TRY_ASSIGN(std::optional<std::string> stored, read_meta(backend.store, kAutolockKey));
  return nlohmann::json{{"minutes", stored_autolock_minutes(stored)}};
}

Result<nlohmann::json> autolock_set(Backend& backend, std::uint32_t minutes) {
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  if (!is_autolock_choice(minutes)) {
    return core_error("VALIDATION_ERROR",
                      "اختر مدة القفل التلقائي من القائمة: 5 أو 10 أو 15 أو 30 دقيقة، أو إيقافه.");
  }
  HESTO_TRY(commit_security_writes(backend, [&]() -> Status {
    if (minutes == 0) {
      HESTO_TRY(delete_meta(backend.store, kAutolockKey));
    } else {
      HESTO_TRY(write_meta(backend.store, kAutolockKey, std::to_string(minutes)));
    }
    // The audit status is the callback's result, so a failed audit insert counts as a failure of
    // the whole write.
    return write_audit(backend, "office.autolock", "office", "office", nlohmann::json{{"minutes", minutes}});
  }));
  return nlohmann::json{{"minutes", minutes}};
}

Result<ReplyValue> handle_autolock_get(Backend& backend, const JsonValue&) {
  return autolock_get(backend);
}

Result<ReplyValue> handle_autolock_set(Backend& backend, const JsonValue& payload) {
  HESTO_TRY_ASSIGN(std::int64_t minutes, payload_field<std::int64_t>(payload, "minutes"));
  // Checked before the cast, which would otherwise wrap 4294967301 to 5, an allowed period. A
  // value such as 7 passes here and is refused by autolock_set.
  if (minutes < 0 || minutes > std::numeric_limits<std::uint32_t>::max()) {
    return request_field_error(
        "minutes", json_data_error("invalid value: integer `" + std::to_string(minutes) + "`, expected u32"));
  }
  return autolock_set(backend, static_cast<std::uint32_t>(minutes));
}

}  // namespace hesto
