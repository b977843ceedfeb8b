/*
 * Turns one deal into the row the finance page works from. The Deal overload converts to
 * DealFigures and hands over to the other, which parses receipts, refunds and fee in that order
 * and returns the first parse error. The net of the movements against the fee then gives the open
 * amounts and the due status, and that status in turn decides whether a lease end is worked out.
 * Years and search forms are derived last.
 */
#include "deals/finance_row.h"

#include <algorithm>

#include "text/search_text.h"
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
  // Keeps the order of first appearance, which puts the closing year in front.
  if (std::find(years.begin(), years.end(), year) == years.end()) years.emplace_back(year);
}

}  // namespace

std::string_view year_prefix(std::string_view text) {
  std::size_t units = 0;
  std::size_t at = 0;
  while (at < text.size()) {
    // Cut to the bytes left, so a sequence broken off at the end does not run past the text.
    const std::size_t length = std::min(sequence_length(static_cast<unsigned char>(text[at])), text.size() - at);
    // A four-byte character takes two UTF-16 units, so after three letters it no longer fits and
    // the prefix ends before it.
    const std::size_t width = length == 4 ? 2 : 1;
    if (units + width > 4) break;
    units += width;
    at += length;
  }
  return text.substr(0, at);
}

Result<FinanceRow> build_finance_row(const DealFigures& deal, std::int64_t sort_key) {
  FinanceRow row;
  // One pass over the amounts, in the order of the totals: receipts,
  // refunds, then the fee.
  row.movements.reserve(deal.receipts.size() + deal.refunds.size());
  Money received = 0;
  Money refunded = 0;
  for (const DealFigures::Movement& receipt : deal.receipts) {
    HESTO_TRY_ASSIGN(const Money amount, parse_fixed_point(receipt.amount, 3));
    received += amount;
    row.movements.push_back({amount, std::string(receipt.date), MoneyMovement::Kind::Receipt});
  }
  for (const DealFigures::Movement& refund : deal.refunds) {
    HESTO_TRY_ASSIGN(const Money amount, parse_fixed_point(refund.amount, 3));
    refunded += amount;
    row.movements.push_back({amount, std::string(refund.date), MoneyMovement::Kind::Refund});
  }
  HESTO_TRY_ASSIGN(const Money fee, parse_fixed_point(deal.fee, 3));
  const Money net = received - refunded;
  // A pending commission leaves both amounts at 0. Otherwise at most one is set: a fee of 500000
  // and a net of 70000 leave 430000 remaining, and an equal net leaves both at 0.
  if (!deal.commission_pending) {
    if (net < fee) row.remaining = fee - net;
    if (net > fee) row.refund_due = net - fee;
  }
  row.due_status = due_status_of(deal.commission_pending, deal.cancelled, net, fee);
  row.cancelled = deal.cancelled;
  row.returned = deal.returned;
  if (row.due_status != DueStatus::Pending && deal.type == TransactionType::Rent && !row.cancelled &&
      !row.returned && deal.months >= 1 && deal.months <= 120) {
    const FeeRule rule = deal.fee_rule == 2 ? FeeRule::kFromStartDay : FeeRule::kCalendarMonths;
    auto end = rent_term_end(deal.start, static_cast<int>(deal.months), rule);
    // A start date that does not read leaves the lease end empty and does not fail the row.
    if (end.ok()) row.lease_end = end.value();
  }
  add_year(row.years, year_prefix(deal.date));
  for (const MoneyMovement& movement : row.movements) add_year(row.years, year_prefix(movement.date));

  std::string joined;
  joined.reserve(deal.title.size() + deal.buyer.size() + deal.phone.size() + 2);
  joined.append(deal.title).append(" ").append(deal.buyer).append(" ").append(deal.phone);
  row.search_text = normalize_search_text(joined);
  row.phone_form = phone_search_form_clients(clean_phone_text_clients(trim_page_whitespace(deal.phone)));

  row.type = deal.type;
  row.sort_key = sort_key;
  row.deal_id = deal.id;
  row.property_id = deal.property_id;
  row.usd = deal.currency.has_value() && *deal.currency == "USD";
  return row;
}

Result<FinanceRow> build_finance_row(const Deal& deal, std::int64_t sort_key) {
  return build_finance_row(figures_of(deal), sort_key);
}

}  // namespace hesto
