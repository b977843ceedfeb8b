// The finance page's query reading and its computation over prepared rows.
#include "deals/finance_page_build.h"

#include <random>

#include <gtest/gtest.h>

#include "deals/test_deals.h"

namespace hesto {
namespace {

using testing::receipt;
using testing::refund;
using testing::sample_deal;

// Tests start from this query and override single fields. What it leaves at its defaults is part
// of the setup: no search, no filters, page 1, size 10 and no focus property.
FinanceQuery base_query() {
  FinanceQuery q;
  q.today = "2025-03-15";
  q.period = "2025-03";
  q.chart = FinanceChart::Months;
  q.year = "2025";
  return q;
}

// The amount texts of the deal must parse, because the value is taken right after a check that
// records a failure without stopping the test.
FinanceRow row_of(const Deal& deal, std::int64_t sort_key) {
  auto row = build_finance_row(deal, sort_key);
  EXPECT_TRUE(row.ok());
  return row.value();
}

// Rows d10 (newest) .. d1, all sales with fee 1000 and nothing received.
std::vector<FinanceRow> plain_rows(int n) {
  std::vector<FinanceRow> rows;
  // Counting down gives sort keys n..1, so the rows already have the descending order
  // build_finance_page requires and need no sort here.
  for (int i = n; i >= 1; --i) rows.push_back(row_of(sample_deal("d" + std::to_string(i)), i));
  return rows;
}

TEST(FinanceQuery, ReadsKnownKeysAndRefusesTheRest) {
  auto parsed = finance_query_from_value(JsonValue::parse(
      R"({"search":"x","due":"pending","type":"sale","page":-3,"size":500,"today":"t","period":"p","chart":"years","year":"y","focusProperty":null})"));
  ASSERT_TRUE(parsed.ok()) << parsed.error().description;
  // Reading keeps a negative page and an oversized size as sent. Bringing them into range is the
  // job of build_finance_page, which PagingClamps covers.
  EXPECT_EQ(parsed.value().page, -3);
  EXPECT_EQ(parsed.value().size, 500);
  EXPECT_EQ(parsed.value().chart, FinanceChart::Years);
  EXPECT_FALSE(parsed.value().focus_property.has_value());

  // One rule is broken per text: missing year, unknown chart word, unknown key, null for a text,
  // fractional page, null page, a size of 2^64-1 that does not fit a signed 64-bit integer, a
  // number for a text, and an array in place of the object.
  const char* refused[] = {
      R"({"today":"t","period":"p","chart":"months"})",
      R"({"today":"t","period":"p","chart":"weeks","year":"y"})",
      R"({"today":"t","period":"p","chart":"months","year":"y","extra":1})",
      R"({"today":"t","period":"p","chart":"months","year":"y","search":null})",
      R"({"today":"t","period":"p","chart":"months","year":"y","page":1.5})",
      R"({"today":"t","period":"p","chart":"months","year":"y","page":null})",
      R"({"today":"t","period":"p","chart":"months","year":"y","size":18446744073709551615})",
      R"({"today":1,"period":"p","chart":"months","year":"y"})",
      R"(["t","p","months","y"])",
  };
  for (const char* text : refused) EXPECT_FALSE(finance_query_from_value(JsonValue::parse(text)).ok()) << text;
}

TEST(FinanceQuery, PayloadFailureIsTheRequestFieldError) {
  auto missing = parse_finance_query(JsonValue::parse("{}"));
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().code, "VALIDATION_ERROR");
  EXPECT_EQ(missing.error().message, "بيانات الطلب غير صالحة: غير محدد");
}

struct PagingCase {
  std::int64_t rows, page, size;
  std::int64_t want_page;
  std::vector<std::string> want_ids;
};

// The page is held between 1 and the last page, and the size between 1 and 100. With 25 rows of
// size 10 there are 3 pages, so page 7 answers page 3. Sizes 0 and -5 act as 1, so page 2 of 3
// rows holds just d2. With no rows the page is still 1.
TEST(FinancePage, PagingClamps) {
  const PagingCase cases[] = {
      {25, 1, 10, 1, {"d25", "d24", "d23", "d22", "d21", "d20", "d19", "d18", "d17", "d16"}},
      {25, 3, 10, 3, {"d5", "d4", "d3", "d2", "d1"}},
      {25, 7, 10, 3, {"d5", "d4", "d3", "d2", "d1"}},
      {3, 0, 10, 1, {"d3", "d2", "d1"}},
      {3, -4, 10, 1, {"d3", "d2", "d1"}},
      {3, 2, 0, 2, {"d2"}},
      {3, 3, -5, 3, {"d1"}},
      {150, 1, 500, 1, {}},
      {0, 5, 10, 1, {}},
  };
  for (const PagingCase& c : cases) {
    FinanceQuery q = base_query();
    q.page = c.page;
    q.size = c.size;
    auto rows = plain_rows(static_cast<int>(c.rows));
    auto built = build_finance_page(rows, q);
    EXPECT_EQ(built.answer["page"], c.want_page) << c.rows << " " << c.page << " " << c.size;
    EXPECT_EQ(built.answer["found"], c.rows);
    // The oversized case checks only the count of 100 ids, so the empty want_ids in its table
    // entry is not compared.
    if (c.size == 500) {
      EXPECT_EQ(built.page_ids.size(), 100u);
    } else {
      EXPECT_EQ(built.page_ids, c.want_ids);
    }
  }
}

TEST(FinancePage, EmptyOfficeAnswersExactly) {
  auto built = build_finance_page({}, base_query());
  // Comparing the whole text also fixes the key order, the amounts as strings beside the counts as
  // numbers, twelve month buckets even without data, and the absence of a usd member.
  EXPECT_EQ(write_reply_text(built.answer),
            R"({"buckets":["2025-01","2025-02","2025-03","2025-04","2025-05","2025-06","2025-07","2025-08","2025-09","2025-10","2025-11","2025-12"],"collected":"0","dueCounts":{"complete":0,"outstanding":0,"pending":0,"settled":0,"settlement":0},"endingLeases":0,"found":0,"page":1,"refundDue":"0","refunded":"0","remaining":"0","total":0,"values":["0","0","0","0","0","0","0","0","0","0","0","0"],"years":["2025"]})");
  EXPECT_FALSE(built.focus_id.has_value());
}

TEST(FinancePage, PeriodTotalsChartAndCurrencies) {
  // Expected figures, in thousandths: dinar has 100.000 - 30.000 = 70.000 net against a fee of
  // 500.000, so 430.000 remains. heavy has 50.000 - 40.000 = 10.000 net against no fee, so 10.000
  // is due back. usd has 700.000 of 2000.000, so 1300.000 remains, kept apart from the dinar
  // figures.
  Deal dinar = sample_deal("dinar", "500.000");
  dinar.receipts = {receipt("100.000", "2025-03-10")};
  dinar.refunds = std::vector<Refund>{refund("30.000", "2025-03-20")};
  Deal heavy_refund = sample_deal("heavy", "0.000");
  heavy_refund.date = "2024-11-02";
  heavy_refund.receipts = {receipt("50.000", "2024-12-01")};
  heavy_refund.refunds = std::vector<Refund>{refund("40.000", "2025-04-02")};
  Deal dollars = sample_deal("usd", "2000.000");
  dollars.currency = "USD";
  dollars.receipts = {receipt("700.000", "2025-03-01")};
  std::vector<FinanceRow> rows = {row_of(dollars, 3), row_of(heavy_refund, 2), row_of(dinar, 1)};

  FinanceQuery march = base_query();
  auto built = build_finance_page(rows, march);
  const ReplyValue& a = built.answer;
  // Collected is net of the refunds dated in the period: 100000 received in March less 30000
  // refunded.
  EXPECT_EQ(a["collected"], "70000");
  EXPECT_EQ(a["refunded"], "30000");
  EXPECT_EQ(a["remaining"], "430000");
  EXPECT_EQ(a["refundDue"], "10000");
  // Index 2 is March and index 3 April. April holds only the refund of heavy, so its value is
  // negative.
  EXPECT_EQ(a["values"][2], "70000");
  EXPECT_EQ(a["values"][3], "-40000");
  EXPECT_EQ(a["usd"]["collected"], "700000");
  EXPECT_EQ(a["usd"]["remaining"], "1300000");
  EXPECT_EQ(a["usd"]["values"][2], "700000");
  EXPECT_EQ(a["total"], 3);
  EXPECT_EQ(a["dueCounts"]["outstanding"], 2);
  EXPECT_EQ(a["dueCounts"]["settlement"], 1);
  EXPECT_EQ(a["years"], JsonValue::parse(R"(["2024","2025"])"));

  FinanceQuery april = base_query();
  april.period = "2025-04";
  auto april_built = build_finance_page(rows, april);
  EXPECT_EQ(april_built.answer["collected"], "-40000");
  EXPECT_EQ(april_built.answer["refunded"], "40000");
  // The period selects movements by date, while the remaining amount is taken over the whole life
  // of each deal and stays the same.
  EXPECT_EQ(april_built.answer["remaining"], a["remaining"]);

  FinanceQuery all_time = base_query();
  // An empty prefix matches every date, so collected is 70000 from dinar plus 10000 from heavy.
  all_time.period = "";
  all_time.chart = FinanceChart::Years;
  auto years = build_finance_page(rows, all_time);
  EXPECT_EQ(years.answer["collected"], "80000");
  EXPECT_EQ(years.answer["buckets"], JsonValue::parse(R"(["2024","2025"])"));
  // 2024 has the 50000 receipt of heavy. 2025 has 100000 - 30000 - 40000 = 30000, since a refund
  // counts in the year of its own date and not in that of its receipt.
  EXPECT_EQ(years.answer["values"], JsonValue::parse(R"(["50000","30000"])"));
  EXPECT_EQ(years.answer["usd"]["values"], JsonValue::parse(R"(["0","700000"])"));

  FinanceQuery no_dollars = base_query();
  // The usd member appears only when some row is in dollars.
  auto dinar_only = build_finance_page({row_of(dinar, 1)}, no_dollars);
  EXPECT_FALSE(dinar_only.answer.contains("usd"));
}

TEST(FinancePage, FiltersNarrowOnlyTheList) {
  Deal rent = sample_deal("rent");
  rent.type = TransactionType::Rent;
  rent.buyer = "حسن";
  rent.phone = "07801112222";
  Deal sale = sample_deal("sale");
  sale.buyer = "أحمد";
  Deal pending = sample_deal("pending");
  pending.commission_pending = true;
  std::vector<FinanceRow> rows = {row_of(pending, 3), row_of(sale, 2), row_of(rent, 1)};

  struct FilterCase {
    const char* search;
    const char* due;
    const char* type;
    std::vector<std::string> ids;
  };
  // A blank search filters nothing, while an unknown due word matches nothing. A name is found
  // across spellings of alef, a phone by its international form or its leading digits, and the
  // last case shows that filters combine: the buyer matches but the deal is a rent.
  const FilterCase cases[] = {
      {"", "", "", {"pending", "sale", "rent"}},
      {"   ", "", "", {"pending", "sale", "rent"}},
      {"", "foo", "", {}},
      {"", "pending", "", {"pending"}},
      {"", "", "rent", {"rent"}},
      {"", "outstanding", "sale", {"sale"}},
      {"احمد", "", "", {"sale"}},
      {"+964 780 111 2222", "", "", {"rent"}},
      {"0780111", "", "", {"rent"}},
      {"حسن", "", "sale", {}},
  };
  for (const FilterCase& c : cases) {
    FinanceQuery q = base_query();
    q.search = c.search;
    q.due = c.due;
    q.type = c.type;
    auto built = build_finance_page(rows, q);
    EXPECT_EQ(built.page_ids, c.ids) << c.search << "|" << c.due << "|" << c.type;
    EXPECT_EQ(built.answer["found"], c.ids.size());
    EXPECT_EQ(built.answer["total"], 3);
    EXPECT_EQ(built.answer["dueCounts"]["pending"], 1);
    // The sale and the rent each owe their full 1000.000. The pending deal adds nothing, because
    // build_finance_row leaves its remaining amount at 0.
    EXPECT_EQ(built.answer["remaining"], "2000000");
  }
}

TEST(FinancePage, EndingLeases) {
  auto rent_ending = [](std::string id, std::string start, int months) {
    Deal d = sample_deal(std::move(id));
    d.type = TransactionType::Rent;
    d.start = std::move(start);
    d.months = months;
    return d;
  };
  // today 2025-03-15: ends 2025-04-14 (30 days) counts, 2025-04-15 (31 days)
  // does not, one that ended last year counts, a returned one does not.
  Deal returned = rent_ending("returned", "2024-01-01", 1);
  // build_finance_row gives a returned deal no lease end, which is what keeps it out of the count.
  returned.returned = true;
  std::vector<FinanceRow> rows = {row_of(rent_ending("in30", "2025-03-14", 1), 4),
                                  row_of(rent_ending("in31", "2025-03-15", 1), 3),
                                  row_of(rent_ending("past", "2024-01-01", 1), 2), row_of(returned, 1)};
  auto built = build_finance_page(rows, base_query());
  EXPECT_EQ(built.answer["endingLeases"], 2);
  FinanceQuery bad_today = base_query();
  // A today that is no date makes the lease count 0 instead of failing the answer, yet its first
  // four characters are still listed among the years.
  bad_today.today = "20x5-03-15";
  auto invalid = build_finance_page(rows, bad_today);
  EXPECT_EQ(invalid.answer["endingLeases"], 0);
  EXPECT_EQ(invalid.answer["years"], JsonValue::parse(R"(["2025","20x5"])"));
}

TEST(FinancePage, FocusIsTheFirstOpenDealOfTheProperty) {
  Deal old_returned = sample_deal("old");
  old_returned.property_id = "p";
  old_returned.returned = true;
  Deal newer = sample_deal("new");
  newer.property_id = "p";
  Deal other = sample_deal("other");
  std::vector<FinanceRow> rows = {row_of(other, 3), row_of(newer, 2), row_of(old_returned, 1)};
  FinanceQuery q = base_query();
  q.focus_property = "p";
  q.type = "rent";  // the filter does not hide the focus
  EXPECT_EQ(build_finance_page(rows, q).focus_id, "new");
  // Removing the open deal leaves only the returned one for the property, and that does not
  // qualify as focus.
  rows.erase(rows.begin() + 1);
  EXPECT_FALSE(build_finance_page(rows, q).focus_id.has_value());
}

TEST(SortFinanceRows, StableDescendingForShortAndLongLists) {
  // 20 and 21 lie on either side of the switch from insertion to merge sort.
  for (int n : {0, 1, 5, 20, 21, 300}) {
    std::vector<FinanceRow> rows;
    for (int i = 0; i < n; ++i) {
      FinanceRow row;
      // The keys cycle through 0..12, so longer lists hold many ties. The id records the input
      // position, which makes a swap of equal keys visible.
      row.sort_key = (i * 7919) % 13;
      row.deal_id = std::to_string(i);
      rows.push_back(row);
    }
    auto expected = rows;
    std::stable_sort(expected.begin(), expected.end(),
                     [](const FinanceRow& a, const FinanceRow& b) { return a.sort_key > b.sort_key; });
    sort_finance_rows(rows);
    EXPECT_EQ(rows, expected) << n;
  }
}

TEST(MergeFinanceRows, EqualsAStableSortOfBothLists) {
  std::mt19937 random(3);
  for (int round = 0; round < 50; ++round) {
    std::vector<FinanceRow> rows, more;
    // Keys 0..9 over 30 and 10 rows give ties within and between the lists. On a tie the entry
    // from rows must come before the one from more, as in the concatenated list sorted below.
    for (int i = 0; i < 40; ++i) {
      FinanceRow row;
      row.sort_key = static_cast<std::int64_t>(random() % 10);
      row.deal_id = std::to_string(i);
      (i < 30 ? rows : more).push_back(row);
    }
    std::vector<FinanceRow> expected = rows;
    expected.insert(expected.end(), more.begin(), more.end());
    std::stable_sort(expected.begin(), expected.end(),
                     [](const FinanceRow& a, const FinanceRow& b) { return a.sort_key > b.sort_key; });
    sort_finance_rows(rows);
    sort_finance_rows(more);
    merge_finance_rows(rows, std::move(more));
    EXPECT_EQ(rows, expected);
  }
}

}  // namespace
}  // namespace hesto
