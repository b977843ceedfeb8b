#include "properties/property_listings.h"

#include <filesystem>
#include <fstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "json/json_writer.h"
#include "testing/backend_harness.h"

namespace hesto {
namespace {

const std::string kSpecKeys =
    R"(["propertyType","district","sectionNumber","plotNumber","landmark","areaSqm","frontageM","depthM",)"
    R"("streetWidthM","strategicPosition","constructionCondition","deedType","occupancyStatus","ownershipType",)"
    R"("furnitureStatus","bedrooms","bathrooms","floors","amenities","services","paymentMethod","negotiability"])";

class PropertyListingsTest : public ::testing::Test {
 protected:
  void SetUp() override { harness_.unlock_session(); }

  // Inserts a row directly, so that every stored form can be set.
  void insert(std::string_view id, int sort_key, std::string_view offer, std::string_view state,
              std::string_view updated_at = "2025-01-01T00:00:00.000Z", std::string_view reason = "") {
    harness_.execute(fmt::format(
        "INSERT INTO properties (id, version, specifications, offer, state, created_at, updated_at, owner_name, "
        "owner_phone, archive_reason, sort_key) VALUES ('{}', 3, '{}', '{}', '{}', '2025-01-01T00:00:00.000Z', "
        "'{}', 'o', '', '{}', {})",
        id,
        R"({"propertyType":"land","district":"د","sectionNumber":null,"plotNumber":"5","landmark":null,"areaSqm":"300",)"
        R"("frontageM":null,"depthM":null,"streetWidthM":null,"strategicPosition":null,"constructionCondition":null,)"
        R"("deedType":null,"occupancyStatus":null,"ownershipType":null,"furnitureStatus":null,"bedrooms":2,)"
        R"("bathrooms":1.5,"floors":null,"amenities":["a"],"services":[],"paymentMethod":null,"negotiability":null})",
        offer, state, updated_at, reason, sort_key));
  }

  void add_media(std::string_view id, std::string_view property_id, std::string_view role, int position,
                 bool with_file) {
    harness_.execute(fmt::format(
        "INSERT INTO media (id, property_id, role, kind, name, mime, bytes, sha256, position, status, created_at) "
        "VALUES ('{}', '{}', '{}', 'image', 'n', 'image/png', 7, 's', {}, 'attached', 't')",
        id, property_id, role, position));
    if (with_file) {
      std::filesystem::create_directories(harness_.data_dir() / "media");
      std::ofstream(harness_.data_dir() / "media" / std::string(id)) << "x";
    }
  }

  std::string call_text(std::string_view op) {
    auto r = harness_.call(op);
    EXPECT_TRUE(r.ok());
    return r.ok() ? write_reply_text(r.value()) : "";
  }

