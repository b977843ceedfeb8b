// A command service over a fresh office database with helpers to list
// properties and close deals on them, for the deals room's operation tests.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/json_writer.h"
#include "service/backend.h"
#include "deals/deal_record.h"
#include "testing/backend_harness.h"

namespace hesto::testing {

// Changes go through service commands, as a client would make them, while the checks read the
// tables directly with SQL. googletest builds a new fixture object for each test, so each one has
// its own harness.
class DealFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // The clock must be set before grant_finance, which counts the grant's end from the clock's
    // current time.
    set_now(2025, 3, 1, 9);
    harness_.unlock_session();
    grant_finance();
  }

  // Wall time of the fake clock at the given UTC hour (the office's date is
  // the same day for hours before 21).
  void set_now(int y, unsigned m, unsigned d, int hour = 9) {
    using namespace std::chrono;
    // sys_days counts from UTC midnight, so set_now(2025, 3, 1, 9) means 2025-03-01 09:00 UTC.
    harness_.clock().set_wall(sys_days{year{y} / month{m} / day{d}} + hours{hour});
  }

  // The grant ends 400 days after the fake clock's time at this call. A test that moves the clock
  // further than that has to call this again.
  void grant_finance() {
    harness_.service().with_backend([](Backend& backend) {
      backend.session.finance_grant_until = backend.clock->wall_now() + std::chrono::hours{24 * 400};
    });
  }
  void drop_finance() {
    harness_.service().with_backend([](Backend& backend) { backend.session.finance_grant_until.reset(); });
  }

  // Lists a property and answers its id. `offer` is the offer object;
  // `extra` members are spliced into the input.
  std::string add_property(std::string_view offer = R"({"transactionType":"sale","askingPrice":"150000000"})",
                           std::string_view extra = "", std::string_view district = "المنصور") {
    // The offer goes in as raw JSON and `extra` directly after it, so `extra` must begin with a
    // comma when it is not empty. Doubled braces are fmt's way of writing a literal one.
    auto saved = harness_.call(
        "property_save",
        fmt::format(
            R"({{"input":{{"specifications":{{"propertyType":"house","district":"{}","areaSqm":"200"}},"offer":{}{}}}}})",
            district, offer, extra));
    // EXPECT is used because ASSERT cannot stand in a function that returns a value. On failure
    // the test goes on with an empty id. The conditional reads the error only when there is one.
    EXPECT_TRUE(saved.ok()) << (saved.ok() ? "" : saved.error().code + " " + saved.error().message);
    return saved.ok() ? saved.value()["id"].get<std::string>() : "";
  }

  // Read afresh from the table, so that it can serve as the expectedVersion of the next command.
  std::int64_t property_version(std::string_view id) {
    return harness_.query_int(fmt::format("SELECT version FROM properties WHERE id = '{}'", id));
  }
  std::string property_state(std::string_view id) {
    return harness_.query_text(fmt::format("SELECT state FROM properties WHERE id = '{}'", id));
  }

  // deal_close_public with the given input members.
  Result<ReplyValue> close(std::string_view input_members) {
    // Takes the bare members without the surrounding braces, which the format adds.
    return harness_.call("deal_close_public", fmt::format(R"({{"input":{{{}}}}})", input_members));
  }

  // Closes a deal of `type` on a fresh property listed for that type and
  // answers the deal id.
  std::string close_deal(std::string_view type = "sale", std::string_view amount = "150000000",
                         std::string_view extra = "", std::string_view period = "monthly") {
    // The terms that depend on the type go into the listing here, and the closing input below
    // repeats them: a swap sends the direct mode in both places. The period is sent on closing for
    // the other types too.
    std::string offer_extra;
    if (type == "swap") offer_extra = R"(,"swap":{"mode":"direct"})";
    if (type == "rent") offer_extra = fmt::format(R"(,"rentPaymentPeriod":"{}")", period);
    const std::string offer =
        fmt::format(R"({{"transactionType":"{}","askingPrice":"{}"{}}})", type, amount, offer_extra);
    const std::string property = add_property(offer);
    auto closed = close(fmt::format(
        R"("propertyId":"{}","expectedVersion":{},"type":"{}","amount":"{}","period":"{}","buyer":"علي","phone":"07701234567"{}{})",
        property, property_version(property), type, amount, period,
        type == "swap" ? R"(,"swap":{"mode":"direct"})" : "", extra));
    EXPECT_TRUE(closed.ok()) << (closed.ok() ? "" : closed.error().code + " " + closed.error().message);
    return closed.ok() ? closed.value()["id"].get<std::string>() : "";
  }

  // Parses the stored text anew on each call, so a Deal taken before a command does not show that
  // command's changes. A text that fails to parse marks the test failed and gives a default Deal.
  Deal deal(std::string_view id) {
    auto parsed = parse_deal_json(deal_text(id));
    EXPECT_TRUE(parsed.ok()) << id;
    return parsed.ok() ? parsed.value() : Deal{};
  }
  std::string deal_text(std::string_view id) {
    return harness_.query_text(fmt::format("SELECT data FROM deals WHERE id = '{}'", id));
  }

  std::int64_t count(std::string_view sql) { return harness_.query_int(sql); }
  std::int64_t audit_count(std::string_view action) {
    return count(fmt::format("SELECT COUNT(*) FROM audit WHERE action = '{}'", action));
  }
  std::string last_audit_detail(std::string_view action) {
    // The highest rowid stands for the newest entry of that action.
    return harness_.query_text(
        fmt::format("SELECT detail FROM audit WHERE action = '{}' ORDER BY rowid DESC LIMIT 1", action));
  }

  // commission_update with the given input members (the six required ones
  // are filled with a sale's defaults unless given).
  Result<ReplyValue> commission(std::string_view id, std::string_view members) {
    return harness_.call("commission_update", fmt::format(R"({{"id":"{}","input":{{{}}}}})", id, members));
  }
  // Sets a plain amount commission on a deal.
  void set_fee(std::string_view id, std::string_view amount, std::string_view start = "2025-03-01") {
    // Uses one month and an empty base, so the value is the plain fee amount.
    auto done = commission(
        id, fmt::format(R"("mode":"amount","value":"{}","base":"","months":1,"start":"{}","reason":"ضبط")", amount,
                        start));
    // ASSERT leaves only this helper. The calling test runs on after a failure unless it checks
    // for one itself.
    ASSERT_TRUE(done.ok()) << done.error().code << " " << done.error().message;
  }
  // `extra` is spliced in after the amount and needs its own leading comma, as it does in refund.
  Result<ReplyValue> receipt(std::string_view id, std::string_view amount, std::string_view extra = "") {
    return harness_.call("receipt_create", fmt::format(R"({{"id":"{}","amount":"{}"{}}})", id, amount, extra));
  }
  Result<ReplyValue> refund(std::string_view id, std::string_view amount, std::string_view reason = "ارجاع",
                            std::string_view extra = "") {
    return harness_.call("refund_create",
                         fmt::format(R"({{"id":"{}","amount":"{}","reason":"{}"{}}})", id, amount, reason, extra));
  }
  // Sends the version the deal has at this moment, so the command sees an up-to-date one. A test
  // of an outdated version has to call receipt_correct directly.
  Result<ReplyValue> correct(std::string_view id, std::string_view receipt_id, std::string_view amount,
                             std::string_view reason = "خطأ") {
    return harness_.call("receipt_correct",
                         fmt::format(R"({{"id":"{}","receiptId":"{}","amount":"{}","reason":"{}","expectedVersion":{}}})",
                                     id, receipt_id, amount, reason, deal(id).version));
  }
  Result<ReplyValue> relist(std::string_view id, std::string_view date, std::string_view options,
                            std::string_view reason = "انتهى") {
    // `options` is inserted without quotes, so it must be a complete JSON value, while reason and
    // date are plain texts.
    return harness_.call("deal_relist", fmt::format(R"({{"id":"{}","reason":"{}","date":"{}","options":{}}})", id,
                                                    reason, date, options));
  }

  static void expect_error(const Result<ReplyValue>& r, std::string_view code, std::string_view message) {
    // Stops here on an unexpected success, since the lines below read the error. The reply text is
    // built only when the check fails, and only then does the result hold a value.
    ASSERT_FALSE(r.ok()) << write_reply_text(r.value());
    EXPECT_EQ(r.error().code, code);
    EXPECT_EQ(r.error().message, message);
  }

  BackendHarness harness_;
};

}  // namespace hesto::testing
