// The figures every money amount of a deal rests on, and the follow-up state
// of its commission.
//
// deal_totals reads the stored texts of one deal (receipts, refunds, fee) and
// answers what was received, refunded and is still owed either way. The deal
// operations check their amounts against it inside the transaction that
// writes, and the finance page sums it over all deals.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "money/money.h"
#include "deals/deal_record.h"
#include "base/result.h"

namespace hesto {

struct DealTotals {
  Money received = 0;    // effective receipt amounts (correctedAmount, else amount)
  Money refunded = 0;    // refund amounts
  Money net = 0;         // received - refunded; may be negative
  Money remaining = 0;   // fee - net when net < fee (0 while pending)
  Money refund_due = 0;  // net - fee when net > fee (0 while pending)
  bool operator==(const DealTotals&) const = default;
};

// The texts of a deal that its money figures and its finance row rest on,
// as views into a Deal (figures_of) or into a stored deal text
// (scan_stored_deal, deal_scan.h). Plain views: the source must outlive it.
struct DealFigures {
  struct Movement {
    std::string_view amount;  // a receipt's effective amount, or a refund's amount
    std::string_view date;
  };
  std::optional<std::int64_t> fee_rule;
  std::optional<std::string_view> currency;
  bool cancelled = false;
  bool commission_pending = false;
  bool returned = false;
  TransactionType type = TransactionType::Sale;
  std::int64_t months = 1;
  std::string_view id;
  std::string_view property_id;
  std::string_view title;
  std::string_view start;
  std::string_view date;
  std::string_view fee;
  std::string_view buyer;
  std::string_view phone;
  std::vector<Movement> receipts;  // stored order
  std::vector<Movement> refunds;   // stored order
};

DealFigures figures_of(const Deal& deal);

// The totals of the figures; the error of the first amount text (receipts
// in order, then refunds, then the fee) that does not read as money.
Result<DealTotals> totals_of(const DealFigures& figures);

// The effective amount text of a receipt: its correctedAmount when present,
// else its amount.
std::string_view effective_amount_text(const Receipt& receipt);

// The totals of a stored deal; the error of the first amount text (receipts in
// order, then refunds, then the fee) that does not read as money.
Result<DealTotals> deal_totals(const Deal& deal);

// The follow-up state of a deal's commission; the codes fix the order in
// which the finance page counts them.
enum class DueStatus : std::uint8_t {
  Pending = 0,      // commission not set yet
  Outstanding = 1,  // part of the fee is still owed
  Complete = 2,     // net received equals the fee
  Settlement = 3,   // more received than the fee
  Settled = 4,      // cancelled, nothing more owed either way
};

inline constexpr std::size_t kDueStatusCount = 5;

// "pending", "outstanding", "complete", "settlement", "settled".
std::string_view due_status_word(DueStatus status);

// The state of a deal from its flags, its net received and its fee: pending
// first, then settlement (net above fee, cancelled or not), then settled
// (cancelled), outstanding (net below fee), complete.
DueStatus due_status_of(const Deal& deal, Money net, Money fee);
DueStatus due_status_of(bool commission_pending, bool cancelled, Money net, Money fee);

}  // namespace hesto
