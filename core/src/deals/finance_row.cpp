#include "deals/finance_row.h"

#include <algorithm>

#include "properties/search_text.h"
#include "deals/rent_terms.h"

namespace hesto {

namespace {

// Bytes of the UTF-8 sequence that starts with `lead` (1 for a stray byte).
std::size_t sequence_length(unsigned char lead) {
  if (lead < 0xC0) return 1;
  if (lead < 0xE0) return 2;
  if (lead < 0xF0) return 3;
  return 4;
}

void add_year(std::vector<std::string>& years, std::string_view year) {
  if (std::find(years.begin(), years.end(), year) == years.end()) years.emplace_back(year);
}

}  // namespace

std::string_view year_prefix(std::string_view text) {
  std::size_t units = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
    const std::size_t width = length == 4 ? 2 : 1;
    if (units + width > 4) break;
    units += width;
    at += length;
  }
  return text.substr(0, at);
}

Result<FinanceRow> build_finance_row(const Deal& deal, std::int64_t sort_key) {
  HESTO_TRY_ASSIGN(const DealTotals totals, deal_totals(deal));
  HESTO_TRY_ASSIGN(const Money fee, parse_fixed_point(deal.fee, 3));
  FinanceRow row;
  row.due_status = due_status_of(deal, totals.net, fee);
  row.cancelled = deal.cancelled.value_or(false);
  row.returned = deal.returned;
  if (row.due_status != DueStatus::Pending && deal.type == TransactionType::Rent && !row.cancelled &&
      !row.returned) {
    const FeeRule rule = deal.fee_rule == 2 ? FeeRule::kFromStartDay : FeeRule::kCalendarMonths;
    const std::int64_t months = deal.months;
    if (months >= 1 && months <= 120) {
      auto end = rent_term_end(deal.start, static_cast<int>(months), rule);
      if (end.ok()) row.lease_end = end.value();
    }
  }
  row.movements.reserve(deal.receipts.size() + (deal.refunds ? deal.refunds->size() : 0));
  for (const Receipt& receipt : deal.receipts) {
    HESTO_TRY_ASSIGN(const Money amount, parse_fixed_point(effective_amount_text(receipt), 3));
    row.movements.push_back({amount, receipt.date, MoneyMovement::Kind::Receipt});
  }
  if (deal.refunds) {
    for (const Refund& refund : *deal.refunds) {
      HESTO_TRY_ASSIGN(const Money amount, parse_fixed_point(refund.amount, 3));
      row.movements.push_back({amount, refund.date, MoneyMovement::Kind::Refund});
    }
  }
  add_year(row.years, year_prefix(deal.date));
  for (const MoneyMovement& movement : row.movements) add_year(row.years, year_prefix(movement.date));

  std::string joined;
  joined.reserve(deal.title.size() + deal.buyer.size() + deal.phone.size() + 2);
  joined.append(deal.title).append(" ").append(deal.buyer).append(" ").append(deal.phone);
  row.search_text = normalize_search_text(joined);
  row.phone_form = phone_search_form_clients(clean_phone_text_clients(trim_page_whitespace(deal.phone)));

  row.remaining = totals.remaining;
  row.refund_due = totals.refund_due;
  row.type = deal.type;
  row.sort_key = sort_key;
  row.deal_id = deal.id;
  row.property_id = deal.property_id;
  row.usd = deal.currency.has_value() && *deal.currency == "USD";
  return row;
}

}  // namespace hesto
