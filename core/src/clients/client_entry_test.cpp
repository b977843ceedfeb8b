/*
 * Pins down how a stored request becomes an in-memory entry, and how the resulting list is sorted.
 * Preparation cases start from the JSON text that stored() builds and change single pieces of it,
 * then read the prepared fields back. The phone, criterion and sort cases call their functions
 * directly with literal input. No case shares state with another, so they can run in any order.
 */
#include "clients/client_entry.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

// The criteria argument must be a whole JSON object. Anything passed as extra lands between two
// members, so it has to end with its own comma.
std::string stored(std::string_view criteria = "{}", std::string_view extra = "") {
  return std::string(R"({"id":"c1","name":"Ali","phone":"0770 555 8899","type":"sale","propertyType":"house",)"
                     R"("period":"yearly","min":"","max":"250000","maxArea":"",)") +
         std::string(extra) + R"("criteria":)" + std::string(criteria) + R"(,"active":true})";
}

TEST(PhoneMatchKey, FoldsIraqiFormsAndKeepsOthersAsWritten) {
  // The local, +964, 00964, bare 964 and zero-less spellings, and one in Arabic-Indic digits, must
  // all give one key.
  for (const char* text : {"0770 555 8899", "+964 770 555 8899", "00964 770 555 8899", "9647705558899",
                           "7705558899", "٠٧٧٠٥٥٥٨٨٩٩"}) {
    EXPECT_EQ(phone_match_key(text), "07705558899") << text;
  }
  EXPECT_EQ(phone_match_key("+44 20 7946 0000"), "+442079460000");
  // The 00 prefix is not turned into a plus, so this key differs from the one above although both
  // spell the same foreign number.
  EXPECT_EQ(phone_match_key("0044 20 7946 0000"), "00442079460000");
  EXPECT_EQ(phone_match_key("021 555 667"), "021555667");
  // Without a local form only the ends are trimmed. The inner space stays, so "555 667" and
  // "555667" count as different clients.
  EXPECT_EQ(phone_match_key(" 555 667 "), "555 667");
  EXPECT_EQ(phone_match_key("555667"), "555667");
  EXPECT_EQ(phone_match_key(" abc-12 "), "abc-12");
}

TEST(PrepareClientEntry, DerivesEverythingOnce) {
  auto entry = prepare_client_entry(stored(), 7);
  ASSERT_TRUE(entry.ok()) << entry.error().message;
  const ClientEntry& e = entry.value();
  EXPECT_EQ(e.id, "c1");
  EXPECT_EQ(e.sort_key, 7);
  EXPECT_EQ(e.search_text, "ali 0770 555 8899");
  EXPECT_EQ(e.phone_form, "07705558899");
  EXPECT_EQ(e.phone_key, "07705558899");
  EXPECT_EQ(e.period_months, 1);  // a sale whatever its period
  EXPECT_TRUE(e.min.ok);
  EXPECT_EQ(e.min.value, 0);
  // Amounts are in thousandths: 250000 × 1000 = 250000000.
  EXPECT_EQ(e.max.value, 250000000);
  EXPECT_FALSE(e.has_max_area);
  EXPECT_FALSE(e.max_area.ok);  // "" is no amount; only read when has_max_area
  EXPECT_EQ(e.price_allowance.value, 0);
  EXPECT_EQ(e.outcome.state, MatchOutcome::State::Empty);
  EXPECT_EQ(e.stored_text, stored());
}

TEST(PrepareClientEntry, RentMonthsAndUnreadableAmountsTravelAsMessages) {
  std::string text = stored("{}", "");
  // The replaced lengths include the quotation marks: 6 bytes for "sale" and 8 for "250000".
  text.replace(text.find("\"sale\""), 6, "\"rent\"");
  text.replace(text.find("\"250000\""), 8, "\"abc\"");
  auto entry = prepare_client_entry(text, 1);
  ASSERT_TRUE(entry.ok());
  EXPECT_EQ(entry.value().period_months, 12);
  EXPECT_FALSE(entry.value().max.ok);
  EXPECT_EQ(entry.value().max.message, "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.");
}

