#include "support_paragraph.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

std::string paragraph(std::string_view display) {
  return "\n\nللتواصل مع HESTO عبر واتساب:\n\u2066" + std::string(display) + "\u2069";
}

TEST(SupportParagraph, FormsOfTheContact) {
  struct Case {
    const char* contact;
    std::string expected;
  } cases[] = {
      {"+9647701234567", paragraph("0770 123 4567")},  // country code, mobile: national form
      {"9647701234567", paragraph("0770 123 4567")},
      {"07701234567", paragraph("0770 123 4567")},     // leading 0 instead of the country code
      {"+9641234567890", paragraph("+9641234567890")}, // local part does not begin with 7
      {"+96477012345678", paragraph("+96477012345678")},  // local part of 11 digits
      {"+4915112345678", paragraph("+4915112345678")},
      {"12345678", paragraph("+12345678")},            // 8 digits: shortest valid
      {"123456789012345", paragraph("+123456789012345")},  // 15 digits: longest valid
      {"+964 770 123 4567", ""},                       // space
      {"+964-7701234567", ""},                         // dash
      {"+96477O1234567", ""},                          // letter
      {"1234567", ""},                                 // 7 digits
      {"1234567890123456", ""},                        // 16 digits
      {"++9647701234567", ""},                         // only one "+" is dropped
      {"", ""},
      {"٠٧٧٠١٢٣٤٥٦٧", ""},                              // Arabic-Indic digits are not ASCII digits
  };
  for (const Case& c : cases) {
    EXPECT_EQ(support_paragraph_for(c.contact), c.expected) << c.contact;
  }
}

}  // namespace
}  // namespace hesto
