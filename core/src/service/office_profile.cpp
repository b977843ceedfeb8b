/*
 * Reads and saves the one office record, held as JSON text in a single meta row. A save passes the
 * session checks, the field limits and the phone conversion before its first write, so a request
 * refused by any of them changes no row. The profile and its audit row are separate writes and
 * count on the caller's transaction to stand or fall together.
 */
#include "service/office_profile.h"

#include <cstddef>
#include <optional>
#include <string>

#include "text/phone_form.h"
#include "service/audit_log.h"
#include "service/backend.h"
#include "service/session_state.h"
#include "text/code_points.h"
#include "store/meta.h"
#include "store/request_field.h"
#include "store/validation_error.h"

namespace hesto {
namespace {

// Read and save must share this key: under another one read_office finds no row, answers the
// default office, and the next save again passes without the grant.
constexpr std::string_view kProfileKey = "office.profile";
constexpr std::size_t kNameLimit = 120;
constexpr std::size_t kPhoneLimit = 40;
constexpr std::size_t kAddressLimit = 300;
constexpr std::size_t kFooterLimit = 500;

Office default_office() { return Office{"مكتبك العقاري", "", "", "", false}; }

}  // namespace

Status check_office_field_limits(std::string_view name, std::string_view phone,
                                 std::string_view address, std::string_view footer) {
  // The comparison is strict, so a text exactly at its limit passes: 120 Arabic letters fit the
  // name although they take 240 bytes in UTF-8.
  if (text::code_point_count(name) > kNameLimit || text::code_point_count(phone) > kPhoneLimit ||
      text::code_point_count(address) > kAddressLimit || text::code_point_count(footer) > kFooterLimit) {
    return core_error("VALIDATION_ERROR", "أحد حقول بيانات المكتب أطول من المسموح.");
  }
  return ok_status();
}

Result<Office> read_office(Backend& backend) {
  HESTO_TRY_ASSIGN(std::optional<std::string> stored, read_meta(backend.store, kProfileKey));
  if (!stored) return default_office();
  JsonResult<Office> office = deserialize_office(*stored);
  if (!office.ok()) return validation_error(office.error());
  return std::move(office).value();
}

Result<ReplyValue> save_office(Backend& backend, const Office& office) {
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  // The stored record, not the incoming one, decides whether the grant is needed; the
  // `initialized` value in the request plays no part.
  HESTO_TRY_ASSIGN(Office stored, read_office(backend));
  if (stored.initialized) HESTO_TRY(require_session_access(backend, kScopeOffice, /*refresh=*/true));
  HESTO_TRY(check_office_field_limits(office.name, office.phone, office.address, office.footer));
  std::string phone;
  // Trimming only tests for blankness: a phone of spaces is stored as empty, while any other text
  // goes to phone_local_form untrimmed.
  if (!text::trim_unicode_whitespace_view(office.phone).empty()) {
    std::optional<std::string> local = phone_local_form(office.phone);
    if (!local) {
      return core_error("VALIDATION_ERROR",
                        "رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 "
                        "رقماً.");
    }
    phone = std::move(*local);
  }
  const Office profile{office.name, phone, office.address, office.footer, true};
  HESTO_TRY(write_meta(backend.store, kProfileKey, write_office_json(profile)));
  HESTO_TRY(write_audit(backend, "office.save", "office", "office", nlohmann::json::object()));
  // Erased only after both writes succeeded, so a failed write keeps the grant. On a first save
  // there may be no such entry, hence the test against end().
  if (auto it = backend.session.open_scopes.find(kScopeOffice); it != backend.session.open_scopes.end()) {
    backend.session.open_scopes.erase(it);
  }
  return ReplyValue::object();
}

Result<ReplyValue> handle_office_get(Backend& backend, const JsonValue&) {
  HESTO_TRY_ASSIGN(Office office, read_office(backend));
  return office_to_value(office);
}

Result<ReplyValue> apply_office_save(Backend& backend, const JsonValue& payload, AfterCommit&) {
  HESTO_TRY_ASSIGN(Office office, payload_field<Office>(payload, "office"));
  return save_office(backend, office);
}

}  // namespace hesto