TEST(PrepareClientEntry, CriteriaInScriptOrderLastValueAtFirstPlace) {
  // Array-index keys come first in numeric order (2, 10), then the others in order of first
  // appearance. "02" is not a canonical number and 4294967295 is one above the largest array
  // index, so both stay among the names. The repeated "a" keeps its first place but takes the
  // later value.
  auto entry = prepare_client_entry(stored(R"({"b":"1","10":"1","a":"x","2":"1","02":"1","4294967295":"1","a":"y"})"), 1);
  ASSERT_TRUE(entry.ok()) << entry.error().message;
  std::vector<std::string> keys;
  for (const ClientCriterion& c : entry.value().criteria) keys.push_back(c.text);
  EXPECT_EQ(keys, (std::vector<std::string>{"2", "10", "b", "a", "02", "4294967295"}));
  EXPECT_EQ(entry.value().criteria[3].folded, "y");
}

TEST(PrepareClientEntry, BadStoredTextsAreValidationErrors) {
  struct Case {
    std::string text;
    const char* category;
  };
  // In turn: a criterion value that is not a string, an unknown type word, a text cut short, and a
  // text that is not JSON.
  const Case cases[] = {
      {stored(R"({"a":1})"), "data"},
      {stored().replace(stored().find("\"sale\""), 6, "\"gift\""), "data"},
      {"{\"id\":", "eof"},
      {"nope", "syntax"},
  };
  for (const Case& c : cases) {
    auto entry = prepare_client_entry(c.text, 1);
    ASSERT_FALSE(entry.ok()) << c.text;
    EXPECT_EQ(entry.error().code, "VALIDATION_ERROR");
    EXPECT_EQ(entry.error().message, std::string("بيانات الطلب غير صالحة (") + c.category + ").");
  }
}

TEST(CompileCriterion, KindsInTableOrder) {
  using Kind = ClientCriterion::Kind;
  EXPECT_EQ(compile_criterion("district", "").kind, Kind::Ignored);
  EXPECT_EQ(compile_criterion("landmark", "x").kind, Kind::Ignored);
  EXPECT_EQ(compile_criterion("transactionType", "sale").kind, Kind::TransactionTypeEquals);
  EXPECT_EQ(compile_criterion("mortgageYears", "٥").number, 5);
  EXPECT_EQ(compile_criterion("mortgageYears", "0x5").number, 5);
  auto price = compile_criterion("priceMax", "400");
  EXPECT_EQ(price.kind, Kind::PriceBound);
  EXPECT_FALSE(price.is_min);
  auto range = compile_criterion("bedroomsMin", "3");
  EXPECT_EQ(range.kind, Kind::SpecRange);
  EXPECT_EQ(range.text, "bedrooms");
  EXPECT_TRUE(range.is_min);
  // The suffix is cut off even when nothing precedes it, which leaves an empty base key.
  EXPECT_EQ(compile_criterion("Max", "3").text, "");
  auto text = compile_criterion("amenities", "garage, roof,");
  EXPECT_EQ(text.kind, Kind::SpecText);
  // Parts are split at commas without trimming, so " roof" keeps its space and the trailing comma
  // yields an empty part.
  EXPECT_EQ(text.parts, (std::vector<std::string>{"garage", " roof", ""}));
}

TEST(SortClientsCache, HighestFirstAndStable) {
  // The two sizes fall on either side of the 20-entry limit between insertion and the stable sort.
  for (int n : {3, 40}) {
    std::vector<ClientEntry> list(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      // The keys cycle through 0, 2, 4, 1, 3, so 40 entries hold each key eight times while 3
      // entries have no ties.
      list[static_cast<std::size_t>(i)].sort_key = (i * 7) % 5;
      list[static_cast<std::size_t>(i)].id = std::to_string(i);
    }
    sort_clients_cache(list);
    for (std::size_t i = 1; i < list.size(); ++i) {
      ASSERT_GE(list[i - 1].sort_key, list[i].sort_key);
      if (list[i - 1].sort_key == list[i].sort_key) {
        // Ids are the original positions, so rising ids among equal keys show stability. They are
        // compared as numbers because "10" sorts before "9" as text.
        ASSERT_LT(std::stoi(list[i - 1].id), std::stoi(list[i].id));
      }
    }
  }
}

}  // namespace
}  // namespace hesto
