// The session, access, quick PIN, auto-lock, rules and bootstrap operations
// through the command service, on a fresh office database with a fake clock.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "clock/time_text.h"
#include "service/backend.h"
#include "testing/backend_harness.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

// Exact message that goes with SESSION_LOCKED; the tests compare texts as well as codes.
constexpr std::string_view kLocked = "الجلسة مقفلة. أدخل رمز المكتب.";
// Exact message that goes with FORBIDDEN when a scope has not been opened.
constexpr std::string_view kForbidden = "أدخل رمز المكتب لفتح هذا القسم.";
// Login payload with the code that create_office_code stores.
constexpr std::string_view kCode = R"({"password":"4759"})";

// Each test gets a new fixture and so its own harness, database and clock. The helpers call
// operations by name as a client would, and look at the tables with SQL where a reply alone would
// not prove what was stored.
class SessionOperationsTest : public ::testing::Test {
 protected:
  // Expects success and gives the reply. A failure is recorded without ending the test and answers
  // a null value, so a following member comparison fails as well.
  ReplyValue ok(std::string_view op, std::string_view payload = "{}") {
    Result<ReplyValue> r = h.call(op, payload);
    EXPECT_TRUE(r.ok()) << op << " " << payload << ": "
                        << (r.ok() ? "" : r.error().code + " " + r.error().message);
    return r.ok() ? *r : ReplyValue();
  }
  // Expects failure and gives the error. An unexpected success returns a blank error, whose code
  // matches none of the expected ones.
  CoreError fail(std::string_view op, std::string_view payload = "{}") {
    Result<ReplyValue> r = h.call(op, payload);
    EXPECT_FALSE(r.ok()) << op << " " << payload << " answered " << (r.ok() ? r->dump() : "");
    return r.ok() ? CoreError{} : r.error();
  }
  void expect_error(std::string_view op, std::string_view payload, std::string_view code,
                    std::string_view message) {
    CoreError e = fail(op, payload);
    EXPECT_EQ(e.code, code) << op << " " << payload;
    EXPECT_EQ(e.message, message) << op << " " << payload;
  }
  // A new office with the code 4759, signed in.
  void create_office_code() { ok("office_code_create", R"({"code":"4759"})"); }
  // The key goes into the SQL unescaped, so pass only names without a quote.
  std::string meta(std::string_view key) {
    return h.query_text("SELECT value FROM meta WHERE key = '" + std::string(key) + "'");
  }
  std::int64_t meta_rows(std::string_view key) {
    return h.query_int("SELECT COUNT(*) FROM meta WHERE key = '" + std::string(key) + "'");
  }
  std::int64_t audit_rows(std::string_view action) {
    return h.query_int("SELECT COUNT(*) FROM audit WHERE action = '" + std::string(action) + "'");
  }
  // Audit ids grow, so the highest id is the newest row of that action.
  std::string last_audit_detail(std::string_view action) {
    return h.query_text("SELECT detail FROM audit WHERE action = '" + std::string(action) +
                        "' ORDER BY id DESC LIMIT 1");
  }
  // Makes each audit insert fail, which shows whether the other writes of the same operation are
  // undone with it. Being a TEMP trigger, it belongs to the connection and is not stored in the
  // database file.
  void refuse_audit_rows() {
    h.execute("CREATE TEMP TRIGGER refuse_audit BEFORE INSERT ON audit "
              "BEGIN SELECT RAISE(ABORT, 'audit refused'); END;");
  }
  void accept_audit_rows() { h.execute("DROP TRIGGER temp.refuse_audit;"); }
  bool unlocked() { return h.service().with_backend([](Backend& b) { return b.session.unlocked; }); }

  testing::BackendHarness h;
};

