// The client and reminder operations through the command service, as the
// page calls them: session gate, frame, audit rows and the office's date.
#include <chrono>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "testing/backend_harness.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

using namespace std::chrono_literals;

// A valid house sale by default. The phone contains spaces so that a save shows how it is tidied,
// and criteria is inserted as it stands and must be JSON. Doubled braces are how fmt writes a
// single one.
std::string client_json(std::string_view id, bool active = true, std::string_view criteria = R"({"district":"x"})") {
  return fmt::format(
      R"({{"id":"{}","name":"علي","phone":"0770 555 8899","type":"sale","propertyType":"house","period":"monthly",)"
      R"("min":"","max":"250000","maxArea":"","criteria":{},"active":{}}})",
      id, criteria, active ? "true" : "false");
}

// Every test gets its own harness with the session already unlocked; a test of the locked state
// has to lock it itself.
class ClientOperationsTest : public ::testing::Test {
 protected:
  void SetUp() override { harness.unlock_session(); }
  Result<ReplyValue> call(std::string_view op, const std::string& payload) { return harness.call(op, payload); }
  // Folds success and failure into one text, either the reply's JSON or the error code, a space
  // and the message, so one comparison covers the code and the wording.
  std::string text(std::string_view op, const std::string& payload) {
    auto answer = call(op, payload);
    return answer.ok() ? write_reply_text(answer.value()) : answer.error().code + " " + answer.error().message;
  }
  // Baghdad is UTC+3: 21:00Z is the office's midnight.
  void set_office_time(std::string_view utc) {
    std::tm tm{};
    std::istringstream(std::string(utc)) >> std::get_time(&tm, "%Y-%m-%dT%H:%M:%S");
    // timegm takes the fields as UTC, so the result does not depend on the time zone of the
    // machine running the tests.
    harness.clock().set_wall(Clock::WallTime{std::chrono::seconds{timegm(&tm)}});
  }
  testing::BackendHarness harness;
};

TEST_F(ClientOperationsTest, SaveStoresTheTextAndMovesTheRequestToTheTop) {
  // The landmark key is dropped by the save while the blank bedroomsMin stays. Keys are ordered as
  // text, which puts "10" before "2".
  const std::string criteria = R"({"district":"المنصور","bedroomsMin":"","landmark":"x","2":"a","10":"b"})";
  EXPECT_EQ(text("client_save", R"({"operationId":"o1","client":)" + client_json("a", true, criteria) + "}"),
            R"({"client":{"active":true,"criteria":{"10":"b","2":"a","bedroomsMin":"","district":"المنصور"},)"
            R"("id":"a","max":"250000","maxArea":"","min":"","name":"علي","period":"monthly","phone":"07705558899",)"
            R"("propertyType":"house","type":"sale"}})");
  // The stored text keeps the record's own member order, beginning with id, whereas the reply
  // above has its members sorted by name.
  EXPECT_EQ(harness.query_text("SELECT data FROM clients WHERE id = 'a'"),
            R"({"id":"a","name":"علي","phone":"07705558899","type":"sale","propertyType":"house","period":"monthly",)"
            R"("min":"","max":"250000","maxArea":"","criteria":{"10":"b","2":"a","bedroomsMin":"","district":"المنصور"},)"
            R"("active":true})");
  // The saves take the keys 1 for a, 2 for b and then 3 for a again, which is what the last
  // sort_key check reads.
  ASSERT_TRUE(call("client_save", R"({"client":)" + client_json("b") + "}").ok());
  ASSERT_TRUE(call("client_save", R"({"client":)" + client_json("a") + "}").ok());  // unchanged, still moves up
  auto list = call("clients_list", "{}");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value()[0]["id"], "a");
  EXPECT_EQ(list.value()[1]["id"], "b");
  EXPECT_EQ(harness.query_int("SELECT sort_key FROM clients WHERE id = 'a'"), 3);
  // A save writes an audit row only when it removes a reminder, and there was none here.
  EXPECT_EQ(harness.query_int("SELECT count(*) FROM audit"), 0);
}

