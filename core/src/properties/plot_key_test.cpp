/*
 * Runs a table of typed number pairs through plot_key_of and compares each answer with the exact
 * key, or with none.
 */
#include "properties/plot_key.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

TEST(PlotKeyTest, JoinsTheNormalisedNumbers) {
  struct Case {
    std::string_view section;
    std::string_view plot;
    // Literals are split after \x1f because a hex escape takes in every hex digit that follows it.
    std::optional<std::string> key;
  } cases[] = {
      {"12", "\xd9\xa3\xd9\xa4\xd9\xa5", std::string("12\x1f" "345")},  // Arabic-Indic 345
      {"012", "A-007", std::string("12\x1f" "a-7")},
      {"\xd9\xa1\xd9\xa2 / \xd9\xa0\xd9\xa7", "1", std::string("12/7\x1f" "1")},
      {"12", "", std::nullopt},
      {"", "345", std::nullopt},
      {"   ", "345", std::nullopt},  // spaces alone normalise to nothing
  };
  for (const Case& k : cases) {
    // Names the failing pair, since all cases share one assertion.
    SCOPED_TRACE(std::string(k.section) + " | " + std::string(k.plot));
    EXPECT_EQ(plot_key_of(k.section, k.plot), k.key);
  }
}

}  // namespace
}  // namespace hesto
