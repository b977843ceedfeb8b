/*
 * Drives both seeding commands through the backend harness and checks their replies as well as the
 * rows they leave in the database. The tests cover the exact content and order of the demo
 * listings, the refusals when the session is locked or the developer flag is off, and the handling
 * of scenario entries. Replies are compared as JSON text, so the key order and number format are
 * pinned too.
 */
#include "devseed/demo_data.h"

#include <gtest/gtest.h>

#include "json/json_writer.h"
#include "service/backend.h"
#include "testing/backend_harness.h"

namespace hesto {
namespace {

// Each test starts with the developer flag set and the session unlocked, the two conditions the
// seeding commands need. Tests that want a refusal take one of them away.
class DemoDataTest : public ::testing::Test {
 protected:
  void SetUp() override {
    harness_.service().with_backend([](Backend& b) { b.developer_mode = true; });
    harness_.unlock_session();
  }
  testing::BackendHarness harness_;
};

TEST_F(DemoDataTest, SixListingsOnceInListingOrder) {
  // The clock is set before seeding because the creation stamp checked below comes from it.
  harness_.clock().set_wall(std::chrono::sys_days{std::chrono::year{2025} / 5 / 6});
  auto first = harness_.call("dev_seed_demo");
  ASSERT_TRUE(first.ok()) << first.error().message;
  EXPECT_EQ(write_reply_text(first.value()), R"({"added":true})");
  EXPECT_EQ(write_reply_text(harness_.call("dev_seed_demo").value()), R"({"added":false})");

  auto rows = harness_.call("properties_list_compact").value()["rows"];
  ASSERT_EQ(rows.size(), 6u);
  // Ids must come back in ascending order although seeding inserts the sixth listing first.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(rows[i][0], "demo-property-" + std::to_string(i + 1));
  // Index 3 is demo-property-4, the only listing seeded as reserved.
  EXPECT_EQ(write_reply_text(rows[3][4]), R"(["listed","reserved"])");
  // Rent offers carry a monthly period, while the sale offer at index 0 has null in that place.
  EXPECT_EQ(write_reply_text(rows[2][5]), R"(["rent","750000.000","monthly"])");
  EXPECT_EQ(write_reply_text(rows[4][5]), R"(["rent","1200000.000","monthly"])");
  EXPECT_EQ(write_reply_text(rows[0][5]), R"(["sale","210000000.000",null])");
  // Pins the whole stored text: fields the seed leaves out are written as null, areas stay text,
  // and room counts are numbers.
  EXPECT_EQ(harness_.query_text("SELECT specifications FROM properties WHERE id = 'demo-property-1'"),
            R"({"propertyType":"house","district":"المنصور","sectionNumber":null,"plotNumber":null,)"
            R"("landmark":"بيانات للعرض والتجربة","areaSqm":"200","frontageM":"10","depthM":"20","streetWidthM":null,)"
            R"("strategicPosition":null,"constructionCondition":null,"deedType":"طابو صرف","occupancyStatus":null,)"
            R"("ownershipType":null,"furnitureStatus":null,"bedrooms":3,"bathrooms":2,"floors":1,)"
            R"("amenities":["garage","hall"],"services":["water","electricity"],"paymentMethod":null,"negotiability":null})");
  // The closing "11" is two IS NULL results joined together, one for floor_price and one for
  // plot_key.
  EXPECT_EQ(harness_.query_text("SELECT owner_name || '|' || owner_phone || '|' || commission_rate || '|' || "
                                "created_at || '|' || (floor_price IS NULL) || (plot_key IS NULL) FROM properties "
                                "WHERE id = 'demo-property-2'"),
            "مالك تجريبي 2|07000000000|2|2025-05-06T00:00:00.000Z|11");
  EXPECT_EQ(harness_.query_int("SELECT COUNT(DISTINCT created_at) FROM properties"), 1);
  // Demo saves pass audit = false, so six inserts leave the audit table empty.
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM audit"), 0);
  // The reference code of a demo id is its number.
  EXPECT_EQ(write_reply_text(harness_.call("properties_search", R"({"search":"hesto-0003"})").value()),
            R"(["demo-property-3"])");
}

TEST_F(DemoDataTest, GatedByDeveloperFlagAndSession) {
  // The flag is still on here, so the refusal can only come from the session check.
  harness_.service().with_backend([](Backend& b) { lock_session(b.session); });
  EXPECT_EQ(harness_.call("dev_seed_demo").error().code, "SESSION_LOCKED");
  EXPECT_EQ(harness_.call("dev_seed_scenarios").error().code, "SESSION_LOCKED");
  harness_.service().with_backend([](Backend& b) { b.developer_mode = false; });
  // Unlocking again rules out the lock as the cause of the errors that follow.
  harness_.unlock_session();
  // The whole error is compared with that of a name that does not exist, so a disabled command
  // cannot be told apart from an unknown one.
  const auto unknown = harness_.call("no_such_command").error();
  EXPECT_EQ(harness_.call("dev_seed_demo").error(), unknown);
  EXPECT_EQ(harness_.call("dev_seed_scenarios").error(), unknown);
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM properties"), 0);
}

TEST_F(DemoDataTest, ScenariosGoThroughTheSaveRules) {
  // The values are chosen to be changed on the way in: the price in Arabic-Indic digits is stored
  // as 1000.000, the +964 phone as 07705556789, and the reserved status as available.
  const std::string property =
      R"({"specifications":{"propertyType":"land","district":"د","areaSqm":"300","sectionNumber":"4","plotNumber":"9"},)"
      R"("offer":{"transactionType":"sale","askingPrice":"١٠٠٠"},"ownerPhone":"+9647705556789","marketStatus":"reserved"})";
  // The first two properties have a missing and an empty id and are skipped before their input is
  // read; only s1 is stored. Its photo is left out without failing the call.
  auto seeded = harness_.call(
      "dev_seed_scenarios",
      R"({"properties":[{"input":{}},{"id":""},{"id":"s1","input":)" + property +
          R"(,"media":[{"name":"a","data":"AA=="}]}],"clients":[{"id":"c1","name":"n","phone":"p","type":"sale",)"
          R"("propertyType":"house","period":"monthly","min":"","max":"","maxArea":"","criteria":{},"active":true}]})");
  ASSERT_TRUE(seeded.ok()) << seeded.error().message;
  EXPECT_EQ(write_reply_text(seeded.value()), R"({"added":true})");
  EXPECT_EQ(harness_.query_text("SELECT json_extract(offer, '$.askingPrice') || '|' || owner_phone || '|' || state "
                                "FROM properties WHERE id = 's1'"),
            R"(1000.000|07705556789|{"kind":"listed","marketStatus":"available"})");
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM clients"), 1);
  // A repeat adds nothing; only clients never count as added.
  EXPECT_EQ(write_reply_text(harness_.call("dev_seed_scenarios", R"({"properties":[{"id":"s1","input":)" + property +
                                                                      R"(}],"clients":"x"})")
                                 .value()),
            R"({"added":false})");
  // A scenario that breaks a save rule rolls the whole call back.
  auto refused = harness_.call(
      "dev_seed_scenarios",
      R"({"clients":[{"id":"c2","name":"n","phone":"p","type":"sale","propertyType":"house","period":"monthly",)"
      R"("min":"","max":"","maxArea":"","criteria":{},"active":true}],"properties":[{"id":"s3","input":{)"
      R"("specifications":{"propertyType":"land","district":"د","areaSqm":"1"},"offer":{"transactionType":"sale",)"
      R"("askingPrice":"1"}}},{"id":"s2","input":)" + property + "}]}");
  // Properties are processed before clients whatever their order in the payload. s3 is saved
  // first, then s2 repeats the property data of s1 under a new id and is refused, so c2 is not
  // reached.
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().code, "DUPLICATE");
  // The two rows are s1 and c1 from the first call. A total of 3 would mean s3 had survived the
  // rollback.
  EXPECT_EQ(harness_.query_int("SELECT COUNT(*) FROM properties") + harness_.query_int("SELECT COUNT(*) FROM clients"), 2);
}

}  // namespace
}  // namespace hesto