TEST_F(SessionOperationsTest, NewOfficeHasNoCodeUntilItChoosesOne) {
  EXPECT_EQ(ok("bootstrap"), ReplyValue::parse(R"({"devTools":false,"hasPassword":false,
      "otherWindowsLogins":0,"restoreRecovery":null,"returning":false,"schemaVersion":4,
      "unlocked":false})"));
  // With no code stored, a login is not a wrong code but a missing account.
  expect_error("session_login", kCode, "ACCOUNT_REQUIRED", "أنشئ حساباً أو سجّل الدخول أولاً.");
  // Three ASCII digits, three Arabic digits, nothing, and sixteen characters. The Arabic one takes
  // six bytes, so a rule that counted bytes would let it pass.
  for (std::string_view bad : {R"({"code":"475"})", R"({"code":"٤٧٥"})", R"({"code":""})",
                               R"({"code":"0123456789abcdef"})"}) {
    expect_error("office_code_create", bad, "VALIDATION_ERROR", "رمز المكتب من 4 إلى 15 محرفاً.");
  }
  EXPECT_EQ(meta_rows("office.password"), 0);

  EXPECT_EQ(ok("office_code_create", R"({"code":"4759"})"), ReplyValue::parse(R"({"epoch":1})"));
  EXPECT_TRUE(meta("office.password").starts_with("$argon2id$v=19$m=19456,t=2,p=1$"));
  EXPECT_EQ(last_audit_detail("office.password"), R"({"first":true})");
  // The audit trail must record that a code was set without holding the code.
  EXPECT_EQ(h.query_int("SELECT COUNT(*) FROM audit WHERE detail LIKE '%4759%'"), 0);
  ReplyValue boot = ok("bootstrap");
  EXPECT_EQ(boot["hasPassword"], true);
  EXPECT_EQ(boot["returning"], true);
  EXPECT_EQ(boot["unlocked"], true);

  // The stored code is never replaced through this door, and not looked at.
  expect_error("office_code_create", R"({"code":"1"})", "VALIDATION_ERROR", "لهذا الجهاز رمز دخول بالفعل.");
  ok("session_lock");
  // The epoch was 1 after the code was created; the lock and this login together bring it to 3.
  EXPECT_EQ(ok("session_login", kCode), ReplyValue::parse(R"({"defaultCode":false,"epoch":3})"));
}

TEST_F(SessionOperationsTest, BootstrapReportsEveryStateAndChangesNothing) {
  create_office_code();
  ok("session_lock");
  // Sets the two values directly, since no operation used here could produce them.
  h.service().with_backend([](Backend& b) {
    b.restore_recovery = RestoreRecovery::RolledBack;
    b.other_windows_logins = 2;
  });
  const ReplyValue expected = ReplyValue::parse(R"({"devTools":false,"hasPassword":true,
      "otherWindowsLogins":2,"restoreRecovery":"rolledBack","returning":true,"schemaVersion":4,
      "unlocked":false})");
  EXPECT_EQ(ok("bootstrap"), expected);
  // The second call shows that reporting the recovery result does not clear it.
  EXPECT_EQ(ok("bootstrap"), expected);
}

TEST_F(SessionOperationsTest, GuardedOperationsAnswerSessionLockedWhileLocked) {
  create_office_code();
  ok("session_lock");
  // Each payload is valid on its own, so only the locked session can be the reason for the
  // refusal.
  const struct {
    std::string_view op, payload;
  } guarded[] = {
      {"password_change", R"({"current":"4759","next":"12345"})"},
      {"pin_set", R"({"password":"4759","pin":"2580"})"},
      {"pin_clear", "{}"},
      {"autolock_get", "{}"},
      {"autolock_set", R"({"minutes":5})"},
      {"access_authorize", R"({"password":"4759","scope":"finance"})"},
      {"access_status", R"({"scope":"finance"})"},
      {"rules_status", R"({"version":2})"},
      {"rules_accept", R"({"version":2})"},
  };
  for (const auto& g : guarded) expect_error(g.op, g.payload, "SESSION_LOCKED", kLocked);
  // The refused operations must leave no rows behind.
  EXPECT_EQ(meta_rows("security.pin"), 0);
  EXPECT_EQ(meta_rows("security.autolock_minutes"), 0);
  // These need no session.
  ok("bootstrap");
  EXPECT_EQ(ok("pin_status"), ReplyValue::parse(R"({"set":false})"));
  EXPECT_EQ(ok("access_revoke", R"({"scope":"finance"})"), ReplyValue::object());
  EXPECT_EQ(ok("session_lock"), ReplyValue::object());
}

