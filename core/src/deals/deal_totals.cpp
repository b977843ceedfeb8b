#include "deals/deal_totals.h"

#include <array>

namespace hesto {

std::string_view effective_amount_text(const Receipt& receipt) {
  return receipt.corrected_amount ? std::string_view(*receipt.corrected_amount) : std::string_view(receipt.amount);
}

Result<DealTotals> deal_totals(const Deal& deal) {
  DealTotals totals;
  for (const Receipt& receipt : deal.receipts) {
    HESTO_TRY_ASSIGN(const Money amount, parse_fixed_point(effective_amount_text(receipt), 3));
    totals.received += amount;
  }
  if (deal.refunds) {
    for (const Refund& refund : *deal.refunds) {
      HESTO_TRY_ASSIGN(const Money amount, parse_fixed_point(refund.amount, 3));
      totals.refunded += amount;
    }
  }
  totals.net = totals.received - totals.refunded;
  HESTO_TRY_ASSIGN(const Money fee, parse_fixed_point(deal.fee, 3));
  if (!deal.commission_pending.value_or(false)) {
    if (totals.net < fee) totals.remaining = fee - totals.net;
    if (totals.net > fee) totals.refund_due = totals.net - fee;
  }
  return totals;
}

std::string_view due_status_word(DueStatus status) {
  static constexpr std::array<std::string_view, kDueStatusCount> kWords = {"pending", "outstanding", "complete",
                                                                           "settlement", "settled"};
  return kWords[static_cast<std::size_t>(status)];
}

DueStatus due_status_of(const Deal& deal, Money net, Money fee) {
  if (deal.commission_pending.value_or(false)) return DueStatus::Pending;
  if (net > fee) return DueStatus::Settlement;
  if (deal.cancelled.value_or(false)) return DueStatus::Settled;
  if (net < fee) return DueStatus::Outstanding;
  return DueStatus::Complete;
}

}  // namespace hesto
