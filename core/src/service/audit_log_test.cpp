/*
 * Checks the audit log through a backend harness: rows are written directly with write_audit, then
 * read by raw SQL or through the audit_list operation. Direct writes need no session, so the tests
 * unlock one just for the listing calls. The harness clock stands still unless a test advances it,
 * which makes the expected timestamps exact.
 */
#include "service/audit_log.h"

#include <string>

#include <gtest/gtest.h>

#include "service/backend.h"
#include "testing/backend_harness.h"

namespace hesto {
namespace {

using testing::BackendHarness;

class AuditLogTest : public ::testing::Test {
 protected:
  // ASSERT_TRUE returns from this helper only, so a failed write marks the test failed but does
  // not stop its body.
  void write(std::string_view action, std::string_view entity_id, ReplyValue detail) {
    auto written = harness_.service().with_backend(
        [&](Backend& b) { return write_audit(b, action, "office", entity_id, std::move(detail)); });
    ASSERT_TRUE(written.ok());
  }

  BackendHarness harness_;
};

TEST_F(AuditLogTest, WritesOneStampedRowWithCanonicalDetail) {
  harness_.clock().advance(std::chrono::milliseconds(125));
  // The keys are given as version, at and stored as at, version, which shows the sorting. The
  // detail's own `at` is separate from the row's stamp.
  write("rules.accept", "rules", ReplyValue{{"version", 2}, {"at", "2024-05-01T09:30:00.125Z"}});
  write("office.save", "office", nullptr);
  EXPECT_EQ(harness_.query_text("SELECT at FROM audit WHERE id = 1"), "2023-11-14T22:13:20.125Z");
  EXPECT_EQ(harness_.query_text("SELECT detail FROM audit WHERE id = 1"),
            R"({"at":"2024-05-01T09:30:00.125Z","version":2})");
  EXPECT_EQ(harness_.query_text("SELECT detail FROM audit WHERE id = 2"), "{}");
}

TEST_F(AuditLogTest, ListsNewestFirstWithTheLimitClamped) {
  // Five rows more than the maximum of 1000, so that limit 5000 shows the clamp and not just the
  // end of the table.
  for (int i = 0; i < 1005; ++i) write("office.autolock", "office", ReplyValue{{"minutes", i}});
  harness_.unlock_session({"office"});
  const struct {
    const char* payload;
    std::size_t rows;
  } cases[] = {
      {"{}", 200}, {R"({"limit":null})", 200}, {R"({"limit":200})", 200}, {R"({"limit":0})", 1},
      {R"({"limit":-7})", 1}, {R"({"limit":5000})", 1000}, {R"({"limit":3})", 3}, {"[]", 200},
  };
  for (const auto& c : cases) {
    auto rows = harness_.call("audit_list", c.payload);
    ASSERT_TRUE(rows.ok()) << c.payload;
    EXPECT_EQ(rows->size(), c.rows) << c.payload;
  }
  // The rows carry the same time, so the order 1004, 1003 can only come from the ids.
  auto newest = harness_.call("audit_list", R"({"limit":2})");
  ASSERT_TRUE(newest.ok());
  EXPECT_EQ(write_reply_text(*newest),
            R"([{"action":"office.autolock","at":"2023-11-14T22:13:20.000Z","detail":{"minutes":1004},)"
            R"("entity":"office","entityId":"office"},{"action":"office.autolock","at":"2023-11-14T22:13:20.000Z",)"
            R"("detail":{"minutes":1003},"entity":"office","entityId":"office"}])");
}

TEST_F(AuditLogTest, ALimitThatIsNotAWholeNumberIsRefused) {
  harness_.unlock_session({"office"});
  // 1e3 is whole in value but written as a floating-point number, and 9223372036854775808 is one
  // more than the largest signed 64-bit integer.
  for (const char* payload : {R"({"limit":2.5})", R"({"limit":"10"})", R"({"limit":1e3})",
                              R"({"limit":9223372036854775808})", R"({"limit":true})"}) {
    auto refused = harness_.call("audit_list", payload);
    ASSERT_FALSE(refused.ok()) << payload;
    EXPECT_EQ(refused.error().code, "VALIDATION_ERROR") << payload;
    EXPECT_EQ(refused.error().message, "بيانات الطلب غير صالحة: العدد") << payload;
  }
}

TEST_F(AuditLogTest, NeedsTheSessionAndTheOfficeGrantBeforeReadingTheLimit) {
  // The limit is bad in both refused calls, so getting SESSION_LOCKED and then FORBIDDEN instead
  // of VALIDATION_ERROR shows that the guards run first.
  auto locked = harness_.call("audit_list", R"({"limit":"bad"})");
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().code, "SESSION_LOCKED");
  harness_.unlock_session();
  auto forbidden = harness_.call("audit_list", R"({"limit":"bad"})");
  ASSERT_FALSE(forbidden.ok());
  EXPECT_EQ(forbidden.error().code, "FORBIDDEN");
  harness_.unlock_session({"office"});
  EXPECT_TRUE(harness_.call("audit_list").ok());
  // The grant is not used up.
  EXPECT_TRUE(harness_.call("audit_list").ok());
}

TEST_F(AuditLogTest, ADetailThatIsNotJsonIsListedAsNull) {
  write("office.save", "office", ReplyValue::object());
  // Inserted by raw SQL because write_audit stores nothing but JSON text. Having the higher id,
  // this row comes first in the list.
  harness_.execute(
      "INSERT INTO audit (at, action, entity, entity_id, detail) "
      "VALUES ('2024-01-01T00:00:00.000Z', 'office.save', 'office', 'office', 'not json')");
  harness_.unlock_session({"office"});
  auto rows = harness_.call("audit_list");
  ASSERT_TRUE(rows.ok());
  ASSERT_EQ(rows->size(), 2u);
  EXPECT_TRUE((*rows)[0]["detail"].is_null());
  EXPECT_EQ((*rows)[1]["detail"], ReplyValue::object());
}

}  // namespace
}  // namespace hesto
