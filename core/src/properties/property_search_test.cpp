/*
 * Pins the property search from its pure parts up to the running service. The first tests call the
 * classifier, the reference code, the type words and the entry match directly, on values built by
 * hand. The fixture tests go through service operations and use marks planted in the Backend's
 * cache to tell a row that was kept from one read again. The last test compares the column scan
 * with the entry-by-entry match over the same refreshed rows, so the match tested earlier serves
 * as its reference.
 */
#include "properties/property_search.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "service/backend.h"
#include "testing/backend_harness.h"

namespace hesto {
namespace {

using Kind = PropertyQuery::Kind;

// Arabic digits come out as ASCII, and +964 or 00964 becomes a leading 0. Seven digits split by
// "/" or "." are a telephone ("55566/77" gives "5556677"), while the six digits of "556677" stay a
// number. Numbers keep their typed form, including the zeros of "007" and the backslash.
TEST(ClassifyPropertyQuery, Kinds) {
  const struct {
    const char* search;
    Kind kind;
    const char* value;
  } cases[] = {
      {"   ", Kind::Empty, ""},
      {"٠٧٧٠ ٥٥٥ ٦٧٨٩", Kind::Phone, "07705556789"},
      {"+964 770 555 6789", Kind::Phone, "07705556789"},
      {"009647705556789", Kind::Phone, "07705556789"},
      {"55566/77", Kind::Phone, "5556677"},
      {"55566.77", Kind::Phone, "5556677"},
      {"556677", Kind::Number, "556677"},
      {"250 م²", Kind::Area, "250"},
      {"250م2", Kind::Area, "250"},
      {"250 متر مربع", Kind::Area, "250"},
      {"250.5 م", Kind::Area, "250.5"},
      {"300 SQM", Kind::Area, "300"},
      {"12/5", Kind::Number, "12/5"},
      {"١٢\\٥", Kind::Number, "12\\5"},
      {"12.5", Kind::Number, "12.5"},
      {"007", Kind::Number, "007"},
      {"HESTO 0003", Kind::Text, "hesto 0003"},
      {"شقة في المنصور", Kind::Text, "شقة في المنصور"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    EXPECT_EQ(classify_property_query(c.search), (PropertyQuery{c.kind, c.value}));
  }
}

// A final digit run is padded but not cut, so "3" gives "0003" and "12345" stays whole. "demo" is
// long enough but ends without a digit, so it takes the ordinary path, as does "ab", which is
// shorter than six characters and is used entire.
TEST(PropertyReferenceCode, DemoAndOrdinaryIds) {
  EXPECT_EQ(property_reference_code("demo-property-3"), "0003");
  EXPECT_EQ(property_reference_code("demo-property-12345"), "12345");
  EXPECT_EQ(property_reference_code("3f2a9c1e-0000-4000-8000-000000000000"), "3F2A9C");
  EXPECT_EQ(property_reference_code("ab"), "AB");
  EXPECT_EQ(property_reference_code("demo"), "DEMO");
}

// Inputs are already folded, hence the final ه in "الشقه". "الدار" is the boundary case, with
// exactly three characters after the article. "المنصور" also loses its article, but what remains
// names no type.
TEST(PropertyTypeWord, ArticleAndShortWords) {
  EXPECT_EQ(property_type_word("الشقه"), "شقه");
  EXPECT_EQ(property_type_word("دار"), "دار");
  EXPECT_EQ(property_type_word("البيت"), "بيت");
  EXPECT_EQ(property_type_word("الدار"), "دار");
  EXPECT_EQ(property_type_word("المنصور"), std::nullopt);
}

// Both entries of the match test share this district, so a query that tells them apart has to do
// so by another field. A section or plot left out stays absent rather than becoming empty text.
Specifications spec_of(PropertyType type, std::string area, std::optional<std::string> section = {},
                       std::optional<std::string> plot = {}) {
  Specifications s;
  s.property_type = type;
  s.district = "المنصور";
  s.area_sqm = std::move(area);
  s.section_number = std::move(section);
  s.plot_number = std::move(plot);
  return s;
}

Offer offer_of(TransactionType type) {
  Offer o;
  o.transaction_type = type;
  o.asking_price = "1.000";
  return o;
}

TEST(PropertyMatchesQuery, EachQueryKind) {
  // Section "12/5" here meets plot "12/5" of the house, so one number query must look at both
  // fields. The spaces around and inside the telephone check that it is cleaned before it is
  // compared.
  const PropertySearchEntry apartment = build_property_search_entry(
      "demo-property-3", spec_of(PropertyType::Apartment, "250.4", "12/5", "007"), offer_of(TransactionType::Rent),
      "أحمد", " 0770 555 6789 ");
  // The empty telephone must match no telephone query. The area 250.5 sits on the rounding edge:
  // 250.4 rounds to 250 and answers "250 م²", while 250.5 rounds to 251 and does not.
  const PropertySearchEntry house = build_property_search_entry(
      "3f2a9c1e-0000", spec_of(PropertyType::House, "250.5", std::nullopt, "12/5"), offer_of(TransactionType::Sale),
      "", "");
  const struct {
    const char* search;
    bool apartment;
    bool house;
  } cases[] = {
      {"", true, true},
      {"7705556789", true, false},
      {"+964 770 555 6789", true, false},
      {"250 م²", true, false},   // 250.5 rounds to 251
      {"250.5 م", false, true},
      {"12/5", true, true},      // section of one, plot of the other
      {"١٢\\٥", true, true},
      {"7", true, false},        // plot "007"
      {"0003", true, false},     // the demo reference code
      {"hesto 0003", true, false},
      {"hesto-0003", true, false},
      {"hesto: 0003", true, false},
      {"3f2a", false, true},     // reference code prefix of 4 bytes
      {"hesto 12", false, false},
      {"شقة في المنصور", true, false},
      {"الشقة", true, false},
      {"بيت ارض", false, false},
      {"دار سكنية", false, true},
      {"للبيع", false, true},
      {"المنصور للإيجار", true, false},  // each word somewhere in the text
      {"احمد", true, false},
  };
  // Each text passes through the classifier first, so a wrong kind shows up here as a wrong match;
  // the trace names the query that failed.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.search);
    const PropertyQuery q = classify_property_query(c.search);
    EXPECT_EQ(property_matches_query(apartment, q), c.apartment);
    EXPECT_EQ(property_matches_query(house, q), c.house);
  }
}

class PropertySearchOperationTest : public ::testing::Test {
 protected:
  // A locked session answers the search with SESSION_LOCKED, so it is unlocked before each test
  // body; the test that needs it locked locks it again itself.
  void SetUp() override { harness_.unlock_session(); }