TEST_F(SessionOperationsTest, EveryOfficeCodeCheckCountsInOneLimiter) {
  create_office_code();
  // Wrong codes one, two and three come from three different operations, yet all count towards the
  // same limit of five.
  expect_error("access_authorize", R"({"password":"0000","scope":"finance"})", "PASSWORD_INVALID",
               "الرمز غير صحيح. لم يُفتح القسم.");
  expect_error("pin_set", R"({"password":"0000","pin":"2580"})", "PASSWORD_INVALID",
               "رمز المكتب غير صحيح. لم يُحفظ الرمز السريع.");
  expect_error("password_change", R"({"current":"0000","next":"12345"})", "PASSWORD_INVALID",
               "الرمز الحالي غير صحيح.");
  // Refused before the code is looked at: not counted.
  expect_error("access_authorize", R"({"password":"0000","scope":"Finance"})", "VALIDATION_ERROR",
               "نطاق الإذن غير معروف.");
  // 1234 breaks the PIN rule, which is checked before the office code, so the wrong code beside it
  // is not counted.
  expect_error("pin_set", R"({"password":"0000","pin":"1234"})", "VALIDATION_ERROR",
               "اختر رمزاً غير الأرقام المتكررة أو المتتالية (مثل 1111 أو 1234).");
  // Locking does not reset the count: the next wrong login is the fourth.
  ok("session_lock");
  expect_error("session_login", R"({"password":"0000"})", "PASSWORD_INVALID", "الرمز غير صحيح. أعد المحاولة.");
  // The fifth wrong code is still PASSWORD_INVALID and starts a 30 s lockout.
  expect_error("session_login", R"({"password":"0000"})", "PASSWORD_INVALID", "الرمز غير صحيح. أعد المحاولة.");
  // Even the correct code is refused during the lockout, with the full 30 seconds shown.
  expect_error("session_login", kCode, "RATE_LIMITED", "محاولات كثيرة. انتظر 30 ثانية ثم أعد المحاولة.");
  // 1.5 seconds are left and the message says one, so the remainder is rounded down.
  h.clock().advance(milliseconds(28500));
  expect_error("session_login", kCode, "RATE_LIMITED", "محاولات كثيرة. انتظر ثانية واحدة ثم أعد المحاولة.");
  // Now exactly 30 seconds have passed, and the end of the lockout itself is already open.
  h.clock().advance(milliseconds(1500));
  ok("session_login", kCode);
  EXPECT_TRUE(unlocked());
}

TEST_F(SessionOperationsTest, FinanceGrantLivesSixHundredSecondsAndReadingDoesNotExtendIt) {
  create_office_code();
  EXPECT_EQ(ok("access_status", R"({"scope":"finance"})"), ReplyValue::parse(R"({"granted":false})"));
  // Asking for one deal's refund scope gives the shared finance grant. The epoch stays 1, so a
  // grant is not a new session.
  EXPECT_EQ(ok("access_authorize", R"({"password":"4759","scope":"refund:d1"})"),
            ReplyValue::parse(R"({"epoch":1})"));
  // One grant opens every finance-type scope, for every deal.
  for (std::string_view scope : {"finance", "commission:", "relist:d9", "receipt-correction:x"}) {
    EXPECT_EQ(ok("access_status", R"({"scope":")" + std::string(scope) + R"("})")["granted"], true) << scope;
  }
  // The reads at the start and this one at 599 seconds must not push the end forward; one second
  // later the grant is over. Second 600 is already outside.
  h.clock().advance(seconds(599));
  EXPECT_EQ(ok("access_status", R"({"scope":"finance"})")["granted"], true);
  h.clock().advance(seconds(1));
  EXPECT_EQ(ok("access_status", R"({"scope":"finance"})")["granted"], false);

  ok("access_authorize", R"({"password":"4759","scope":"finance"})");
  // Revoking a deal's scope leaves the shared grant open, although authorizing that same scope
  // would have opened it. Only "finance" itself closes it.
  ok("access_revoke", R"({"scope":"refund:d1"})");
  EXPECT_EQ(ok("access_status", R"({"scope":"finance"})")["granted"], true);
  EXPECT_EQ(ok("access_revoke", R"({"scope":"finance"})"), ReplyValue::object());
  EXPECT_EQ(ok("access_status", R"({"scope":"finance"})")["granted"], false);
}

