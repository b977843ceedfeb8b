#include "text/arabic_count.h"

#include <gtest/gtest.h>

namespace hesto::text {
namespace {

// The front end's table for the same rule (ui/src/text/count.ts), with the
// photos' forms.
TEST(ArabicCount, EachCountTakesTheFormArabicAsksFor) {
  const std::pair<std::uint64_t, std::string_view> cases[] = {
      {0, "0 صورة"},    {1, "صورة واحدة"}, {2, "صورتان"},   {3, "3 صور"},     {10, "10 صور"},
      {11, "11 صورة"},  {99, "99 صورة"},   {100, "100 صورة"}, {102, "102 صورة"}, {103, "103 صور"},
      {110, "110 صور"}, {111, "111 صورة"}, {1000, "1000 صورة"},
  };
  for (const auto& [n, said] : cases) EXPECT_EQ(arabic_count(n, kPhotosNoun), said) << n;
}

TEST(ArabicCount, AMasculineNoun) {
  constexpr ArabicNoun files{"ملف", "ملفان", "ملفات", "ملفاً"};
  EXPECT_EQ(arabic_count(1, files), "ملف واحد");
  EXPECT_EQ(arabic_count(12, files), "12 ملفاً");
}

}  // namespace
}  // namespace hesto::text
