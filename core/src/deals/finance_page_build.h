// The finance page's query and the pure computation of its answer from the
// prepared rows (finance_row.h). Reading the rows from the store and keeping
// them fresh is finance_page.h; this file reads nothing and changes nothing.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "deals/finance_row.h"
#include "json/json_reader.h"
#include "json/json_writer.h"
#include "base/result.h"

namespace hesto {

enum class FinanceChart { Months, Years };

// The decoded `query` of finance_page.
struct FinanceQuery {
  std::string search;
  std::string due;   // a DueStatus word; empty means all
  std::string type;  // a transaction type word; empty means all
  std::int64_t page = 1;
  std::int64_t size = 10;
  std::string today;   // the caller's today, "YYYY-MM-DD" (not checked)
  std::string period;  // date prefix of the totals period (not checked)
  FinanceChart chart = FinanceChart::Months;
  std::string year;  // the year of the months chart (not checked)
  std::optional<std::string> focus_property;
  bool operator==(const FinanceQuery&) const = default;
};

// Reads the query from a JSON object of at most the ten known keys: `search`,
// `due`, `type` (texts, default empty), `page` (default 1), `size` (default
// 10; signed 64-bit integers), `today`, `period`, `chart` ("months" or
// "years"), `year` (required texts), `focusProperty` (text or null). An
// unknown key, a null where a text or integer is due, or a wrong type fails.
JsonResult<FinanceQuery> finance_query_from_value(const JsonValue& value);

// The payload member `query` read as above; a failure is the request-field
// failure of the key `query` (WARN line, VALIDATION_ERROR "بيانات الطلب غير
// صالحة: غير محدد").
Result<FinanceQuery> parse_finance_query(const JsonValue& payload);

// Sorts by sort_key descending, stably (insertion for up to 20 rows, a merge
// sort above).
void sort_finance_rows(std::vector<FinanceRow>& rows);

// Merges `more` (sorted like sort_finance_rows) into `rows` (sorted): the
// order a stable sort of `rows` followed by `more` gives.
void merge_finance_rows(std::vector<FinanceRow>& rows, std::vector<FinanceRow>&& more);

// The answer without `rows` and `focus`, with the deal ids of the page in
// list order and the focus deal's id, if any.
struct FinancePageBuild {
  ReplyValue answer;
  std::vector<std::string> page_ids;
  std::optional<std::string> focus_id;
};

// The computation over the rows (sorted by sort_key descending): the filters
// narrow only the page; every count, total and chart value covers all rows.
FinancePageBuild build_finance_page(const std::vector<FinanceRow>& rows, const FinanceQuery& query);

}  // namespace hesto