TEST_F(SessionOperationsTest, SectionGrantsAreExactAndDieWithTheSession) {
  create_office_code();
  expect_error("audit_list", "{}", "FORBIDDEN", kForbidden);
  // The longest id accepted in a scope. One more character is refused below, as are an empty id, a
  // capital letter and a trailing space.
  const std::string id64(64, 'p');
  for (const std::string& scope : {std::string("owner:"), "owner:" + id64 + "p", std::string("Finance"),
                                   std::string("office ")}) {
    // The password is correct in each case, so the scope alone causes the refusal.
    expect_error("access_authorize", R"({"password":"4759","scope":")" + scope + R"("})", "VALIDATION_ERROR",
                 "نطاق الإذن غير معروف.");
  }
  ok("access_authorize", R"({"password":"4759","scope":"owner:)" + id64 + R"("})");
  ok("access_authorize", R"({"password":"4759","scope":"office"})");
  // Non-finance scopes are never reported as granted, yet they pass the guard.
  EXPECT_EQ(ok("access_status", R"({"scope":"office"})")["granted"], false);
  ok("audit_list");
  ok("audit_list");  // checked, not used up
  ok("access_authorize", R"({"password":"4759","scope":"prices:p1"})");
  ok("access_authorize", R"({"password":"4759","scope":"delete:p1"})");
  EXPECT_EQ(ok("access_status", R"({"scope":"not a scope"})")["granted"], false);  // not validated
  // Asks the guard directly, because access_status does not report these scopes. Another id under
  // the same prefix, such as delete:p2, stays closed.
  h.service().with_backend([&](Backend& b) {
    EXPECT_TRUE(require_session_access(b, "owner:" + id64, true).ok());
    EXPECT_TRUE(require_session_access(b, std::string_view("prices:p1"), true).ok());
    EXPECT_TRUE(require_session_access(b, std::string_view("delete:p1"), true).ok());
    EXPECT_FALSE(require_session_access(b, std::string_view("delete:p2"), true).ok());
    Status other = require_session_access(b, std::string_view("owner:p2"), true);
    // Inside the lambda this leaves only the lambda; the test itself goes on.
    ASSERT_FALSE(other.ok());
    EXPECT_EQ(other.error().code, "FORBIDDEN");
  });

  ok("access_authorize", R"({"password":"4759","scope":"finance"})");
  ok("session_lock");
  // The five grants in between did not move the epoch; only the lock and the login did.
  EXPECT_EQ(ok("session_login", kCode)["epoch"], 3);
  expect_error("audit_list", "{}", "FORBIDDEN", kForbidden);
  EXPECT_EQ(ok("access_status", R"({"scope":"finance"})")["granted"], false);
  // The list is really empty after the new login, not just unreachable under the new epoch.
  h.service().with_backend([](Backend& b) { EXPECT_TRUE(b.session.open_scopes.empty()); });
}

TEST_F(SessionOperationsTest, PasswordChangeStoresTheNewCodeAndLocks) {
  create_office_code();
  // Three letters in six bytes: the lower limit counts characters.
  expect_error("password_change", R"({"current":"4759","next":"ابج"})", "VALIDATION_ERROR",
               "الرمز الجديد من 4 إلى 15 محرفاً.");
  // The upper limit counts characters as well, so 30 bytes are accepted.
  const std::string fifteen = "ابتثجحخدذرزسشصض";  // 15 letters, 30 bytes
  EXPECT_EQ(ok("password_change", R"({"current":"4759","next":")" + fifteen + R"("})"), ReplyValue::object());
  // A successful change closes the session, so the new code has to be entered once before work
  // goes on.
  EXPECT_FALSE(unlocked());
  expect_error("autolock_get", "{}", "SESSION_LOCKED", kLocked);
  expect_error("session_login", kCode, "PASSWORD_INVALID", "الرمز غير صحيح. أعد المحاولة.");
  ok("session_login", R"({"password":")" + fifteen + R"("})");
  // Only the first code is audited with "first"; a change leaves an empty detail.
  EXPECT_EQ(last_audit_detail("office.password"), "{}");
  // The same code again is a change like any other.
  ok("password_change", R"({"current":")" + fifteen + R"(","next":")" + fifteen + R"("})");
  EXPECT_FALSE(unlocked());
  // One row for the creation and one for each of the two changes.
  EXPECT_EQ(audit_rows("office.password"), 3);
}

TEST_F(SessionOperationsTest, SecurityWritesAndTheirAuditRowsStandOrFallTogether) {
  create_office_code();
  ok("pin_set", R"({"password":"4759","pin":"2580"})");
  // Kept to compare afterwards: a new hash of the same secret would have a different salt, so
  // equal text proves that the row was not rewritten.
  const std::string code_before = meta("office.password");
  const std::string pin_before = meta("security.pin");
  refuse_audit_rows();

  // With audit inserts refused, each operation must fail and its meta rows must keep their former
  // content.
  EXPECT_EQ(fail("password_change", R"({"current":"4759","next":"98765"})").code, "STORAGE_ERROR");
  EXPECT_EQ(meta("office.password"), code_before);
  // Had the lock come before the commit, the caller would be signed out although the old code
  // still holds.
  EXPECT_TRUE(unlocked());  // a reported failure leaves the session as it was
  EXPECT_EQ(fail("autolock_set", R"({"minutes":10})").code, "STORAGE_ERROR");
  EXPECT_EQ(meta_rows("security.autolock_minutes"), 0);
  EXPECT_EQ(fail("pin_clear").code, "STORAGE_ERROR");
  EXPECT_EQ(meta("security.pin"), pin_before);
  EXPECT_EQ(fail("pin_set", R"({"password":"4759","pin":"3691"})").code, "STORAGE_ERROR");
  EXPECT_EQ(meta("security.pin"), pin_before);

  // The fifth wrong PIN cannot remove the PIN without its audit row.
  ok("session_lock");
  // Puts the count at four, so the next wrong PIN is the fifth, which removes the PIN and needs an
  // audit row.
  h.execute("INSERT INTO meta(key, value) VALUES ('security.pin_failures', '4')");
  EXPECT_EQ(fail("session_login_pin", R"({"pin":"3691"})").code, "STORAGE_ERROR");
  EXPECT_EQ(meta("security.pin"), pin_before);
  // The count is rolled back too, so the fifth try is not used up.
  EXPECT_EQ(meta("security.pin_failures"), "4");
  accept_audit_rows();
  // The untouched PIN still opens the session once audit rows are accepted again.
  EXPECT_EQ(ok("session_login_pin", R"({"pin":"2580"})")["defaultCode"], false);
}

