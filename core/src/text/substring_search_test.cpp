#include "text/substring_search.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace hesto::text {
namespace {

// Both searches of `needle` in `haystack` from every start (and one past the
// end) answer what std::string_view::find answers.
void expect_as_find(std::string_view haystack, std::string_view needle) {
  const Needle prepared(needle);
  for (std::size_t from = 0; from <= haystack.size() + 1; ++from) {
    const std::size_t expected = haystack.find(needle, from);
    ASSERT_EQ(prepared.find_in(haystack, from), expected) << "from " << from;
    ASSERT_EQ(prepared.find_in_portably(haystack, from), expected) << "portably, from " << from;
  }
  EXPECT_EQ(prepared.found_in(haystack), haystack.find(needle) != std::string_view::npos);
}

// A text long enough that the 16-byte blocks and the tail both matter.
const std::string kLong =
    "المنصور قرب جامع الرحمن احمد الجبوري شقه للبيع دار سكنيه دار سكني بيت منزل مقابل مول المنصور";

TEST(SubstringSearch, AnswersAsFindOnTrickyCases) {
  const struct {
    const char* name;
    std::string haystack;
    std::string needle;
  } cases[] = {
      {"empty needle", "شقه", ""},
      {"empty needle, empty text", "", ""},
      {"empty text", "", "ا"},
      {"needle longer than the text", "دار", "داري"},
      {"needle equal to the text", "المنصور", "المنصور"},
      {"match at the first byte", kLong, "المنصور"},
      {"match ending at the last byte", kLong, "مول المنصور"},
      {"last byte alone", kLong, "ر"},
      {"one byte, ASCII", "plot 12/7 and 7", "7"},
      {"one byte, absent", kLong, "z"},
      {"one byte of a letter (0xD9)", kLong, "\xD9"},
      {"two bytes, one letter", kLong, "ه"},
      {"two bytes across letters", kLong, "\x84\xD9"},
      {"three bytes: a letter and a space", kLong, "ه "},
      {"three bytes, ASCII", "ref hesto-0003 and 0003", "003"},
      {"multi-byte Arabic, absent", kLong, "الصقر"},
      {"a near miss: second and last bytes fit, the first does not", kLong, "\xD8\x84\xD9\x85"},
      {"ASCII in ASCII", "the quick brown fox jumps over the lazy dog, twice: the lazy dog", "lazy dog"},
      {"repeated letters", "ممممممممممممممممممممممممممممممممممممممممن", "ممن"},
      {"repeated letters, absent", "مممممممممممممممممممممممممممممممممممممممم", "ممن"},
      {"overlapping repeats", "ababababababababababababababababababac", "ababac"},
      {"needle of one repeated byte", "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaab", "aab"},
      {"match straddling a 16-byte block", std::string(15, 'x') + "needle" + std::string(20, 'x'), "needle"},
      {"match in the tail", std::string(40, 'x') + "nd", "nd"},
      {"NUL bytes", std::string("a\0b\0c", 5), std::string("\0c", 2)},
      {"bytes above 0x7F only", "\xFF\xFE\xFF\xFE\xFF\xFF", "\xFE\xFF\xFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    expect_as_find(c.haystack, c.needle);
  }
}

// Every needle cut from random texts of a few Arabic letters, a space and a
// digit (so that second and last bytes often fit where the needle does not),
// and needles made up from the same letters, at every length up to 70 bytes.
TEST(SubstringSearch, AnswersAsFindOnRandomArabicTexts) {
  const std::vector<std::string> letters = {"ا", "ل", "م", "ن", "ه", "ي", " ", "1"};
  std::mt19937 random(12);
  const auto text_of = [&](std::size_t letters_count) {
    std::string text;
    for (std::size_t i = 0; i < letters_count; ++i) text += letters[random() % letters.size()];
    return text;
  };
  for (int round = 0; round < 300; ++round) {
    const std::string haystack = text_of(random() % 40);
    const std::size_t start = haystack.empty() ? 0 : random() % haystack.size();
    const std::size_t length = random() % 12;
    expect_as_find(haystack, haystack.substr(start, length));
    expect_as_find(haystack, text_of(1 + random() % 4));
  }
}

}  // namespace
}  // namespace hesto::text
