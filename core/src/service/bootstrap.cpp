/*
 * Builds the bootstrap answer from fields held in the Backend and from reads of the open store. A
 * failed read ends the handler with its error, so no half-filled answer is returned.
 */
#include "service/bootstrap.h"

#include "service/backend.h"
#include "service/office_code.h"
#include "store/meta.h"
#include "store/schema.h"

namespace hesto {

std::string_view restore_outcome_name(RestoreRecovery outcome) {
  switch (outcome) {
    case RestoreRecovery::RolledBack: return "rolledBack";
    case RestoreRecovery::Completed: return "completed";
    case RestoreRecovery::Held: return "held";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so the function
  // still needs a return here.
  return "held";
}

Result<nlohmann::json> bootstrap_state(Backend& backend) {
  nlohmann::json answer = nlohmann::json::object();
  answer["unlocked"] = backend.session.unlocked;
  answer["devTools"] = backend.developer_mode;
  // Only the presence of the row counts: a row holding an empty text still makes `returning` true.
  HESTO_TRY_ASSIGN(std::optional<std::string> used, read_meta(backend.store, "session.used"));
  answer["returning"] = used.has_value();
  HESTO_TRY_ASSIGN(std::int64_t schema, schema_version(backend.store));
  answer["schemaVersion"] = schema;
  answer["restoreRecovery"] = backend.restore_recovery
                                  ? nlohmann::json(std::string(restore_outcome_name(*backend.restore_recovery)))
                                  : nlohmann::json(nullptr);
  answer["otherWindowsLogins"] = backend.other_windows_logins;
  HESTO_TRY_ASSIGN(bool has_password, office_code_exists(backend));
  answer["hasPassword"] = has_password;
  return answer;
}

Result<ReplyValue> handle_bootstrap(Backend& backend, const JsonValue&) { return bootstrap_state(backend); }

}  // namespace hesto