TEST_F(ClientOperationsTest, RefusalsChangeNothing) {
  ASSERT_TRUE(call("client_save", R"({"client":)" + client_json("a") + "}").ok());
  // Joins id, sort key and text, so a refused save that only moved the request would show up as
  // well.
  const std::string before = harness.query_text("SELECT group_concat(id || sort_key || data) FROM clients");
  EXPECT_EQ(text("client_save", R"({"client":{"id":"a"}})"), "VALIDATION_ERROR بيانات الطلب غير صالحة: الزبون");
  std::string bad = client_json("a");
  // Swaps the six characters of 250000 for a single 0, which gives a maximum budget that is not
  // above zero.
  bad.replace(bad.find("250000"), 6, "0");
  EXPECT_EQ(text("client_save", R"({"client":)" + bad + "}"),
            "VALIDATION_ERROR أدخل نطاق ميزانية صحيحاً؛ الحد الأعلى أكبر من صفر.");
  EXPECT_EQ(harness.query_text("SELECT group_concat(id || sort_key || data) FROM clients"), before);

  // From here the session is locked. Well-formed payloads get SESSION_LOCKED, but the malformed
  // ones still get VALIDATION_ERROR, because the payload is read before the session is checked.
  harness.service().with_backend([](Backend& b) { lock_session(b.session); });
  EXPECT_EQ(text("client_save", R"({"client":)" + client_json("c") + "}"), "SESSION_LOCKED الجلسة مقفلة. أدخل رمز المكتب.");
  EXPECT_EQ(text("client_save", R"({"client":7})"), "VALIDATION_ERROR بيانات الطلب غير صالحة: الزبون");
  EXPECT_EQ(text("clients_page", R"({"query":{"page":"1"}})"), "VALIDATION_ERROR بيانات الطلب غير صالحة: غير محدد");
  for (const char* op : {"clients_list", "reminders_list"}) {
    EXPECT_EQ(text(op, "{}"), "SESSION_LOCKED الجلسة مقفلة. أدخل رمز المكتب.") << op;
  }
  EXPECT_EQ(text("clients_page", R"({"query":{}})"), "SESSION_LOCKED الجلسة مقفلة. أدخل رمز المكتب.");
}

TEST_F(ClientOperationsTest, ClientsListFailsOnAnUnreadableText) {
  EXPECT_EQ(text("clients_list", "{}"), "[]");
  // Put straight into the table, since client_save stores only text it has written itself.
  harness.execute("INSERT INTO clients (id, data, sort_key) VALUES ('x', '{oops', 1)");
  EXPECT_EQ(text("clients_list", "{}"), "VALIDATION_ERROR بيانات الطلب غير صالحة (syntax).");
}

TEST_F(ClientOperationsTest, RemindersAcrossTheOfficesMidnight) {
  set_office_time("2025-03-10T20:59:59");  // 23:59:59 in Baghdad
  ASSERT_TRUE(call("client_save", R"({"client":)" + client_json("a") + "}").ok());
  ASSERT_TRUE(call("client_save", R"({"client":)" + client_json("b") + "}").ok());
  // One day from 2025-03-10 is the 11th, which is not due yet. The note loses its outer spaces,
  // and the tab inside becomes one space.
  EXPECT_EQ(text("reminder_set", R"({"clientId":"a","days":1,"note":"  اتصل\tبه  "})"),
            R"({"reminder":{"clientId":"a","due":false,"dueOn":"2025-03-11","name":"علي","note":"اتصل به",)"
            R"("phone":"07705558899","setAt":"2025-03-10T20:59:59.000Z"}})");
  // Uses a date in place of a number of days and lands on the same day as a, so the order of the
  // list has to come from the sort keys.
  ASSERT_TRUE(call("reminder_set", R"({"clientId":"b","date":"2025-03-11"})").ok());
  // The day before today is refused, and b keeps its reminder for the 11th, as the list below
  // shows.
  EXPECT_EQ(text("reminder_set", R"({"clientId":"b","date":"2025-03-09"})"),
            "VALIDATION_ERROR تاريخ التذكير لا يسبق اليوم. اختر اليوم أو تاريخاً بعده.");
  auto list = call("reminders_list", "{}");
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value()["today"], "2025-03-10");
  EXPECT_EQ(list.value()["reminders"][0]["clientId"], "b");  // same date: the request saved last first
  EXPECT_EQ(list.value()["reminders"][0]["due"], false);

  harness.clock().advance(1s);  // midnight in Baghdad, still 2025-03-10 in UTC
  list = call("reminders_list", "{}");
  EXPECT_EQ(list.value()["today"], "2025-03-11");
  EXPECT_EQ(list.value()["reminders"][0]["due"], true);
  EXPECT_EQ(list.value()["reminders"][1]["due"], true);
  // This date was still today one second earlier, so the refusal follows the office's day and not
  // the UTC one.
  EXPECT_EQ(text("reminder_set", R"({"clientId":"a","date":"2025-03-10"})"),
            "VALIDATION_ERROR تاريخ التذكير لا يسبق اليوم. اختر اليوم أو تاريخاً بعده.");

  // Seven days from the new today, the 11th, give the 18th. The note and setAt are still those of
  // the first setting.
  EXPECT_EQ(text("reminder_postpone", R"({"clientId":"a","days":7})"),
            R"({"reminder":{"clientId":"a","due":false,"dueOn":"2025-03-18","name":"علي","note":"اتصل به",)"
            R"("phone":"07705558899","setAt":"2025-03-10T20:59:59.000Z"}})");
  // Three rows for three successful changes: the two refused settings left none. The reminder set
  // without a note is recorded with an empty one.
  EXPECT_EQ(harness.query_text("SELECT group_concat(action || ' ' || detail, ' | ') FROM audit"),
            R"(reminder.set {"dueOn":"2025-03-11","note":"اتصل به"} | reminder.set {"dueOn":"2025-03-11","note":""} | )"
            R"(reminder.postpone {"dueOn":"2025-03-18"})");
}

