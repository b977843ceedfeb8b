/*
 * Tests the parts of the quick PIN that need no backend: the PIN rule, the stored JSON and its
 * binding to an office password, and the wrong-try messages and counter. Tables of inputs drive
 * the first two tests, and direct calls the third. The operations that read or write the store are
 * not exercised here.
 */
#include "service/quick_pin.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

// Both messages are repeated as literals, so a change of wording in check_pin_rules must be made
// here too.
constexpr std::string_view kLengthMessage = "الرمز السريع من 4 إلى 6 أرقام.";
constexpr std::string_view kRunMessage =
    "اختر رمزاً غير الأرقام المتكررة أو المتتالية (مثل 1111 أو 1234).";

TEST(QuickPinTest, PinRules) {
  const struct {
    std::string input;
    std::string normalised;  // empty: refused with `message`
    std::string_view message;
  } cases[] = {
      {"2580", "2580", {}},
      {"  2580\t", "2580", {}},
      {"\u00A02580\u3000", "2580", {}},
      {"٢٥٨٠", "2580", {}},          // Arabic-Indic
      {"۲۵۸۰", "2580", {}},          // Persian
      {"2٥8۰", "2580", {}},          // mixed
      {"111222", "111222", {}},
      {"1112", "1112", {}},          // three equal digits then another
      {"8901", "8901", {}},          // no wrap-around
      {"1098", "1098", {}},
      {"1111", "", kRunMessage},
      {"١١١١", "", kRunMessage},
      {"123456", "", kRunMessage},
      {"4321", "", kRunMessage},
      {"123", "", kLengthMessage},
      {"1234567", "", kLengthMessage},
      {"12a4", "", kLengthMessage},
      {"25 80", "", kLengthMessage},
      {"", "", kLengthMessage},
      {"２５８０", "", kLengthMessage},  // full-width digits are not folded
  };
  for (const auto& c : cases) {
    Result<std::string> r = check_pin_rules(c.input);
    if (c.normalised.empty()) {
      // ASSERT rather than EXPECT ends the test here, so error() is not read from a successful
      // result, nor the value from a failed one below.
      ASSERT_FALSE(r.ok()) << c.input;
      EXPECT_EQ(r.error().code, "VALIDATION_ERROR");
      EXPECT_EQ(r.error().message, c.message) << c.input;
    } else {
      ASSERT_TRUE(r.ok()) << c.input << ": " << r.error().message;
      EXPECT_EQ(*r, c.normalised);
    }
  }
}

TEST(QuickPinTest, StoredPinCountsOnlyUnderTheOfficeCodeItWasSetFor) {
  const std::string code = "$argon2id$v=19$m=19456,t=2,p=1$c2FsdA$aGFzaA";
  const std::string pin_hash = "$argon2id$v=19$m=19456,t=2,p=1$cGlu$cGluaGFzaA";
  const std::string stored = quick_pin_json_text(code, pin_hash);
  // Pins the exact bytes, including member order and the absence of spaces.
  EXPECT_EQ(stored, R"({"for":")" + code + R"(","hash":")" + pin_hash + R"("})");
  const struct {
    std::optional<std::string> pin;
    std::optional<std::string> office;
    bool usable;
  } cases[] = {
      {stored, code, true},
      {stored, code + "x", false},  // the office code changed
      {stored, std::nullopt, false},
      {std::nullopt, code, false},
      {"not json", code, false},
      {"[]", code, false},
      {R"({"for":")" + code + R"(","hash":"1234"})", code, false},
      {R"({"for":")" + code + R"(","hash":7})", code, false},
      {R"({"hash":")" + pin_hash + R"("})", code, false},
  };
  // The refused rows each break one condition: a changed or missing office text, a missing PIN
  // row, text that is not JSON, an array, a hash that is not PHC text, a numeric hash, and a
  // missing `for`.
  for (const auto& c : cases) {
    std::optional<std::string> hash = usable_pin_hash(c.pin, c.office);
    EXPECT_EQ(hash.has_value(), c.usable) << c.pin.value_or("<none>");
    if (c.usable) {
      EXPECT_EQ(*hash, pin_hash);
    }
  }
}

TEST(QuickPinTest, WrongPinAnswersTheTriesLeft) {
  EXPECT_EQ(wrong_pin_error(0).message, "الرمز السريع غير صحيح. تبقّت 4 محاولات.");
  EXPECT_EQ(wrong_pin_error(1).message, "الرمز السريع غير صحيح. تبقّت 3 محاولات.");
  EXPECT_EQ(wrong_pin_error(2).message, "الرمز السريع غير صحيح. تبقّت محاولتان.");
  // Three earlier failures is the highest count that still gets this answer; the next wrong PIN
  // disables it.
  EXPECT_EQ(wrong_pin_error(3).message, "الرمز السريع غير صحيح. تبقّت محاولة واحدة.");
  EXPECT_EQ(wrong_pin_error(3).code, "PIN_INVALID");
  EXPECT_EQ(stored_pin_failures(std::nullopt), 0u);
  EXPECT_EQ(stored_pin_failures("3"), 3u);
  EXPECT_EQ(stored_pin_failures("x"), 0u);
  // A minus sign makes the text unreadable as an unsigned number, so it gives 0 instead of
  // wrapping to a huge count.
  EXPECT_EQ(stored_pin_failures("-1"), 0u);
}

}  // namespace
}  // namespace hesto