  testing::BackendHarness harness_;
};

TEST_F(PropertyListingsTest, EmptyOffice) {
  EXPECT_EQ(call_text("properties_list"), R"({"archiveReasons":{},"media":{},"properties":[]})");
  EXPECT_EQ(call_text("properties_list_compact"),
            R"({"archiveReasons":{},"format":1,"media":{},"rows":[],"specKeys":)" + kSpecKeys + "}");
}

TEST_F(PropertyListingsTest, CompactRowsAndMedia) {
  const std::string m1 = "bbbbbbbb-0000-4000-8000-000000000001";
  const std::string m2 = "bbbbbbbb-0000-4000-8000-000000000002";
  insert("p-sale", 1, R"({"transactionType":"sale","askingPrice":"5.000","rentPaymentPeriod":null})",
         R"({"kind":"listed","marketStatus":"negotiating"})", "2025-02-02T00:00:00.000Z");
  insert("p-rent", 2, R"({"transactionType":"rent","askingPrice":"7.000","rentPaymentPeriod":"monthly"})",
         R"({"kind":"archived","archiveId":"a1"})");
  insert("p-swap", 3,
         R"({"transactionType":"swap","askingPrice":"9.000","rentPaymentPeriod":null,"swap":{"mode":"direct"},"swapWanted":"بيت"})",
         R"({"kind":"archived","archiveId":"a2","marketStatus":"reserved"})", "2025-01-01T00:00:00.000Z", "سبب");
  insert("p-closed", 4, R"({"transactionType":"mortgage","askingPrice":"1.000","rentPaymentPeriod":null,"mortgageYears":4})",
         R"({"kind":"closed","currentDealId":"d9","transactionType":"mortgage"})");
  add_media(m2, "p-sale", "public", 1, /*with_file=*/false);
  add_media(m1, "p-sale", "public", 0, /*with_file=*/true);
  add_media("bbbbbbbb-0000-4000-8000-000000000003", "p-rent", "document", 0, true);
  add_media("not-an-id", "p-swap", "public", 0, true);

  auto compact = harness_.call("properties_list_compact");
  ASSERT_TRUE(compact.ok());
  const ReplyValue& rows = compact.value()["rows"];
  const std::string specs = R"(["land","د",null,"5",null,"300",null,null,null,null,null,null,null,null,null,2,1.5,null,["a"],[],null,null])";
  EXPECT_EQ(write_reply_text(rows[0]),
            R"(["p-closed",3,"2025-01-01T00:00:00.000Z",null,["closed","d9","mortgage"],["mortgage","1.000",null,{"mortgageYears":4}],)" + specs + "]");
  EXPECT_EQ(write_reply_text(rows[1]),
            R"(["p-swap",3,"2025-01-01T00:00:00.000Z",null,["archived","a2","reserved"],["swap","9.000",null,{"swap":{"mode":"direct"},"swapWanted":"بيت"}],)" + specs + "]");
  EXPECT_EQ(write_reply_text(rows[2][4]), R"(["archived","a1"])");
  EXPECT_EQ(write_reply_text(rows[2][5]), R"(["rent","7.000","monthly"])");
  EXPECT_EQ(write_reply_text(rows[3][3]), R"("2025-02-02T00:00:00.000Z")");
  EXPECT_EQ(write_reply_text(rows[3][4]), R"(["listed","negotiating"])");
  EXPECT_EQ(write_reply_text(rows[3][5]), R"(["sale","5.000",null])");
  EXPECT_EQ(write_reply_text(compact.value()["archiveReasons"]), R"({"p-rent":"","p-swap":"سبب"})");
  EXPECT_EQ(write_reply_text(compact.value()["media"]),
            fmt::format(R"({{"p-sale":[["{}","n","image","image/png",7,"ready"],["{}","n","image","image/png",7,"missing"]],)"
                        R"("p-swap":[["not-an-id","n","image","image/png",7,"missing"]]}})",
                        m1, m2));

  auto full = harness_.call("properties_list");
  ASSERT_TRUE(full.ok());
  EXPECT_EQ(full.value()["properties"].size(), 4u);
  EXPECT_EQ(write_reply_text(full.value()["properties"][3]["state"]), R"({"kind":"listed","marketStatus":"negotiating"})");
  EXPECT_EQ(full.value()["properties"][3]["video"], nullptr);
  EXPECT_EQ(write_reply_text(full.value()["media"]["p-sale"][0]),
            fmt::format(R"({{"availability":"ready","bytes":7,"id":"{}","kind":"image","mime":"image/png","name":"n"}})", m1));
  EXPECT_EQ(full.value()["archiveReasons"], compact.value()["archiveReasons"]);
}

TEST_F(PropertyListingsTest, MissingMediaFolderLooksUpEachItem) {
  insert("p", 1, R"({"transactionType":"sale","askingPrice":"5.000","rentPaymentPeriod":null})",
         R"({"kind":"listed","marketStatus":"available"})");
  add_media("cccccccc-0000-4000-8000-000000000001", "p", "public", 0, false);
  EXPECT_EQ(harness_.call("properties_list").value()["media"]["p"][0]["availability"], "missing");
}

TEST_F(PropertyListingsTest, DamagedStoredJsonFailsTheListing) {
  insert("p", 1, R"({"transactionType":"sale"})", R"({"kind":"listed","marketStatus":"available"})");
  auto r = harness_.call("properties_list_compact");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "VALIDATION_ERROR");
  harness_.service().with_backend([](Backend& b) { lock_session(b.session); });
  EXPECT_EQ(harness_.call("properties_list").error().code, "SESSION_LOCKED");
}

}  // namespace
}  // namespace hesto
