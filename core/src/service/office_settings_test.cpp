// The pure rules of the office's settings: auto-lock period, rules version
// and profile field limits.
#include <gtest/gtest.h>

#include "json/json_reader.h"
#include "service/autolock.h"
#include "service/office_profile.h"
#include "service/office_rules.h"

namespace hesto {
namespace {

using json = JsonValue;

// A plus sign and leading zeros are read, so "+15" and "015" both give 15, while spaces, a bare
// sign and a minus give 0. A well-formed number that is not an offered period, such as 20, gives 0
// too. The last text would wrap to 5, an allowed period, if it were cut to 32 bits; expecting 0
// rules that out.
TEST(AutolockTest, StoredTextReadsAsAnAllowedPeriodOrZero) {
  const struct {
    std::optional<std::string> text;
    std::uint32_t minutes;
  } cases[] = {
      {std::nullopt, 0}, {"5", 5},   {"10", 10},  {"+15", 15}, {"015", 15}, {"30", 30},
      {"20", 0},         {"abc", 0}, {" 5", 0},   {"5 ", 0},   {"", 0},     {"+", 0},
      {"-5", 0},         {"4294967301", 0},  // 2^32 + 5 does not fit
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stored_autolock_minutes(c.text), c.minutes) << c.text.value_or("<none>");
  }
  // Zero is itself a choice, so the fallback value of the table above is also one a caller may
  // pick.
  EXPECT_TRUE(is_autolock_choice(0));
  EXPECT_FALSE(is_autolock_choice(7));
}

// An expected nullopt means the request is refused. Absent and null both give 1, but a wrong type
// never falls back to 1: true, "2" and even the whole-valued 2.0 are errors. 10000 and 10001 pin
// the upper bound, 0 the lower.
TEST(OfficeRulesTest, RulesVersionParam) {
  const struct {
    json payload;
    std::optional<std::uint64_t> version;
  } cases[] = {
      {json::object(), 1},
      {json{{"version", nullptr}}, 1},
      {json(nullptr), 1},
      {json{{"version", 2}}, 2},
      {json{{"version", 10000}}, 10000},
      {json{{"version", 0}}, std::nullopt},
      {json{{"version", -1}}, std::nullopt},
      {json{{"version", 10001}}, std::nullopt},
      {json{{"version", 2.5}}, std::nullopt},
      {json{{"version", 2.0}}, std::nullopt},
      {json{{"version", "2"}}, std::nullopt},
      {json{{"version", true}}, std::nullopt},
      {json{{"version", json::array({2})}}, std::nullopt},
      {json{{"version", json::object()}}, std::nullopt},
  };
  for (const auto& c : cases) {
    Result<std::uint64_t> r = rules_version_param(c.payload);
    if (c.version) {
      // Asserts rather than expects, because the next line reads the value and must not run on an
      // error.
      ASSERT_TRUE(r.ok()) << c.payload.dump();
      EXPECT_EQ(*r, *c.version);
    } else {
      ASSERT_FALSE(r.ok()) << c.payload.dump();
      EXPECT_EQ(r.error().code, "VALIDATION_ERROR");
      EXPECT_EQ(r.error().message, "رقم نسخة القواعد غير صالح.");
    }
  }
}

// The pair ending in 615 and 616 sits on either side of the 64-bit limit: the first is taken as it
// is, the second falls back to 1 because a time is present. "003" without a time shows that a
// readable version is enough alone, and "abc" without one gives none.
TEST(OfficeRulesTest, AcceptedVersionFromMeta) {
  const std::optional<std::string> at = "2024-05-01T09:30:00.125Z";
  const struct {
    std::optional<std::string> version;
    std::optional<std::string> accepted_at;
    std::optional<std::uint64_t> accepted;
  } cases[] = {
      {"3", at, 3},
      {"+3", at, 3},
      {"003", std::nullopt, 3},
      {"18446744073709551615", at, 18446744073709551615ull},
      {"18446744073709551616", at, 1},
      {"abc", at, 1},
      {" 3", at, 1},
      {std::nullopt, at, 1},
      {"abc", std::nullopt, std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // Compares whole optionals, so "none" cannot pass for version 0.
    EXPECT_EQ(accepted_rules_version_from_meta(c.version, c.accepted_at), c.accepted)
        << c.version.value_or("<none>");
  }
}

// Each letter takes two bytes in UTF-8, so name120 is 240 bytes long and passes only if characters
// are counted. Every field is tried at its limit and one past it.
TEST(OfficeProfileTest, FieldLimitsCountCharactersNotBytes) {
  std::string name120, name121;
  for (int i = 0; i < 120; ++i) name120 += "م";
  name121 = name120 + "ب";
  // Forty sevens are no real phone number; passing shows that this check looks at length alone.
  const std::string ok_phone(40, '7');
  const struct {
    std::string name, phone, address, footer;
    bool ok;
  } cases[] = {
      {name120, "", "", "", true},
      {name121, "", "", "", false},
      {"", ok_phone, "", "", true},
      {"", ok_phone + "7", "", "", false},
      {"", "", std::string(300, 'a'), std::string(500, 'b'), true},
      {"", "", std::string(301, 'a'), "", false},
      {"", "", "", std::string(501, 'b'), false},
      {name121, "", "", std::string(501, 'b'), false},
  };
  for (const auto& c : cases) {
    Status st = check_office_field_limits(c.name, c.phone, c.address, c.footer);
    EXPECT_EQ(st.ok(), c.ok);
    if (!st.ok()) {
      EXPECT_EQ(st.error().message, "أحد حقول بيانات المكتب أطول من المسموح.");
    }
  }
}

}  // namespace
}  // namespace hesto