TEST_F(SessionOperationsTest, FirstCodeIsNotStoredWithoutItsAuditRow) {
  refuse_audit_rows();
  EXPECT_EQ(fail("office_code_create", R"({"code":"4759"})").code, "STORAGE_ERROR");
  EXPECT_EQ(meta_rows("office.password"), 0);
  // session.used belongs to the same unit: without a stored code the device must not look as if it
  // had been used.
  EXPECT_EQ(meta_rows("session.used"), 0);
  EXPECT_FALSE(unlocked());
  accept_audit_rows();
  // The same call now works, so the failed attempt left nothing in its way.
  ok("office_code_create", R"({"code":"4759"})");
}

TEST_F(SessionOperationsTest, QuickPinOpensTheSessionInAnyDigitsAndIsRemovedAfterFiveWrongTries) {
  create_office_code();
  // Set in Arabic digits, then entered in ASCII, Persian and Arabic digits. All must become the
  // same digits before hashing or comparing.
  EXPECT_EQ(ok("pin_set", R"({"password":"4759","pin":"٢٥٨٠"})"), ReplyValue::parse(R"({"set":true})"));
  EXPECT_EQ(last_audit_detail("office.pin"), R"({"set":true})");
  // No meta value may hold the PIN as plain digits.
  EXPECT_EQ(h.query_int("SELECT COUNT(*) FROM meta WHERE value LIKE '%2580%'"), 0);
  // In the last entry the doubled backslash reaches JSON as the escape \t, so the PIN arrives with
  // a space before it and a tab after it, and both are ignored.
  for (std::string_view pin : {"2580", "۲۵۸۰", "٢٥٨٠", " 2580\\t"}) {
    ok("session_lock");
    ReplyValue opened = ok("session_login_pin", R"({"pin":")" + std::string(pin) + R"("})");
    EXPECT_EQ(opened["defaultCode"], false);
    EXPECT_TRUE(unlocked()) << pin;
  }
  ok("session_lock");
  // The number left in words, in the grammatical form for 4, 3, 2 and 1 tries.
  const char* tries[] = {"تبقّت 4 محاولات", "تبقّت 3 محاولات", "تبقّت محاولتان", "تبقّت محاولة واحدة"};
  for (const char* left : tries) {
    expect_error("session_login_pin", R"({"pin":"3691"})", "PIN_INVALID",
                 "الرمز السريع غير صحيح. " + std::string(left) + ".");
  }
  // A PIN against the rule is refused and not counted.
  expect_error("session_login_pin", R"({"pin":"12"})", "VALIDATION_ERROR", "الرمز السريع من 4 إلى 6 أرقام.");
  // The fifth counted try. The PIN "12" just before it did not count, or that call would already
  // have disabled the PIN.
  expect_error("session_login_pin", R"({"pin":"3691"})", "PIN_DISABLED",
               "أُدخل الرمز السريع خطأً 5 مرات فأُوقف. ادخل بكلمة المرور، ثم فعّله من جديد من الإعدادات.");
  EXPECT_EQ(last_audit_detail("office.pin"), R"({"set":false,"wrong":5})");
  EXPECT_EQ(ok("pin_status"), ReplyValue::parse(R"({"set":false})"));
  // Both the PIN and its counter are gone, so a PIN set later starts from zero.
  EXPECT_EQ(meta_rows("security.pin") + meta_rows("security.pin_failures"), 0);
  // Even the right PIN is now answered as not set.
  expect_error("session_login_pin", R"({"pin":"2580"})", "PIN_NOT_SET",
               "الرمز السريع غير مفعّل على هذا الجهاز. ادخل بكلمة المرور.");
  EXPECT_FALSE(unlocked());
  // The office-code limiter was never touched.
  h.service().with_backend([](Backend& b) { EXPECT_EQ(b.session.wrong_code_count, 0u); });
}

