// read_property_row against real rows of the store's schema and against rows
// of a loose table that can hold values of any storage kind.
#include <string>

#include <gtest/gtest.h>
#include <sqlite3.h>

#include "store/property_record.h"
#include "store/sqlite_connection.h"
#include "testing/store_scratch.h"

namespace hesto {
namespace {

// These three texts decode without error, as the stored row below shows, so a loose-table case
// that binds them fails because of the values it changed itself.
constexpr const char* kSpec = R"({"propertyType":"shop","district":"d","areaSqm":"40"})";
constexpr const char* kOffer = R"({"transactionType":"sale","askingPrice":"1.000"})";
constexpr const char* kState = R"({"kind":"listed","marketStatus":"available"})";

class PropertyRowTest : public testing::MemoryStoreTest {
 protected:
  // Reads the row that the first step lands on, which is why both tests keep exactly one row in
  // the table they name.
  Result<PropertyRecord> read_first(const std::string& table) {
    auto statement =
        c().prepare("SELECT " + std::string(kPropertyRowColumns) + " FROM " + table);
    // EXPECT rather than ASSERT, because a GoogleTest ASSERT returns void and cannot stand in a
    // function that returns a Result.
    EXPECT_TRUE(statement.ok());
    auto row = statement->step();
    EXPECT_TRUE(row.ok() && row.value());
    return read_property_row(statement.value());
  }
};

TEST_F(PropertyRowTest, ReadsAStoredRow) {
  // owner_name and commission_rate are left out of the INSERT, so the empty text and the missing
  // rate expected below cover columns that the writer did not set.
  exec(std::string("INSERT INTO properties (id, version, specifications, offer, state, created_at, "
                   "updated_at, owner_phone, floor_price, sort_key) VALUES ('p-1', 3, '") +
       kSpec + "', '" + kOffer + "', '" + kState +
       "', '2025-01-01T00:00:00.000Z', '2025-01-02T00:00:00.000Z', '', NULL, 1)");
  auto record = read_first("properties");
  ASSERT_TRUE(record.ok()) << record.error().message;
  EXPECT_EQ(record->id, "p-1");
  EXPECT_EQ(record->version, 3);
  EXPECT_EQ(record->specifications.property_type, PropertyType::Shop);
  EXPECT_EQ(record->owner_name, "");
  EXPECT_EQ(record->owner_phone, "");
  EXPECT_FALSE(record->floor_price.has_value());
  EXPECT_FALSE(record->commission_rate.has_value());
  EXPECT_TRUE(record->images.empty());
  EXPECT_FALSE(record->video.has_value());
  // If the first images key held anything but an empty array, the second search would stop at that
  // key and the first would not, so the positions would differ.
  EXPECT_EQ(write_reply_text(property_to_value(record.value())).find("\"images\":[]"),
            write_reply_text(property_to_value(record.value())).find("\"images\""));
}

TEST_F(PropertyRowTest, FailuresByColumnKind) {
  // Columns declared without a type have no affinity in SQLite, so '1' stays text and 1.5 stays
  // real. An INTEGER column would turn '1' into a number and the text version case would test
  // nothing.
  exec("CREATE TABLE loose (id, version, specifications, offer, state, created_at, updated_at, "
       "owner_name, owner_phone, floor_price, commission_rate, archive_reason)");
  struct Case {
    const char* name;
    std::string values;  // the twelve SQL values
    const char* code;
    const char* message;  // empty: not checked
  } cases[] = {
      {"NULL id", "NULL, 1, :s, :o, :t, 'c', 'u', '', '', NULL, NULL, ''", "STORAGE_ERROR", ""},
      {"text version", "'p', '1', :s, :o, :t, 'c', 'u', '', '', NULL, NULL, ''", "STORAGE_ERROR", ""},
      {"real version", "'p', 1.5, :s, :o, :t, 'c', 'u', '', '', NULL, NULL, ''", "STORAGE_ERROR", ""},
      {"number owner", "'p', 1, :s, :o, :t, 'c', 'u', 5, '', NULL, NULL, ''", "STORAGE_ERROR", ""},
      {"blob floor price", "'p', 1, :s, :o, :t, 'c', 'u', '', '', x'00', NULL, ''", "STORAGE_ERROR", ""},
      {"invalid UTF-8 text", "'p', 1, :s, :o, :t, CAST(x'FF' AS TEXT), 'u', '', '', NULL, NULL, ''",
       "STORAGE_ERROR", ""},
      {"bad specifications", "'p', 1, '{\"district\":\"d\"}', :o, :t, 'c', 'u', '', '', NULL, NULL, ''",
       "VALIDATION_ERROR", "بيانات الطلب غير صالحة (data)."},
      {"offer not JSON", "'p', 1, :s, 'nope', :t, 'c', 'u', '', '', NULL, NULL, ''",
       "VALIDATION_ERROR", "بيانات الطلب غير صالحة (syntax)."},
      {"state cut short", "'p', 1, :s, :o, '{\"kind\":', 'c', 'u', '', '', NULL, NULL, ''",
       "VALIDATION_ERROR", "بيانات الطلب غير صالحة (eof)."},
      // The first failing column ends the read: bad JSON before a bad kind.
      {"order of columns", "'p', 1, :s, 'x', :t, 'c', 'u', 5, '', NULL, NULL, ''",
       "VALIDATION_ERROR", ""},
  };
  for (const auto& c : cases) {
    // Leaves the row of this case as the sole one, so read_first cannot pick up an earlier case.
    exec("DELETE FROM loose");
    auto insert = this->c().prepare("INSERT INTO loose VALUES (" + std::string(c.values) + ")");
    ASSERT_TRUE(insert.ok()) << c.name;
    for (const char* name : {":s", ":o", ":t"}) {
      int index = sqlite3_bind_parameter_index(insert->raw(), name);
      // SQLite answers 0 for a name that the statement does not contain. That happens when a case
      // writes its own literal, such as 'nope' in place of :o, and there is then nothing to bind.
      if (index == 0) continue;
      const char* text = name[1] == 's' ? kSpec : name[1] == 'o' ? kOffer : kState;
      ASSERT_TRUE(insert->bind_text(index, text).ok());
    }
    ASSERT_TRUE(insert->execute().ok()) << c.name;
    // Capturing starts after the insert, so the lines counted below come from the read alone.
    testing::LogCapture quiet;
    auto record = read_first("loose");
    const auto lines = quiet.stop();
    ASSERT_FALSE(record.ok()) << c.name;
    // A JSON column that does not read logs nothing; storage_error logs once.
    EXPECT_EQ(lines.size(), std::string(c.code) == "VALIDATION_ERROR" ? 0u : 1u) << c.name;
    // In the "order of columns" case the offer 'x' is met before the owner 5, so the code is
    // VALIDATION_ERROR and the log stays empty.
    EXPECT_EQ(record.error().code, c.code) << c.name;
    if (*c.message != '\0') {
      EXPECT_EQ(record.error().message, c.message) << c.name;
    }
  }
}

}  // namespace
}  // namespace hesto
