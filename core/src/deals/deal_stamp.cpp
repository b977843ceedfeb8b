/*
 * Finds the greatest stamp text held anywhere on a deal and derives the next entry's stamp from
 * it. latest_deal_stamp hands each stamp to consider, which keeps a view into the deal, so its
 * answer holds only while the deal lives unchanged. next_deal_stamp returns a string of its own.
 */
#include "deals/deal_stamp.h"

#include <chrono>

#include "clock/time_text.h"
#include "deals/entry_stamps.h"

namespace hesto {

namespace {

void consider(std::optional<std::string_view>& latest, std::string_view stamp) {
  if (!latest || stamp > *latest) latest = stamp;
}

}  // namespace

std::optional<std::string_view> latest_deal_stamp(const Deal& deal) {
  std::optional<std::string_view> latest;
  for (const Receipt& receipt : deal.receipts) {
    if (receipt.recorded_at) consider(latest, *receipt.recorded_at);
    if (receipt.corrections)
      for (const Correction& correction : *receipt.corrections) consider(latest, correction.at);
  }
  if (deal.refunds)
    for (const Refund& refund : *deal.refunds)
      if (refund.recorded_at) consider(latest, *refund.recorded_at);
  if (deal.commission_history)
    for (const CommissionHistory& entry : *deal.commission_history) consider(latest, entry.at);
  if (deal.returned_at) consider(latest, *deal.returned_at);
  return latest;
}

std::string next_deal_stamp(const Deal& deal, std::string_view now) {
  const auto latest = latest_deal_stamp(deal);
  // Equal stamps fall through: with both at 09:30:00.000Z the answer is 09:30:00.001Z.
  if (!latest || *latest < now) return std::string(now);
  const auto time = parse_rfc3339_time(*latest);
  if (!time) return std::string(now);
  return rfc3339_millis(*time + std::chrono::milliseconds(1));
}

}  // namespace hesto
