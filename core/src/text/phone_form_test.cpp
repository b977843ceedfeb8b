#include "text/phone_form.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

TEST(PhoneLocalForm, MobilesBecomeTheirLocalFormOtherNumbersStayAsCleaned) {
  const struct {
    std::string text;
    std::optional<std::string> form;
  } cases[] = {
      {"07701234567", "07701234567"},
      {" 0770 123-4567 ", "07701234567"},
      {"٠٧٧٠١٢٣٤٥٦٧", "07701234567"},
      {"(0770) 123.4567", "07701234567"},
      {"+9647701234567", "07701234567"},
      {"+964 07701234567", "07701234567"},
      {"009647701234567", "07701234567"},
      {"9647701234567", "07701234567"},
      {"96407701234567", "07701234567"},
      {"7701234567", "07701234567"},
      {"0770123456", std::nullopt},      // a mobile one digit short
      {"077012345678", std::nullopt},    // one digit long
      {"+964770123456", std::nullopt},   // international mobile one digit short
      {"+9641234567", "+9641234567"},    // international landline kept as cleaned
      {"96412345678", "96412345678"},    // "964" not followed by a mobile: plain digits
      {"0123456", "0123456"},            // 7 digits
      {"+441234567890", "+441234567890"},
      {"123456789012345", "123456789012345"},
      {"1234567890123456", std::nullopt},  // 16 digits
      {"123456", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"+", std::nullopt},
      {"0770abc4567", std::nullopt},
      {"++9647701234567", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(phone_local_form(c.text), c.form) << c.text;
}

}  // namespace
}  // namespace hesto
