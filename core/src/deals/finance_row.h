// The prepared finance entry of one deal: what the finance page needs of a
// deal, read once when the deal is written and reused by every page request,
// so that a request never parses deal JSON or amount texts on its common
// path.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deals/deal_totals.h"
#include "money/money.h"
#include "rental/date_text.h"
#include "deals/deal_record.h"
#include "base/result.h"

namespace hesto {

// One dated money movement of a deal.
struct MoneyMovement {
  enum class Kind : std::uint8_t { Receipt = 0, Refund = 1 };
  Money amount = 0;  // as stored (a receipt's effective amount)
  std::string date;  // the receipt's or refund's date text as stored
  Kind kind = Kind::Receipt;
  bool operator==(const MoneyMovement&) const = default;
};

struct FinanceRow {
  Money remaining = 0;
  Money refund_due = 0;
  TransactionType type = TransactionType::Sale;
  std::int64_t sort_key = 0;  // the row's sort_key; larger is newer
  std::string deal_id;
  std::string property_id;
  std::string search_text;  // normalize_search_text of "title buyer phone"
  std::string phone_form;   // phone_search_form_clients of the cleaned phone
  std::vector<MoneyMovement> movements;  // receipts in order, then refunds
  std::vector<std::string> years;        // distinct years, closing year first
  std::optional<CalendarDate> lease_end;  // term end of an open rent deal
  DueStatus due_status = DueStatus::Pending;
  bool returned = false;
  bool cancelled = false;
  bool usd = false;  // currency is exactly "USD"
  bool operator==(const FinanceRow&) const = default;
};

// The row of a stored deal with the sort key of its table row, or the error
// of the first amount text that does not read (nothing is built then).
Result<FinanceRow> build_finance_row(const Deal& deal, std::int64_t sort_key);
Result<FinanceRow> build_finance_row(const DealFigures& deal, std::int64_t sort_key);

// The leading part of `text` that makes up its year: whole characters while
// their UTF-16 length stays within 4 ("2025-03-01" -> "2025", "203" -> "203").
// A view into `text`.
std::string_view year_prefix(std::string_view text);

}  // namespace hesto
