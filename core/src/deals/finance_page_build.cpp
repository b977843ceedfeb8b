/*
 * Reads the finance query and computes the page from rows already in memory, with no access to the
 * store. build_finance_page goes over the rows several times: to count and pick the matches, to
 * find the focus deal, to gather years, and to add up the money. The search, due and type filters
 * affect only the found count and the page's ids; totals, sums and chart values cover every deal.
 * The sorting and merging helpers keep the descending sort_key order that paging relies on.
 */
#include "deals/finance_page_build.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <fmt/format.h>
#include <set>
#include <string_view>

#include "text/search_text.h"
#include "store/request_field.h"

namespace hesto {

namespace {

// The error text for an unknown key lists the names in this order.
constexpr std::array<std::string_view, 10> kQueryKeys = {"search", "due",    "type",  "page", "size",
                                                         "today",  "period", "chart", "year", "focusProperty"};
// The position matters: finance_query_from_value takes index 0 as months and anything else as
// years.
constexpr std::array<std::string_view, 2> kChartWords = {"months", "years"};

JsonError unknown_query_key(std::string_view key) {
  std::string expected;
  for (std::string_view k : kQueryKeys) {
    if (!expected.empty()) expected += ", ";
    expected += fmt::format("`{}`", k);
  }
  return json_data_error(fmt::format("unknown field `{}`, expected one of {}", key, expected));
}

// Sums of one currency.
struct CurrencySums {
  // Net of refunds: a receipt of 500 and a refund of 200 in the period leave 300 here and 200 in
  // `refunded`.
  Money collected = 0;
  Money refunded = 0;
  Money remaining = 0;
  Money refund_due = 0;
  // One net amount per chart bucket, at the same index as in `buckets`.
  std::vector<Money> values;
};

// True at a character boundary of UTF-8 text (the end counts).
bool is_char_boundary(std::string_view text, std::size_t at) {
  // Bytes of the form 10xxxxxx continue a character, so a cut just before one would split it.
  return at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// An empty filter lets every row through, and the filters that are set must all match.
bool row_matches(const FinanceRow& row, const PreparedQuery& search, std::string_view due, std::string_view type) {
  if (!search.text.empty()) {
    const bool text_hit = row.search_text.find(search.text) != std::string::npos;
    // The empty test is needed because find() with an empty text succeeds at 0, which would make
    // every row a phone hit.
    const bool phone_hit = !search.phone.empty() && row.phone_form.find(search.phone) != std::string::npos;
    if (!text_hit && !phone_hit) return false;
  }
  if (!due.empty() && due_status_word(row.due_status) != due) return false;
  if (!type.empty() && transaction_type_word(row.type) != type) return false;
  return true;
}

ReplyValue money_values(const std::vector<Money>& values) {
  ReplyValue out = ReplyValue::array();
  for (Money v : values) out.push_back(format_int128(v));
  return out;
}

}  // namespace

JsonResult<FinanceQuery> finance_query_from_value(const JsonValue& value) {
  if (!value.is_object()) return invalid_type(value, "struct FinanceQuery");
  FinanceQuery query;
  bool has_today = false, has_period = false, has_chart = false, has_year = false;
  // Members are handled in the order they arrive, so a bad value or unknown key is reported before
  // any missing field.
  for (const auto& [key, member] : object_members(value)) {
    if (key == "search") {
      HESTO_TRY_ASSIGN(query.search, read_string(member));
    } else if (key == "due") {
      HESTO_TRY_ASSIGN(query.due, read_string(member));
    } else if (key == "type") {
      HESTO_TRY_ASSIGN(query.type, read_string(member));
    } else if (key == "page") {
      HESTO_TRY_ASSIGN(query.page, read_int64(member));
    } else if (key == "size") {
      HESTO_TRY_ASSIGN(query.size, read_int64(member));
    } else if (key == "today") {
      HESTO_TRY_ASSIGN(query.today, read_string(member));
      has_today = true;
    } else if (key == "period") {
      HESTO_TRY_ASSIGN(query.period, read_string(member));
      has_period = true;
    } else if (key == "chart") {
      HESTO_TRY_ASSIGN(const std::size_t word, read_word(member, kChartWords));
      query.chart = word == 0 ? FinanceChart::Months : FinanceChart::Years;
      has_chart = true;
    } else if (key == "year") {
      HESTO_TRY_ASSIGN(query.year, read_string(member));
      has_year = true;
    } else if (key == "focusProperty") {
      HESTO_TRY_ASSIGN(query.focus_property, read_optional_string(member));
    } else {
      return unknown_query_key(key);
    }
  }
  // Only these four are required. Other absent keys keep the defaults of FinanceQuery.
  if (!has_today) return missing_field("today");
  if (!has_period) return missing_field("period");
  if (!has_chart) return missing_field("chart");
  if (!has_year) return missing_field("year");
  return query;
}

Result<FinanceQuery> parse_finance_query(const JsonValue& payload) {
  static const JsonValue kNull;
  const JsonValue* member = find_member(payload, "query");
  // An absent `query` goes through the same reader as a present one, so both report errors in one
  // form.
  auto query = finance_query_from_value(member != nullptr ? *member : kNull);
  if (!query.ok()) return request_field_error("query", query.error());
  return std::move(query).value();
}

// Sorts by descending sort_key and keeps equal keys in their existing order in both branches, so
// the list size never changes the result.
void sort_finance_rows(std::vector<FinanceRow>& rows) {
  if (rows.size() < 2) return;
  if (rows.size() <= 20) {
    for (std::size_t i = 1; i < rows.size(); ++i) {
      std::size_t j = i;
      // The strict comparison stops at an equal key, which keeps the sort stable. Keys 5, 7, 9
      // become 7, 5, 9 and then 9, 7, 5.
      while (j > 0 && rows[j - 1].sort_key < rows[j].sort_key) {
        std::swap(rows[j - 1], rows[j]);
        --j;
      }
    }
    return;
  }
  std::stable_sort(rows.begin(), rows.end(),
                   [](const FinanceRow& a, const FinanceRow& b) { return a.sort_key > b.sort_key; });
}

// Both lists must already be in descending order. On equal keys the rows already present come
// first: 9, 5, 2 merged with 7, 5 gives 9, 7, 5, 5, 2 with the old 5 ahead.
void merge_finance_rows(std::vector<FinanceRow>& rows, std::vector<FinanceRow>&& more) {
  if (more.empty()) return;
  // Kept as an offset because the insert may reallocate and invalidate iterators.
  const auto middle = static_cast<std::ptrdiff_t>(rows.size());
  rows.insert(rows.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  std::inplace_merge(rows.begin(), rows.begin() + middle, rows.end(),
                     [](const FinanceRow& a, const FinanceRow& b) { return a.sort_key > b.sort_key; });
}

FinancePageBuild build_finance_page(const std::vector<FinanceRow>& rows, const FinanceQuery& query) {
  FinancePageBuild out;
  // The limit of at least 1 also protects the division by `size` below.
  const std::int64_t size = std::clamp<std::int64_t>(query.size, 1, 100);
  const PreparedQuery search = prepare_search_query(query.search);

  // Filter and page.
  std::int64_t found = 0;
  for (const FinanceRow& row : rows) found += row_matches(row, search, query.due, query.type) ? 1 : 0;
  // Rounds up: 41 matches at size 20 give (41 + 19) / 20 = 3 pages. No matches still give one
  // empty page.
  const std::int64_t pages = std::max<std::int64_t>(1, (found + size - 1) / size);
  // A page past the end becomes the last one: page 9 of 3 turns into 3, which starts at match 40
  // counted from 0.
  const std::int64_t page = std::clamp<std::int64_t>(query.page, 1, pages);
  const std::int64_t first = (page - 1) * size;
  std::int64_t index = 0;
  for (const FinanceRow& row : rows) {
    if (static_cast<std::int64_t>(out.page_ids.size()) >= size) break;
    if (!row_matches(row, search, query.due, query.type)) continue;
    // `index` counts matches, not rows, so the skipped ones are those shown on earlier pages.
    if (index++ >= first) out.page_ids.push_back(row.deal_id);
  }

  // Focus: the first open deal of the property in the whole list.
  if (query.focus_property) {
    // Ignores the filters and the page, so the focus deal need not be among page_ids. The first
    // hit has the highest sort_key.
    for (const FinanceRow& row : rows) {
      if (row.property_id == *query.focus_property && !row.returned && !row.cancelled) {
        out.focus_id = row.deal_id;
        break;
      }
    }
  }

  // Years and chart buckets.
  std::set<std::string_view> years;
  // The current year is offered even when no deal has a date in it. The set removes duplicates and
  // sorts the years, and its views of row years need `rows` to stay alive.
  years.insert(year_prefix(query.today));
  for (const FinanceRow& row : rows)
    for (const std::string& year : row.years) years.insert(year);
  std::vector<std::string> buckets;
  if (query.chart == FinanceChart::Years) {
    buckets.assign(years.begin(), years.end());
  } else {
    // Always twelve keys, such as "2024-01" to "2024-12", so months without money still show a
    // zero.
    for (int month = 1; month <= 12; ++month) buckets.push_back(fmt::format("{}-{:02d}", query.year, month));
  }
  // Bucket lookup by key length, shortest first.
  std::vector<std::size_t> lengths;
  // Year keys come from stored text and may differ in length. Each distinct length is tried once
  // per date.
  for (const std::string& key : buckets) lengths.push_back(key.size());
  std::sort(lengths.begin(), lengths.end());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());
  std::vector<std::pair<std::string_view, std::size_t>> bucket_index;
  // The views point into `buckets`, which must not change from here on. The stored index leads
  // back to the display order after sorting.
  for (std::size_t i = 0; i < buckets.size(); ++i) bucket_index.emplace_back(buckets[i], i);
  std::stable_sort(bucket_index.begin(), bucket_index.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  auto find_bucket = [&](std::string_view key) -> std::optional<std::size_t> {
    auto it = std::lower_bound(bucket_index.begin(), bucket_index.end(), key,
                               [](const auto& entry, std::string_view k) { return entry.first < k; });
    // lower_bound gives the first key not less than the one sought, which may be a different key.
    if (it == bucket_index.end() || it->first != key) return std::nullopt;
    return it->second;
  };

  // Sums over all rows.
  std::array<std::int64_t, kDueStatusCount> due_counts{};
  std::int64_t ending_leases = 0;
  // If today's date cannot be parsed, the count of ending leases stays 0 and the rest is computed
  // as usual.
  const auto today = parse_iso_date(query.today);
  CurrencySums iqd, usd;
  iqd.values.assign(buckets.size(), 0);
  usd.values.assign(buckets.size(), 0);
  bool any_usd = false;
  const std::string_view period = query.period;
  for (const FinanceRow& row : rows) {
    CurrencySums& sums = row.usd ? usd : iqd;
    any_usd = any_usd || row.usd;
    due_counts[static_cast<std::size_t>(row.due_status)] += 1;
    // What is still owed is summed whatever the period; only collected and refunded money is
    // limited to it.
    sums.remaining += row.remaining;
    sums.refund_due += row.refund_due;
    // Thirty days counts and 31 does not. There is no lower bound in this test.
    if (today && row.lease_end && days_between(*today, *row.lease_end) < 31) ++ending_leases;
    for (const MoneyMovement& movement : row.movements) {
      const bool refund = movement.kind == MoneyMovement::Kind::Refund;
      const Money signed_amount = refund ? -movement.amount : movement.amount;
      const std::string_view date = movement.date;
      // The period is a plain text prefix: "2024-03" takes in "2024-03-05", and an empty period
      // takes in every date.
      if (date.starts_with(period)) {
        sums.collected += signed_amount;
        if (refund) sums.refunded += movement.amount;
      }
      // The chart ignores the period. With length 7, "2024-03-05" is cut to "2024-03" and looked
      // up; a date shorter than the key, or one the cut would split inside a character, is
      // skipped.
      for (std::size_t length : lengths) {
        if (date.size() < length || !is_char_boundary(date, length)) continue;
        if (auto bucket = find_bucket(date.substr(0, length))) sums.values[*bucket] += signed_amount;
      }
    }
  }

  ReplyValue& answer = out.answer;
  answer = ReplyValue::object();
  answer["total"] = static_cast<std::int64_t>(rows.size());
  ReplyValue counts = ReplyValue::object();
  // Statuses without deals are listed with 0. The enum values must run from 0 without gaps, as
  // they index due_counts.
  for (std::size_t i = 0; i < kDueStatusCount; ++i)
    counts[std::string(due_status_word(static_cast<DueStatus>(i)))] = due_counts[i];
  answer["dueCounts"] = std::move(counts);
  answer["endingLeases"] = ending_leases;
  ReplyValue year_list = ReplyValue::array();
  for (std::string_view year : years) year_list.push_back(std::string(year));
  answer["years"] = std::move(year_list);
  // The top-level amounts cover only rows not marked usd; the two currencies are never added
  // together.
  answer["collected"] = format_int128(iqd.collected);
  answer["refunded"] = format_int128(iqd.refunded);
  answer["remaining"] = format_int128(iqd.remaining);
  answer["refundDue"] = format_int128(iqd.refund_due);
  ReplyValue bucket_list = ReplyValue::array();
  for (const std::string& key : buckets) bucket_list.push_back(key);
  answer["buckets"] = std::move(bucket_list);
  answer["values"] = money_values(iqd.values);
  // One dollar deal is enough for this member to appear, even if all its sums are zero.
  if (any_usd) {
    ReplyValue dollars = ReplyValue::object();
    dollars["collected"] = format_int128(usd.collected);
    dollars["refunded"] = format_int128(usd.refunded);
    dollars["remaining"] = format_int128(usd.remaining);
    dollars["refundDue"] = format_int128(usd.refund_due);
    dollars["values"] = money_values(usd.values);
    answer["usd"] = std::move(dollars);
  }
  // `found` counts the filtered deals, unlike `total`. `page` is the number after clamping, which
  // may differ from the one requested.
  answer["found"] = found;
  answer["page"] = page;
  return out;
}

}  // namespace hesto
