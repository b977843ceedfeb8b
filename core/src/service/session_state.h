// The in-memory session of the office data and its guard.
//
// The session opens with the office code (or the quick PIN) and closes by
// hand, by the front end's auto-lock, after a change of the office code and
// after a restore. Inside an open session some sections are protected a second
// time and need a grant, left behind by `access_authorize`:
//   - every finance-type scope ("finance", "commission:", "refund:", "relist:",
//     "receipt-correction:") is served by the one `finance_grant_until`, which
//     lives until 600 s after its last refreshing use;
//   - every other scope ("office", "backup", "owner:<id>", "prices:<id>",
//     "delete:<id>") is an exact text in `open_scopes`.
// Nothing here is stored: a restart starts locked, with no grants and a fresh
// wrong-code limiter.
//
// Concurrency: a SessionState lives in the Backend and is touched only with
// the backend mutex held; no function here locks anything.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "base/result.h"

namespace hesto {

struct Backend;

// An instant in UTC, as the Backend's clock gives it.
using UtcTime = std::chrono::system_clock::time_point;

// How long a finance grant lives after its last refreshing use.
inline constexpr std::chrono::seconds kFinanceGrantLifetime{600};

struct SessionState {
  // Non-finance scopes opened since the session was last opened or locked,
  // compared as exact texts.
  std::set<std::string, std::less<>> open_scopes;
  // Raised by one at every opening and every locking; the front end's `epoch`.
  std::uint64_t lock_epoch = 0;
  // The grant shared by every finance-type scope; live while now < it.
  std::optional<UtcTime> finance_grant_until;
  // Wrong-code limiter: wrong office codes since the last success or lockout,
  std::uint32_t wrong_code_count = 0;
  // the end of the current lockout,
  std::optional<UtcTime> lockout_until;
  // and the lockouts started since the last correct office code.
  std::uint32_t lockout_level = 0;
  // Whether the session is open.
  bool unlocked = false;
};

// A text naming one protected section: "finance", "office", "backup", or one
// of the prefixes "owner:", "prices:", "delete:", "commission:", "refund:",
// "relist:", "receipt-correction:" followed by an id of 1 to 64 bytes.
using AccessScope = std::string_view;

inline constexpr AccessScope kScopeFinance = "finance";
inline constexpr AccessScope kScopeOffice = "office";
inline constexpr AccessScope kScopeBackup = "backup";

// True for "finance" and for any text starting with "commission:", "refund:",
// "relist:" or "receipt-correction:" (the id behind the prefix is not looked
// at, so a bare prefix counts too).
bool is_finance_scope(std::string_view scope);

// True when `scope` has one of the valid forms listed at AccessScope: an exact
// name, or a known prefix followed by 1 to 64 bytes of any text.
bool is_valid_access_scope(std::string_view scope);

// The session guard that every guarded operation body calls first.
//   1. A locked session: SESSION_LOCKED "الجلسة مقفلة. أدخل رمز المكتب.".
//   2. No scope: pass.
//   3. A finance-type scope: pass while `now` is strictly before
//      `finance_grant_until`, moving it to now + 600 s when `refresh` is set;
//      a missing grant answers FORBIDDEN, an expired one is dropped and answers
//      FORBIDDEN.
//   4. Any other scope: pass when it is in `open_scopes`, else FORBIDDEN.
// FORBIDDEN carries "أدخل رمز المكتب لفتح هذا القسم.". A refusal changes
// nothing except dropping an expired finance grant.
Status require_session_access(SessionState& session, std::optional<AccessScope> scope,
                              bool refresh, UtcTime now);

// The same, on the Backend's session with the current time of its clock.
// Requires: the backend mutex is held.
Status require_session_access(Backend& backend, std::optional<AccessScope> scope, bool refresh);

// Locks the session: epoch + 1, unlocked cleared, open scopes emptied, finance
// grant dropped. Locking a locked session still raises the epoch. The
// wrong-code limiter is left as it is.
void lock_session(SessionState& session);

// The in-memory half of opening the session after a correct office code or
// quick PIN: epoch + 1, open scopes emptied, finance grant dropped, unlocked
// set, wrong-code count and lockout cleared. The lockout level stays (only a
// correct office code resets it, see the limiter).
void open_session(SessionState& session);

}  // namespace hesto
