/*
 * Guards the sections of an in-memory session and moves that session between locked and open.
 * Scopes fall into two groups: finance-type texts share one timed grant, while the others must be
 * found word for word among the open scopes. The guard does not check a scope's form, which is the
 * job of is_valid_access_scope.
 */
#include "service/session_state.h"

#include <array>

namespace hesto {
namespace {

constexpr std::string_view kLockedMessage = "الجلسة مقفلة. أدخل رمز المكتب.";
constexpr std::string_view kForbiddenMessage = "أدخل رمز المكتب لفتح هذا القسم.";

// The prefixes in the order the scope reader tries them.
constexpr std::array<std::string_view, 7> kScopePrefixes = {
    "owner:", "prices:", "delete:", "commission:", "refund:", "relist:", "receipt-correction:"};
constexpr std::array<std::string_view, 4> kFinancePrefixes = {
    "commission:", "refund:", "relist:", "receipt-correction:"};

constexpr std::size_t kMaxScopeIdBytes = 64;

CoreError forbidden() { return core_error("FORBIDDEN", kForbiddenMessage); }

}  // namespace

bool is_finance_scope(std::string_view scope) {
  if (scope == kScopeFinance) return true;
  for (std::string_view prefix : kFinancePrefixes) {
    if (scope.starts_with(prefix)) return true;
  }
  return false;
}

bool is_valid_access_scope(std::string_view scope) {
  if (scope == kScopeFinance || scope == kScopeOffice || scope == kScopeBackup) return true;
  for (std::string_view prefix : kScopePrefixes) {
    if (scope.starts_with(prefix)) {
      // The prefix has matched, so this cannot wrap below zero. "owner:" takes 6 bytes: a 70-byte
      // scope leaves an id of 64 and passes, a 71-byte one fails.
      std::size_t id_bytes = scope.size() - prefix.size();
      return id_bytes >= 1 && id_bytes <= kMaxScopeIdBytes;
    }
  }
  return false;
}

Status require_session_access(SessionState& session, std::optional<AccessScope> scope,
                              bool refresh, UtcTime now) {
  if (!session.unlocked) return core_error("SESSION_LOCKED", kLockedMessage);
  if (!scope) return ok_status();
  if (is_finance_scope(*scope)) {
    if (!session.finance_grant_until) return forbidden();
    if (now < *session.finance_grant_until) {
      // Counted from the moment of use, not added to the old end: an end of 600 used at 500
      // becomes 1100, not 1200.
      if (refresh) session.finance_grant_until = now + kFinanceGrantLifetime;
      return ok_status();
    }
    // Once dropped, the grant stays gone even if a later call brings an earlier `now`.
    session.finance_grant_until.reset();
    return forbidden();
  }
  if (session.open_scopes.find(*scope) != session.open_scopes.end()) return ok_status();
  return forbidden();
}

void lock_session(SessionState& session) {
  session.lock_epoch += 1;
  session.unlocked = false;
  session.open_scopes.clear();
  session.finance_grant_until.reset();
}

void open_session(SessionState& session) {
  session.lock_epoch += 1;
  session.open_scopes.clear();
  session.finance_grant_until.reset();
  session.unlocked = true;
  session.wrong_code_count = 0;
  session.lockout_until.reset();
}

}  // namespace hesto
