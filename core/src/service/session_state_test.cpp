/*
 * Exercises the scope forms, the guard and the lock and open steps on a bare SessionState, with no
 * Backend and no real clock. Times are offsets from one fixed instant, so expiry is checked at its
 * exact boundary without waiting. Grants and limiter values are written straight into the struct
 * before the call under test.
 */
#include "service/session_state.h"

#include <gtest/gtest.h>

#include <string>

namespace hesto {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const UtcTime kT0 = UtcTime{} + std::chrono::hours(24 * 20000);

// Opening raises the epoch of a default session from 0 to 1, which the epoch test below counts on.
SessionState open_state() {
  SessionState s;
  open_session(s);
  return s;
}

TEST(SessionStateTest, ScopeForms) {
  // The longest id allowed; the row that adds one more "x" must turn invalid.
  const std::string id64(64, 'x');
  const struct {
    std::string scope;
    bool valid;
    bool finance;
  } cases[] = {
      {"finance", true, true},
      {"office", true, false},
      {"backup", true, false},
      {"owner:p1", true, false},
      {"owner:" + id64, true, false},
      {"owner:" + id64 + "x", false, false},
      {"owner:", false, false},
      {"prices:7", true, false},
      {"delete:7", true, false},
      {"commission:d1", true, true},
      {"commission:", false, true},
      {"refund:d1", true, true},
      {"relist:d1", true, true},
      {"receipt-correction:d1", true, true},
      {"Finance", false, false},
      {"finance ", false, false},
      {"", false, false},
      {"owner", false, false},
  };
  // The two answers are independent: "commission:" is finance-type yet not valid, because only the
  // validity check looks at the id.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_access_scope(c.scope), c.valid) << c.scope;
    EXPECT_EQ(is_finance_scope(c.scope), c.finance) << c.scope;
  }
}

TEST(SessionStateTest, LockedSessionRefusesEveryScopeAndChangesNothing) {
  SessionState s;
  // A grant still live at kT0, so only the lock can explain the refusals that follow.
  s.finance_grant_until = kT0 + seconds(10);
  for (std::optional<AccessScope> scope :
       {std::optional<AccessScope>{}, std::optional<AccessScope>{"finance"},
        std::optional<AccessScope>{"office"}}) {
    // Called with refresh set: had the guard reached the finance step, the grant would have moved
    // to kT0 + 600 s and the last check would fail.
    Status st = require_session_access(s, scope, true, kT0);
    ASSERT_FALSE(st.ok());
    EXPECT_EQ(st.error().code, "SESSION_LOCKED");
    EXPECT_EQ(st.error().message, "الجلسة مقفلة. أدخل رمز المكتب.");
  }
  EXPECT_EQ(s.finance_grant_until, kT0 + seconds(10));
}

TEST(SessionStateTest, FinanceGrantLivesSixHundredSecondsAfterItsLastRefreshingUse) {
  SessionState s = open_state();
  s.finance_grant_until = kT0 + seconds(600);
  // Reading without refresh does not extend.
  ASSERT_TRUE(require_session_access(s, "finance", false, kT0 + seconds(599)).ok());
  EXPECT_EQ(s.finance_grant_until, kT0 + seconds(600));
  // A refreshing use at T+500 extends from the moment of use.
  ASSERT_TRUE(require_session_access(s, "commission:d9", true, kT0 + seconds(500)).ok());
  // 500 + 600 = 1100. The grant was set without naming a scope, and "commission:d9" both uses and
  // extends it.
  EXPECT_EQ(s.finance_grant_until, kT0 + seconds(1100));
  ASSERT_TRUE(require_session_access(s, "refund:other", true, kT0 + seconds(1000)).ok());
  // 1000 is still before 1100, so another finance-type scope passes and moves the end to 1000 +
  // 600.
  EXPECT_EQ(s.finance_grant_until, kT0 + seconds(1600));
  // Strict comparison: reaching the end is expiry, and the grant is dropped.
  Status st = require_session_access(s, "finance", false, kT0 + seconds(1600));
  ASSERT_FALSE(st.ok());
  EXPECT_EQ(st.error().code, "FORBIDDEN");
  EXPECT_EQ(st.error().message, "أدخل رمز المكتب لفتح هذا القسم.");
  EXPECT_FALSE(s.finance_grant_until.has_value());
  // Gone for good, even earlier in time.
  EXPECT_FALSE(require_session_access(s, "finance", true, kT0).ok());
}

TEST(SessionStateTest, FinanceGrantOneMillisecondBeforeTheEndStillPasses) {
  SessionState s = open_state();
  // The grant ends at kT0 itself. The passing call has to come first, since the refused one drops
  // the grant.
  s.finance_grant_until = kT0;
  EXPECT_TRUE(require_session_access(s, "finance", false, kT0 - milliseconds(1)).ok());
  EXPECT_FALSE(require_session_access(s, "finance", false, kT0).ok());
}

TEST(SessionStateTest, OtherScopesAreExactTexts) {
  SessionState s = open_state();
  // The one open scope. Below, another id under the same prefix and the same id under another
  // prefix are both refused, so neither half is enough alone.
  s.open_scopes.insert("owner:p1");
  EXPECT_TRUE(require_session_access(s, "owner:p1", true, kT0).ok());
  EXPECT_EQ(require_session_access(s, "owner:p2", true, kT0).error().code, "FORBIDDEN");
  EXPECT_EQ(require_session_access(s, "prices:p1", true, kT0).error().code, "FORBIDDEN");
  EXPECT_EQ(require_session_access(s, "office", true, kT0).error().code, "FORBIDDEN");
  EXPECT_TRUE(require_session_access(s, std::nullopt, true, kT0).ok());
}

TEST(SessionStateTest, LockingAndOpeningRaiseTheEpochAndDropEveryGrant) {
  SessionState s = open_state();
  EXPECT_EQ(s.lock_epoch, 1u);
  s.open_scopes.insert("backup");
  s.finance_grant_until = kT0 + seconds(600);
  // Locking leaves the limiter alone, so this 3 is still there for open_session to clear.
  s.wrong_code_count = 3;
  s.lockout_level = 2;
  lock_session(s);
  EXPECT_EQ(s.lock_epoch, 2u);
  EXPECT_FALSE(s.unlocked);
  EXPECT_TRUE(s.open_scopes.empty());
  EXPECT_FALSE(s.finance_grant_until.has_value());
  lock_session(s);
  EXPECT_EQ(s.lock_epoch, 3u);

  // Added while locked, after lock_session has emptied the set, so the empty set checked below is
  // the work of open_session itself.
  s.open_scopes.insert("office");
  s.lockout_until = kT0;
  open_session(s);
  EXPECT_EQ(s.lock_epoch, 4u);
  EXPECT_TRUE(s.unlocked);
  EXPECT_TRUE(s.open_scopes.empty());
  EXPECT_EQ(s.wrong_code_count, 0u);
  EXPECT_FALSE(s.lockout_until.has_value());
  EXPECT_EQ(s.lockout_level, 2u);  // only a correct office code resets it
}

}  // namespace
}  // namespace hesto