  // Saves a listing and returns its id. The arguments go into the JSON unescaped, so they must
  // hold no quote or backslash.
  std::string create(std::string_view district, std::string_view type) {
    auto r = harness_.call(
        "property_save",
        fmt::format(R"({{"input":{{"specifications":{{"propertyType":"{}","district":"{}","areaSqm":"100"}},)"
                    R"("offer":{{"transactionType":"sale","askingPrice":"5"}}}}}})",
                    type, district));
    // EXPECT rather than ASSERT, because a fatal assertion cannot be used in a function that
    // returns a value. After a failure the test goes on with an empty id.
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value()["id"].get<std::string>() : "";
  }

  // Returns the ids in the order answered. A failed call also yields an empty list, but has by
  // then marked the test as failed.
  std::vector<std::string> search(std::string_view text) {
    auto r = harness_.call("properties_search", fmt::format(R"({{"search":"{}"}})", text));
    EXPECT_TRUE(r.ok());
    return r.ok() ? r.value().get<std::vector<std::string>>() : std::vector<std::string>{};
  }

  testing::BackendHarness harness_;
};

TEST_F(PropertySearchOperationTest, CacheIsRebuiltOnlyWhenListingsChanged) {
  const std::string older = create("زيونة", "house");
  const std::string newer = create("المنصور", "apartment");
  EXPECT_EQ(search(""), (std::vector<std::string>{newer, older}));
  // The stored district ends in ة and the query in ه; they meet because both sides are folded.
  EXPECT_EQ(search("زيونه"), std::vector<std::string>{older});
  // While nothing is written the cached entries answer: a marked entry shows it.
  harness_.service().with_backend([](Backend& b) {
    // A fatal assertion leaves only this lambda, not the test, but it does keep the absent rows
    // from being dereferenced below.
    ASSERT_TRUE(property_search_cache(b).rows.has_value());
    for (auto& row : *property_search_cache(b).rows) row->entry.search_text += " علامه";  // as folded
    // The search scans the columns, not the entries, so the added word is not found until the
    // columns are laid out again.
    reindex_search_cache(property_search_cache(b));
  });
  EXPECT_EQ(search("علامة").size(), 2u);
  // Only rows written since are read again: the new row is found by its own
  // words while the untouched rows keep their mark, until they are written.
  const std::string third = create("الكرادة", "shop");
  // The refresh for this search takes in the third row. Had it read the whole table, the two older
  // entries would have been folded from their stored text and lost the mark.
  EXPECT_EQ(search("علامة"), (std::vector<std::string>{newer, older}));
  EXPECT_EQ(search("محل"), std::vector<std::string>{third});
  // Writing the row makes the next refresh rebuild its entry from the table, which drops the mark
  // from this row alone.
  harness_.execute("UPDATE properties SET owner_name = 'مالك' WHERE id = '" + older + "'");
  EXPECT_EQ(search("علامة"), std::vector<std::string>{newer});
  harness_.execute("DELETE FROM properties WHERE id = '" + newer + "'");
  EXPECT_EQ(search(""), (std::vector<std::string>{third, older}));
  // A listing refreshes the same cache from the rows it read.
  harness_.execute("UPDATE properties SET owner_name = 'مالك جديد'");
  // No search runs between the update and the check below, so the new owner name can have reached
  // the cache only through the listing.
  ASSERT_TRUE(harness_.call("properties_list_compact").ok());
  harness_.service().with_backend([](Backend& b) {
    ASSERT_TRUE(property_search_cache(b).rows.has_value());
    EXPECT_NE(property_search_cache(b).rows->front()->entry.search_text.find("مالك جديد"), std::string::npos);
  });
}

TEST_F(PropertySearchOperationTest, ManyWritesSinceTheLastReadRereadTheWholeListingInOrder) {
  std::vector<std::string> newest_first{create("زيونة", "house")};
  ASSERT_EQ(search(""), newest_first);
  harness_.service().with_backend([](Backend& b) {
    ASSERT_TRUE(property_search_cache(b).rows.has_value());
    for (auto& row : *property_search_cache(b).rows) row->entry.search_text += " علامه";
    reindex_search_cache(property_search_cache(b));
  });
  // Eighty rows written with no search between them exceed kMostIncrementalChanges (64), which
  // forces the whole read. Each new id goes to the front because listings come newest first.
  for (int i = 0; i < 80; ++i) newest_first.insert(newest_first.begin(), create("المنصور", "apartment"));
  // Every row is read again (the untouched row loses its mark) and the order holds.
  EXPECT_EQ(search(""), newest_first);
  EXPECT_TRUE(search("علامة").empty());
  EXPECT_EQ(search("زيونه"), std::vector<std::string>{newest_first.back()});
}

// Checks the order of refusal: with the session locked, a payload lacking the search text still
// gets the payload error, and only a readable payload gets as far as SESSION_LOCKED.
TEST_F(PropertySearchOperationTest, PayloadIsReadBeforeTheSession) {
  harness_.service().with_backend([](Backend& b) { lock_session(b.session); });
  auto missing = harness_.call("properties_search", "{}");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().message, "بيانات الطلب غير صالحة: نص البحث");
  auto locked = harness_.call("properties_search", R"({"search":""})");
  ASSERT_FALSE(locked.ok());
  EXPECT_EQ(locked.error().code, "SESSION_LOCKED");
}

}  // namespace
}  // namespace hesto

