// Archiving a listing, restoring it, and removing an archived property for
// good with all its media. Each runs inside the idempotent frame.
#include "properties/property_operations.h"
#include "properties/property_store.h"
#include "service/audit_log.h"
#include "service/backend.h"
#include "properties/property_operation_inputs.h"
#include "store/record_id.h"
#include "store/storage_error.h"
#include "text/code_points.h"

namespace hesto {
namespace {

constexpr std::string_view kReasonMessage = "اكتب سبب الأرشفة.";
constexpr std::string_view kNotListedMessage = "العقار غير معروض حالياً.";
constexpr std::string_view kNotArchivedMessage = "العقار غير مؤرشف.";
constexpr std::string_view kRemoveConflictMessage = "تغيّر العقار. أعد فتح الأرشيف قبل الحذف.";

// Gives the caller the version after the write, which is the one a later removal has to name.
ReplyValue version_result(std::int64_t version) {
  ReplyValue result = ReplyValue::object();
  result["version"] = version;
  return result;
}

}  // namespace

// Moves a listed property to the archived state under a new archive id. Every check comes before
// the first write, and a failed step returns its error at once.
Result<ReplyValue> apply_property_archive(Backend& backend, const JsonValue& payload, AfterCommit&) {
  HESTO_TRY_ASSIGN(const PropertyArchiveInput input, read_property_archive_input(payload));
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  // The trimmed view only serves this test: a reason of spaces alone is refused, but an accepted
  // one is stored and audited as typed.
  if (text::trim_unicode_whitespace_view(input.reason).empty())
    return core_error("VALIDATION_ERROR", kReasonMessage);
  HESTO_TRY_ASSIGN(PropertyRecord record, load_property(backend.store, input.id));
  const auto* listed = std::get_if<ListingState::Listed>(&record.state.kind);
  if (listed == nullptr) return core_error("VERSION_CONFLICT", kNotListedMessage);
  ListingState::Archived archived{.archive_id = new_record_id(), .market_status = std::nullopt};
  // Available is left as no status, which restore reads back as Available. This must run before
  // the state is replaced below, because `listed` points into that state.
  if (listed->market_status != MarketStatus::Available) archived.market_status = listed->market_status;
  record.state.kind = std::move(archived);
  record.version += 1;
  record.archive_reason = input.reason;
  HESTO_TRY(write_property(backend.store, record, /*insert=*/false));
  ReplyValue detail = ReplyValue::object();
  detail["reason"] = input.reason;
  HESTO_TRY(write_audit(backend, "property.archive", "property", record.id, std::move(detail)));
  return version_result(record.version);
}

// Reverses an archive: the property is listed again with the market status it had, and its version
// rises once more.
Result<ReplyValue> apply_property_restore(Backend& backend, const JsonValue& payload, AfterCommit&) {
  HESTO_TRY_ASSIGN(const PropertyRestoreInput input, read_property_restore_input(payload));
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  HESTO_TRY_ASSIGN(PropertyRecord record, load_property(backend.store, input.id));
  const auto* archived = std::get_if<ListingState::Archived>(&record.state.kind);
  if (archived == nullptr) return core_error("VERSION_CONFLICT", kNotArchivedMessage);
  // The new state is built in full from `archived` before the assignment replaces the state it
  // points into.
  record.state.kind = ListingState::Listed{archived->market_status.value_or(MarketStatus::Available)};
  record.version += 1;
  HESTO_TRY(write_property(backend.store, record, /*insert=*/false));
  HESTO_TRY(write_audit(backend, "property.restore", "property", record.id, ReplyValue::object()));
  return version_result(record.version);
}

// Deletes the property's media and then its row, and answers with an empty object because no
// version remains.
Result<ReplyValue> apply_property_remove_archived(Backend& backend, const JsonValue& payload,
                                                  AfterCommit& removals) {
  HESTO_TRY_ASSIGN(const PropertyRemoveArchivedInput input, read_property_remove_archived_input(payload));
  // Archive and restore ask for no scope; removal needs one that names this very property.
  const std::string delete_scope = "delete:" + input.id;
  HESTO_TRY(require_session_access(backend, delete_scope, /*refresh=*/true));
  HESTO_TRY_ASSIGN(const PropertyRecord record, load_property(backend.store, input.id));
  // The version ties the removal to the archive the caller saw. If it was archived at version 5,
  // then restored (6) and archived again (7), a request expecting 5 is refused although the
  // property is archived.
  if (!std::holds_alternative<ListingState::Archived>(record.state.kind) || record.version != input.expected_version)
    return core_error("VERSION_CONFLICT", kRemoveConflictMessage);
  const std::vector<std::string> none;
  // Syncing both kinds against an empty list leaves the property no media.
  HESTO_TRY(sync_property_media(backend.store, input.id, "public", none, removals));
  HESTO_TRY(sync_property_media(backend.store, input.id, "document", none, removals));
  auto deleted = execute_statement(backend.store, "DELETE FROM properties WHERE id = ?1", input.id);
  if (!deleted.ok()) return storage_error(std::move(deleted).failure());
  ReplyValue detail = ReplyValue::object();
  // Equal to the stored version, as checked above.
  detail["version"] = input.expected_version;
  HESTO_TRY(write_audit(backend, "property.delete", "property", input.id, std::move(detail)));
  // The grants of a property that is gone are dropped once it is gone for
  // good: a rolled-back removal keeps them.
  removals.change([id = input.id](Backend& b) {
    // Runs after this function has returned, so the id is captured by value. The delete scope
    // required above is among the three grants dropped.
    for (const char* prefix : {"delete:", "owner:", "prices:"}) b.session.open_scopes.erase(prefix + id);
  });
  return ReplyValue::object();
}

}  // namespace hesto
