/*
 * Turns a deal's amount texts into what came in, what went back and what is owed either way, and
 * names the state that follows. deal_totals collects views with figures_of and passes them to
 * totals_of, which also serves figures gathered elsewhere. Callers then give the net and the
 * parsed fee to due_status_of. Money counts thousandths, so "700.000" is 700000.
 */
#include "deals/deal_totals.h"

#include <array>

namespace hesto {

// Presence decides, not value: a receipt corrected to "0.000" counts as zero and does not fall
// back to its first amount.
std::string_view effective_amount_text(const Receipt& receipt) {
  return receipt.corrected_amount ? std::string_view(*receipt.corrected_amount) : std::string_view(receipt.amount);
}

DealFigures figures_of(const Deal& deal) {
  DealFigures f;
  f.fee_rule = deal.fee_rule;
  if (deal.currency) f.currency = *deal.currency;
  f.cancelled = deal.cancelled.value_or(false);
  f.commission_pending = deal.commission_pending.value_or(false);
  f.returned = deal.returned;
  f.type = deal.type;
  f.months = deal.months;
  f.id = deal.id;
  f.property_id = deal.property_id;
  f.title = deal.title;
  f.start = deal.start;
  f.date = deal.date;
  f.fee = deal.fee;
  f.buyer = deal.buyer;
  f.phone = deal.phone;
  f.receipts.reserve(deal.receipts.size());
  for (const Receipt& receipt : deal.receipts) f.receipts.push_back({effective_amount_text(receipt), receipt.date});
  if (deal.refunds) {
    f.refunds.reserve(deal.refunds->size());
    for (const Refund& refund : *deal.refunds) f.refunds.push_back({refund.amount, refund.date});
  }
  return f;
}

Result<DealTotals> totals_of(const DealFigures& figures) {
  DealTotals totals;
  for (const DealFigures::Movement& receipt : figures.receipts) {
    HESTO_TRY_ASSIGN(const Money amount, parse_fixed_point(receipt.amount, 3));
    totals.received += amount;
  }
  for (const DealFigures::Movement& refund : figures.refunds) {
    HESTO_TRY_ASSIGN(const Money amount, parse_fixed_point(refund.amount, 3));
    totals.refunded += amount;
  }
  totals.net = totals.received - totals.refunded;
  HESTO_TRY_ASSIGN(const Money fee, parse_fixed_point(figures.fee, 3));
  // The fee is parsed before this test, so an unreadable fee fails a pending deal too. With a fee
  // of 1000000, a net of 700000 leaves 300000 remaining and a net of 1200000 leaves 200000 to
  // refund.
  if (!figures.commission_pending) {
    if (totals.net < fee) totals.remaining = fee - totals.net;
    if (totals.net > fee) totals.refund_due = totals.net - fee;
  }
  return totals;
}

// The temporary figures may end here because DealTotals keeps no views.
Result<DealTotals> deal_totals(const Deal& deal) { return totals_of(figures_of(deal)); }

std::string_view due_status_word(DueStatus status) {
  // Indexed by the enum's number, so the words must stay in the order of DueStatus.
  static constexpr std::array<std::string_view, kDueStatusCount> kWords = {"pending", "outstanding", "complete",
                                                                           "settlement", "settled"};
  return kWords[static_cast<std::size_t>(status)];
}

DueStatus due_status_of(bool commission_pending, bool cancelled, Money net, Money fee) {
  if (commission_pending) return DueStatus::Pending;
  // Comes before the cancelled test so that a cancelled deal with money still to pay back is not
  // reported as settled.
  if (net > fee) return DueStatus::Settlement;
  if (cancelled) return DueStatus::Settled;
  if (net < fee) return DueStatus::Outstanding;
  return DueStatus::Complete;
}

DueStatus due_status_of(const Deal& deal, Money net, Money fee) {
  return due_status_of(deal.commission_pending.value_or(false), deal.cancelled.value_or(false), net, fee);
}

}  // namespace hesto
