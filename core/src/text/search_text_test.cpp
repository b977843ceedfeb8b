/*
 * Checks the folding and telephone functions in two ways. The fixture tests run each function over
 * its named group of input and output pairs, through one shared helper. The remaining tests state
 * properties that single pairs do not show: agreement between the two foldings, stability under a
 * second pass, tolerance of invalid bytes, and the order of text and phone matching.
 */
#include "text/search_text.h"

#include <gtest/gtest.h>

#include "testing/rules_fixture.h"

namespace hesto {
namespace {

// Loaded on the first call and kept for the whole run, so the references handed out stay valid.
const nlohmann::json& fixture() {
  static const nlohmann::json cases = testing::load_rules_fixture("search_text.json");
  return cases;
}

// The emptiness check stops a group with no cases from passing unnoticed. ASSERT_FALSE leaves only
// this helper, so a test that runs several groups goes on to the next.
template <class Fn>
void run_text_cases(const char* name, Fn fn) {
  const auto& cases = fixture()[name];
  ASSERT_FALSE(cases.empty()) << name;
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(name) + " " + c.dump());
    EXPECT_EQ(fn(c), c["out"].get<std::string>());
  }
}

std::string in(const nlohmann::json& c) { return c["in"].get<std::string>(); }

TEST(SearchTextFixture, TrimPageWhitespace) {
  run_text_cases("trim_page_whitespace", [](const auto& c) { return trim_page_whitespace(in(c)); });
}

TEST(SearchTextFixture, FoldSearchText) {
  run_text_cases("fold_search_text", [](const auto& c) {
    return fold_search_text(in(c), c["map_endings"].template get<bool>());
  });
}

TEST(SearchTextFixture, NormalizeSearchText) {
  run_text_cases("normalize_search_text", [](const auto& c) { return normalize_search_text(in(c)); });
}

TEST(SearchTextFixture, NormalizePlotNumber) {
  run_text_cases("normalize_plot_number", [](const auto& c) { return normalize_plot_number(in(c)); });
}

TEST(SearchTextFixture, PhoneForms) {
  run_text_cases("clean_phone_text", [](const auto& c) { return clean_phone_text(in(c)); });
  run_text_cases("clean_phone_text_clients",
                 [](const auto& c) { return clean_phone_text_clients(in(c)); });
  run_text_cases("phone_search_form", [](const auto& c) { return phone_search_form(in(c)); });
  run_text_cases("phone_search_form_clients",
                 [](const auto& c) { return phone_search_form_clients(in(c)); });
}

// Has its own loop because a case here expects two results, text and phone, where the helper
// compares a single "out".
TEST(SearchTextFixture, PrepareSearchQuery) {
  for (const auto& c : fixture()["prepare_search_query"]) {
    SCOPED_TRACE(c.dump());
    const PreparedQuery q = prepare_search_query(in(c));
    EXPECT_EQ(q.text, c["text"].get<std::string>());
    EXPECT_EQ(q.phone, c["phone"].get<std::string>());
  }
}

// The two families agree wherever their trim sets and the final sigma do not
// come into play.
TEST(SearchText, FamiliesAgreeOnOrdinaryText) {
  // Ending mapping is switched on because normalize_search_text always applies it.
  for (const char* text : {"  دار آل مُحَمَّد ٣  ", "Villa ROSE", "مشفى الإمام", "شقة ١٢/٤"})
    EXPECT_EQ(normalize_search_text(text), fold_search_text(text, true)) << text;
}

// Folding is idempotent: the caches store folded text and fold queries again.
TEST(SearchText, FoldingIsIdempotent) {
  // The second text becomes "a-712/7" as a plot number: dropping the space joins 007 and 12 into
  // one run.
  for (const char* text : {"  إِسْرَاء مدرسة ΣΑΣ İ ", "A-007 ١٢\\٠٧", "\u0085x"}) {
    const std::string once = fold_search_text(text, true);
    EXPECT_EQ(fold_search_text(once, true), once);
    const std::string plot = normalize_plot_number(text);
    EXPECT_EQ(normalize_plot_number(plot), plot);
  }
}

// A stray invalid byte is read as U+FFFD and never stops the folding.
TEST(SearchText, InvalidUtf8IsReadAsReplacement) {
  // A truncated sequence is replaced byte by byte, so E2 80 gives two U+FFFD. In the plot case the
  // held-back zero must be written before the replacement character.
  EXPECT_EQ(fold_search_text("A\xff" "B", false), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(normalize_search_text("A\xe2\x80"), "a\xEF\xBF\xBD\xEF\xBF\xBD");
  EXPECT_EQ(normalize_plot_number("0\xc3"), "0\xEF\xBF\xBD");
}

// The spaced query is absent from the text and matches through its phone form "770555". Three
// digits are too few for a phone form, so "770" fails although the number contains it.
TEST(SearchQueryMatches, TextThenPhoneForm) {
  const PreparedQuery spaced = prepare_search_query("770 555");
  EXPECT_TRUE(search_query_matches(spaced, "ali 07705558899", "07705558899"));
  const PreparedQuery three = prepare_search_query("770");
  EXPECT_TRUE(three.phone.empty());
  EXPECT_FALSE(search_query_matches(three, "ali", "07705558899"));
  EXPECT_TRUE(search_query_matches(prepare_search_query("ALI"), "ali x", ""));
}

}  // namespace
}  // namespace hesto
