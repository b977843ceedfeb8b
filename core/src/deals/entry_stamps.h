// Entry stamps for deals written by earlier builds.
//
// Receipts and refunds now carry `recordedAt` and a returned deal carries
// `returnedAt`; deals from earlier builds may lack them. The deal's audit rows
// hold the times of those entries, and plan_entry_stamps pairs them up. This
// file holds the decision only; reading and writing the deals is in
// data_fixups.cpp.
//
// The stamp clock: walking a deal's audit rows in order, each stamp is taken
// from the row's time, and when it is not later than the previous stamp it
// becomes the previous stamp + 1 ms, so stamps of one deal strictly increase
// even where earlier builds wrote the same time on several rows.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hesto {

using StampTime = std::chrono::system_clock::time_point;

// An RFC 3339 date-time ("2024-03-05T07:08:09.123Z", any fraction, "Z" or a
// "+hh:mm"/"-hh:mm" offset; "T" may be "t" or a space, "Z" may be "z"), as a
// UTC time; none when the text is not one. A leap second (:60) counts as the
// first second of the next minute.
std::optional<StampTime> parse_rfc3339_time(std::string_view text);

// One audit row of a deal as the walk needs it.
struct StampAuditRow {
  std::string action;  // "receipt.create", "deal.close", ...
  std::string at;      // the row's time text
  // For "commission.update": whether the detail's `collected` member is a
  // money text (three decimals) whose value is above zero.
  bool collected_above_zero = false;
};

// What a deal has and lacks.
struct DealStampState {
  std::vector<bool> receipt_stamped;  // per receipt: recordedAt present
  std::vector<bool> refund_stamped;   // per refund (empty when no list)
  bool return_unstamped = false;      // returned and returnedAt absent
  bool commission_pending = false;    // commissionPending present (not null)

  bool lacks_any() const;
};

// The stamps to give, entry by entry: a value only where the entry lacked
// its stamp (existing stamps stay).
struct StampAssignment {
  std::vector<std::optional<StampTime>> receipts;
  std::vector<std::optional<StampTime>> refunds;
  std::optional<StampTime> returned_at;
};

// Pairs the deal's audit rows (in their stored order) with the entries that
// lack stamps. None when the deal must be left unchanged: nothing lacks a
// stamp, a stamp-making row's time is unreadable, or the counts of stamps
// found do not match the entries that need them.
std::optional<StampAssignment> plan_entry_stamps(const DealStampState& deal,
                                                 const std::vector<StampAuditRow>& audit);

}  // namespace hesto