namespace hesto {
namespace {

// The scan over the cache's columns answers exactly what testing every entry
// with property_matches_query answers, for every kind of query, before and
// after rows are written (new texts appended, old ones dead) and removed.
TEST(PropertySearchScan, AnswersAsTheEntryTestDoes) {
  testing::BackendHarness harness;
  harness.unlock_session();
  const char* const districts[] = {"المنصور", "زيونة", "الكرادة", "حي الجامعة", "اليرموك"};
  const char* const landmarks[] = {"قرب جامع الرحمن", "مقابل مدرسة", "شارع 14 رمضان", "", "hesto"};
  // Writes row i with fields derived from i, so a second call with the same i replaces that row
  // instead of adding one. For i = 1 the telephone is 07705550037, the area 201 and the id begins
  // "0001abcd", all of which appear among the queries. Every fifth row has no telephone.
  const auto insert = [&](int i, std::string_view owner) {
    const std::string spec = fmt::format(
        R"({{"propertyType":"{}","district":"{}","sectionNumber":"{}","plotNumber":"{}","landmark":"{}","areaSqm":"{}",)"
        R"("amenities":[],"services":[]}})",
        kPropertyTypeWords[static_cast<std::size_t>(i % 5)], districts[i % 5], i % 7, i % 3 == 0 ? "12/5" : std::to_string(i),
        landmarks[(i / 5) % 5], i % 4 == 0 ? "250.4" : std::to_string(200 + i % 60));
    const std::string offer = fmt::format(R"({{"transactionType":"{}","askingPrice":"5"{}}})",
                                          kTransactionTypeWords[static_cast<std::size_t>(i % 4)],
                                          i % 6 == 0 ? R"(,"notes":"للبيع قريبا")" : "");
    harness.execute(fmt::format(
        "INSERT OR REPLACE INTO properties (id, version, specifications, offer, state, created_at, updated_at, "
        "owner_name, owner_phone, archive_reason, sort_key) VALUES ('{}', 1, '{}', '{}', "
        "'{{\"kind\":\"listed\",\"marketStatus\":\"available\"}}', 't', 't', '{}', '{}', '', {})",
        i == 3 ? "demo-property-3" : fmt::format("{:04d}abcd-id", i), spec, offer, owner,
        i % 5 == 0 ? "" : fmt::format("0770555{:04d}", i * 37), i + 1));
  };
  for (int i = 0; i < 120; ++i) insert(i, i % 2 ? "أحمد علي" : "مالك");
  const char* const queries[] = {
      "", "   ", "07705550037", "+964 770 555 0037", "7705550", "5550", "250 م²", "250.4 م", "201م", "12/5",
      "١٢\\٥", "7", "007", "14", "0003", "hesto 0003", "hesto", "0001abcd", "0001AB", "المنصور", "منصور",
      "شقة في المنصور", "الشقة", "بيت ارض", "دار سكنية", "للبيع", "احمد علي", "علي احمد", "جامع الرحمن قرب",
      "مدرسة", "لا يوجد شيء", "في", "محل الكرادة", "ة", "ا", "في المنصور", "قرب جامع", "جامع  الرحمن",
      "الرحمن قرب", "ه ا", "14 رمضان", "ر"};
  // Compares the scan with the entry match for every query; the label tells which stage of writes
  // a failure belongs to.
  const auto check = [&](std::string_view when) {
    harness.service().with_backend([&](Backend& b) {
      std::size_t answered = 0;
      for (const char* q : queries) {
        SCOPED_TRACE(fmt::format("{}: «{}»", when, q));
        // Must come before the rows are read below: this call refreshes the cache, so both answers
        // rest on the same rows.
        auto found = search_properties(b.store, property_search_cache(b), q);
        ASSERT_TRUE(found.ok());
        std::vector<std::string> expected;
        const PropertyQuery query = classify_property_query(q);
        for (const auto& row : *property_search_cache(b).rows)
          if (property_matches_query(row->entry, query)) expected.push_back(row->record.id);
        // Compares order as well as content; the rows are walked in listing order, so the scan has
        // to return its hits in that order too.
        EXPECT_EQ(found.value(), expected);
        // Counts queries that select some rows but not all, since agreement on nothing or on
        // everything would prove little.
        if (!expected.empty() && expected.size() < property_search_cache(b).rows->size()) ++answered;
      }
      // Most queries pick some of the rows, not none or all.
      EXPECT_GE(answered, 20u) << when;
    });
  };
  check("first read");
  // Rewrites 14 rows (0, 9, up to 117), and the delete removes rows 4, 5 and 6. That stays below
  // the limit of 64, so the refresh goes row by row and leaves dead texts in the columns.
  for (int i = 0; i < 120; i += 9) insert(i, "مالك جديد مقابل مدرسة");
  harness.execute("DELETE FROM properties WHERE sort_key IN (5, 6, 7)");
  check("after writes");
  // Enough rewrites of the same rows that the dead texts outgrow the live ones.
  for (int round = 0; round < 6; ++round) {
    // Rewrites 40 rows per round, again below 64. Six rounds retire about 240 texts against fewer
    // than 120 live rows. Row 6, deleted above, comes back in the first round.
    for (int i = 0; i < 120; i += 3) insert(i, round % 2 ? "سمير" : "أحمد علي");
    // Checking inside the loop makes each round's texts enter the columns; with one check at the
    // end, only the last version of each row would be read.
    check(fmt::format("round {}", round));
  }
}

}  // namespace
}  // namespace hesto