TEST_F(ClientOperationsTest, EndingClearsTheReminderAndHidesIt) {
  ASSERT_TRUE(call("client_save", R"({"client":)" + client_json("a") + "}").ok());
  ASSERT_TRUE(call("client_save", R"({"client":)" + client_json("b") + "}").ok());
  // Only a gets a reminder, so closing b next must leave the audit without a "reminder.end" row,
  // and closing a must add one.
  ASSERT_TRUE(call("reminder_set", R"({"clientId":"a","days":3})").ok());
  ASSERT_TRUE(call("client_save", R"({"client":)" + client_json("b", false) + "}").ok());
  EXPECT_EQ(harness.query_int("SELECT count(*) FROM audit WHERE action = 'reminder.end'"), 0);
  ASSERT_TRUE(call("client_save", R"({"client":)" + client_json("a", false) + "}").ok());
  EXPECT_EQ(harness.query_int("SELECT count(*) FROM client_reminders"), 0);
  // The expected text is the action, the id a and the empty detail {} run together.
  EXPECT_EQ(harness.query_text("SELECT action || entity_id || detail FROM audit WHERE action = 'reminder.end'"),
            "reminder.enda{}");
  // The reminder is gone too, but the closed request is noticed first, so the answer is the
  // validation error and not "reminder gone".
  EXPECT_EQ(text("reminder_postpone", R"({"clientId":"a","days":1})"),
            "VALIDATION_ERROR الطلب منتهٍ، فلا يُضبط له تذكير. أعد فتح الطلب أولاً.");
  // A reminder of an ended request left behind by an older program is not listed.
  harness.execute("INSERT INTO client_reminders (client_id, due_on, note, set_at) VALUES ('b', '2025-01-01', '', 't')");
  EXPECT_EQ(call("reminders_list", "{}").value()["reminders"].size(), 0u);
  // Finishing works on a closed request, since the request is not loaded. The second call finds
  // nothing to delete, so the audit holds one row for the two calls.
  EXPECT_EQ(text("reminder_done", R"({"clientId":"b"})"), R"({"done":true})");
  EXPECT_EQ(text("reminder_done", R"({"clientId":"b"})"), R"({"done":false})");
  EXPECT_EQ(harness.query_int("SELECT count(*) FROM audit WHERE action = 'reminder.done'"), 1);
}

TEST_F(ClientOperationsTest, UnreadableRequestsAreSkippedAndCounted) {
  // The text is valid JSON but has no phone or active member, so it parses and then fails when its
  // fields are read.
  harness.execute(R"(INSERT INTO clients (id, data, sort_key) VALUES ('x', '{"name":"n"}', 1))");
  harness.execute("INSERT INTO client_reminders (client_id, due_on, note, set_at) VALUES ('x', '2025-01-01', '', 't')");
  // Capturing has to start before the call, because the warning is written while the list is being
  // made.
  testing::LogCapture log;
  auto list = call("reminders_list", "{}");
  const auto lines = log.stop();
  ASSERT_TRUE(list.ok());
  EXPECT_EQ(list.value()["reminders"].size(), 0u);
  EXPECT_NE(std::find(lines.begin(), lines.end(), "WARN reminders: 1 request(s) could not be read"), lines.end());
}

TEST_F(ClientOperationsTest, ReplayedSaveAnswersTheSameWithoutRunningAgain) {
  // The same operationId with the same payload is a replay, answered with the first reply.
  const std::string payload = R"({"operationId":"op","client":)" + client_json("a") + "}";
  const std::string first = text("client_save", payload);
  EXPECT_EQ(text("client_save", payload), first);
  // A second run would have raised the key to 2, so 1 shows that the save ran once.
  EXPECT_EQ(harness.query_int("SELECT sort_key FROM clients WHERE id = 'a'"), 1);
  // The same operationId with another payload is refused instead of being answered with the old
  // reply.
  EXPECT_EQ(text("client_save", R"({"operationId":"op","client":)" + client_json("b") + "}"),
            "IDEMPOTENCY_CONFLICT رقم العملية مستخدم لطلب مختلف. أعد فتح النافذة ثم أعد المحاولة.");
}

}  // namespace
}  // namespace hesto