TEST_F(SessionOperationsTest, CorrectPinResetsTheWrongCount) {
  create_office_code();
  ok("pin_set", R"({"password":"4759","pin":"2580"})");
  ok("session_lock");
  for (int i = 0; i < 3; ++i) (void)fail("session_login_pin", R"({"pin":"3691"})");
  ok("session_login_pin", R"({"pin":"2580"})");
  // Success removes the counter row instead of storing 0.
  EXPECT_EQ(meta_rows("security.pin_failures"), 0);
  // Without the reset this would be the fourth wrong try, with one left, not four.
  expect_error("session_login_pin", R"({"pin":"3691"})", "PIN_INVALID", "الرمز السريع غير صحيح. تبقّت 4 محاولات.");
}

TEST_F(SessionOperationsTest, QuickPinIsBoundToTheOfficeCodeItWasSetUnder) {
  create_office_code();
  ok("pin_set", R"({"password":"4759","pin":"2580"})");
  ok("password_change", R"({"current":"4759","next":"86420"})");
  // After the code changes, the PIN reads as not set although its row is still there. The status
  // must therefore depend on the current office code, not on the row's existence alone.
  EXPECT_EQ(ok("pin_status")["set"], false);
  EXPECT_EQ(meta_rows("security.pin"), 1);
  expect_error("session_login_pin", R"({"pin":"2580"})", "PIN_NOT_SET",
               "الرمز السريع غير مفعّل على هذا الجهاز. ادخل بكلمة المرور.");
  ok("session_login", R"({"password":"86420"})");
  ok("pin_set", R"({"password":"86420","pin":"2580"})");
  EXPECT_EQ(ok("pin_status")["set"], true);
  EXPECT_EQ(ok("pin_clear"), ReplyValue::parse(R"({"set":false})"));
  EXPECT_EQ(ok("pin_clear"), ReplyValue::parse(R"({"set":false})"));  // none stored: still audited
  // Two settings and two removals. The code change adds no office.pin row, although it ends the
  // PIN's use.
  EXPECT_EQ(audit_rows("office.pin"), 4);
  EXPECT_EQ(ok("pin_status")["set"], false);
}

TEST_F(SessionOperationsTest, AutolockPeriod) {
  create_office_code();
  EXPECT_EQ(ok("autolock_get"), ReplyValue::parse(R"({"minutes":0})"));
  EXPECT_EQ(ok("autolock_set", R"({"minutes":10})"), ReplyValue::parse(R"({"minutes":10})"));
  EXPECT_EQ(meta("security.autolock_minutes"), "10");
  EXPECT_EQ(ok("autolock_get")["minutes"], 10);
  EXPECT_EQ(last_audit_detail("office.autolock"), R"({"minutes":10})");
  ok("autolock_set", R"({"minutes":0})");
  // Turning the auto-lock off deletes the row, so "off" and "not yet chosen" are the same stored
  // state.
  EXPECT_EQ(meta_rows("security.autolock_minutes"), 0);
  EXPECT_EQ(audit_rows("office.autolock"), 2);
  // 4294967295 is the largest 32-bit value: it can be read as a number and is then refused for not
  // being in the list. One more fails earlier, with another message, in the last loop.
  for (std::string_view minutes : {"7", "4294967295"}) {
    expect_error("autolock_set", R"({"minutes":)" + std::string(minutes) + "}", "VALIDATION_ERROR",
                 "اختر مدة القفل التلقائي من القائمة: 5 أو 10 أو 15 أو 30 دقيقة، أو إيقافه.");
  }
  // A stored number with a leading plus sign must still be read as 15.
  h.execute("INSERT INTO meta VALUES ('security.autolock_minutes', '+15')");
  EXPECT_EQ(ok("autolock_get")["minutes"], 15);
  ok("session_lock");
  // The member is read before the session is checked.
  for (std::string_view payload : {R"({"minutes":5.5})", R"({"minutes":-5})", R"({"minutes":"5"})", "{}",
                                   R"({"minutes":null})", R"({"minutes":4294967296})"}) {
    // The session is locked here, yet the answer is about the payload, which fixes the order of
    // the two checks.
    expect_error("autolock_set", payload, "VALIDATION_ERROR", "بيانات الطلب غير صالحة: غير محدد");
  }
}

TEST_F(SessionOperationsTest, PayloadMembersOfTheWrongTypeAreRefusedAndNothingIsStored) {
  // No code exists and no session is open, so each answer also shows that the payload is read
  // before either is considered. The label names the member that failed; for the two PIN
  // operations it is the general one.
  const struct {
    std::string_view op, payload, label;
  } cases[] = {
      {"office_code_create", "{}", "الرمز"},
      {"office_code_create", R"({"code":4759})", "الرمز"},
      {"session_login", R"({"password":null})", "الرمز"},
      {"password_change", R"({"current":"4759"})", "الرمز الجديد"},
      {"password_change", R"({"current":["4759"],"next":"12345"})", "الرمز الحالي"},
      {"access_authorize", R"({"password":"4759","scope":5})", "الصلاحية"},
      {"access_status", R"({"scope":{}})", "الصلاحية"},
      {"access_revoke", "{}", "الصلاحية"},
      {"pin_set", R"({"password":"4759","pin":2580})", "غير محدد"},
      {"session_login_pin", R"({"pin":2580})", "غير محدد"},
  };
  for (const auto& c : cases) {
    expect_error(c.op, c.payload, "VALIDATION_ERROR", "بيانات الطلب غير صالحة: " + std::string(c.label));
  }
  // None of the refused calls may have left an office or security row.
  EXPECT_EQ(h.query_int("SELECT COUNT(*) FROM meta WHERE key LIKE 'office.%' OR key LIKE 'security.%'"), 0);
}

TEST_F(SessionOperationsTest, SecretValuesNeverReachTheLog) {
  // Signed in first, so that the calls for the PIN and the code change do not end at the
  // locked-session check.
  create_office_code();
  // Starts after the setup, so only the lines of the calls below are examined. They give the
  // digits both as text and as a bare number, because an error about a wrong type could easily
  // quote the value.
  testing::LogCapture capture;
  (void)h.call("session_login", R"({"password":"8642097"})");
  (void)h.call("session_login", R"({"password":8642097})");
  (void)h.call("pin_set", R"({"password":"8642097","pin":8642097})");
  (void)h.call("session_login_pin", R"({"pin":8642097})");
  (void)h.call("password_change", R"({"current":"8642097","next":8642097})");
  std::vector<std::string> lines = capture.stop();
  // Without this, a capture that caught nothing would let the loop below pass.
  EXPECT_FALSE(lines.empty());
  for (const std::string& line : lines) EXPECT_EQ(line.find("8642097"), std::string::npos) << line;
}

TEST_F(SessionOperationsTest, RulesStatusAndAcceptance) {
  // No session is open yet, so the version is checked before the session.
  for (std::string_view bad : {R"({"version":0})", R"({"version":-1})", R"({"version":2.5})",
                               R"({"version":"2"})"}) {
    expect_error("rules_status", bad, "VALIDATION_ERROR", "رقم نسخة القواعد غير صالح.");
  }
  create_office_code();
  // A new office has accepted nothing and counts as version 0, which is below 2.
  EXPECT_EQ(ok("rules_status", R"({"version":2})"),
            ReplyValue::parse(R"({"acceptedAt":null,"required":true,"version":0})"));
  EXPECT_EQ(ok("rules_status")["required"], true);  // no version: compared with 1
  // The clock stands still until advanced, so this is the very time the acceptance will record.
  const std::string at = rfc3339_millis(h.clock().wall_now());
  ReplyValue accepted = ok("rules_accept", R"({"version":2,"operationId":"op-1"})");
  EXPECT_EQ(accepted, ReplyValue({{"acceptedAt", at}, {"required", false}, {"version", 2}}));
  EXPECT_EQ(meta("rules.version"), "2");
  EXPECT_EQ(last_audit_detail("rules.accept"), R"({"at":")" + at + R"(","version":2})");

  // A newer acceptance on record: an older request writes nothing.
  h.execute("UPDATE meta SET value = '3' WHERE key = 'rules.version'");
  h.clock().advance(seconds(60));
  // The reply gives the recorded version and the old time, although the clock has moved on by a
  // minute.
  EXPECT_EQ(ok("rules_accept", R"({"version":2})"),
            ReplyValue({{"acceptedAt", at}, {"required", false}, {"version", 3}}));
  // Still one: a request below the recorded version adds no audit row.
  EXPECT_EQ(audit_rows("rules.accept"), 1);
  h.execute("UPDATE meta SET value = 'abc' WHERE key = 'rules.version'");
  // A stored version that is not a number counts as 1, so version 2 would have to be accepted
  // again.
  EXPECT_EQ(ok("rules_status", R"({"version":2})")["version"], 1);
}

TEST_F(SessionOperationsTest, AnOfficeWithOlderDataCountsAsHavingAcceptedVersionOne) {
  create_office_code();
  // A single client row is enough to make the office count as older, which raises the version from
  // 0 to 1 without any stored acceptance.
  h.execute("INSERT INTO clients (id, data, sort_key) VALUES ('c1', '{}', 1)");
  EXPECT_EQ(ok("rules_status", R"({"version":2})"),
            ReplyValue::parse(R"({"acceptedAt":null,"required":true,"version":1})"));
}

TEST_F(SessionOperationsTest, OfficeProfileFirstSaveNeedsNoGrantLaterSavesUseOneEach) {
  create_office_code();
  // Before the first save, a default name is answered and `initialized` is false.
  EXPECT_EQ(ok("office_get"), ReplyValue::parse(R"({"address":"","footer":"","initialized":false,
      "name":"مكتبك العقاري","phone":""})"));
  // Sends initialized as false and a phone of two spaces. What is stored has it true and the phone
  // empty, so the caller cannot keep the office in its first-save state.
  EXPECT_EQ(ok("office_save", R"({"operationId":"s1","office":{"name":"مكتب النور","phone":"  ",
      "address":"بغداد","footer":"شكراً","initialized":false}})"), ReplyValue::object());
  // Compares the stored text itself, so the order of the members counts here, unlike in the parsed
  // replies.
  EXPECT_EQ(meta("office.profile"),
            R"({"name":"مكتب النور","phone":"","address":"بغداد","footer":"شكراً","initialized":true})");
  EXPECT_EQ(last_audit_detail("office.save"), "{}");
  const std::string second = R"({"office":{"name":"مكتب النور","phone":"+9647701234567","address":"",
      "footer":"","initialized":true}})";
  // Signed in is not enough for the second save: it needs the office scope.
  expect_error("office_save", second, "FORBIDDEN", kForbidden);
  ok("access_authorize", R"({"password":"4759","scope":"office"})");
  ok("office_save", second);
  // The country prefix +964 is replaced by a leading 0, giving the local form of the number.
  EXPECT_EQ(ok("office_get")["phone"], "07701234567");
  expect_error("office_save", second, "FORBIDDEN", kForbidden);  // the grant was used up
  // The two refused saves added no row.
  EXPECT_EQ(audit_rows("office.save"), 2);
}

TEST_F(SessionOperationsTest, OfficeProfileRefusalsStoreNothing) {
  // 120 letters in 240 bytes: the longest name allowed, counted in characters.
  std::string name120;
  for (int i = 0; i < 120; ++i) name120 += "م";
  auto save = [](const std::string& name, const std::string& phone, const std::string& footer) {
    return R"({"office":{"name":")" + name + R"(","phone":")" + phone + R"(","address":"","footer":")" +
           footer + R"(","initialized":true}})";
  };
  // The payload is read before the session is checked.
  for (std::string_view bad : {R"({})", R"({"office":null})", R"({"office":{"name":"x","phone":"",
       "address":"","initialized":true}})", R"({"office":{"name":"x","phone":"","address":"","footer":"",
       "initialized":null}})"}) {
    expect_error("office_save", bad, "VALIDATION_ERROR", "بيانات الطلب غير صالحة: بيانات المكتب");
  }
  expect_error("office_get", "{}", "SESSION_LOCKED", kLocked);
  create_office_code();
  const std::string too_long = "أحد حقول بيانات المكتب أطول من المسموح.";
  expect_error("office_save", save(name120 + "م", "", ""), "VALIDATION_ERROR", too_long);
  expect_error("office_save", save(name120 + "م", "", std::string(501, 'f')), "VALIDATION_ERROR", too_long);
  // 41 sevens are no phone number either, but the length is checked first and decides the message.
  expect_error("office_save", save("x", std::string(41, '7'), ""), "VALIDATION_ERROR", too_long);
  expect_error("office_save", save("x", "12", ""), "VALIDATION_ERROR",
               "رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً.");
  EXPECT_EQ(meta_rows("office.profile"), 0);
  EXPECT_EQ(audit_rows("office.save"), 0);
  // Still counts as the first save, since the refused ones stored nothing, so no grant is needed.
  ok("office_save", save(name120, "07701234567", ""));
  EXPECT_EQ(ok("office_get")["name"], name120);

  // Leaves a stored profile that lacks members. Reading it must fail openly and not answer
  // defaults, and saving must not overwrite it.
  h.execute("UPDATE meta SET value = '{\"name\":\"x\"}' WHERE key = 'office.profile'");
  EXPECT_EQ(fail("office_get").code, "VALIDATION_ERROR");
  EXPECT_EQ(fail("office_save", save("x", "", "")).code, "VALIDATION_ERROR");
}

}  // namespace
}  // namespace hesto
