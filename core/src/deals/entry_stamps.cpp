/*
 * Turns audit row times into stamps for a deal's receipts, refunds and return. plan_entry_stamps
 * walks the rows once and parses each relevant time with parse_rfc3339_time. It moves one clock
 * shared by all kinds of entry and collects the stamps in separate lists, then checks their counts
 * before pairing by position. An unreadable time or a wrong count gives up the whole plan, so a
 * deal is never stamped in part. The parser works on integers alone and takes no locale or time
 * zone from the system.
 */
#include "deals/entry_stamps.h"

#include <algorithm>
#include <cstdint>

namespace hesto {
namespace {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
std::int64_t days_from_civil(std::int64_t y, unsigned m, unsigned d) {
  // The year is counted from March, so January and February belong to the year before and a leap
  // day falls at the very end.
  y -= m <= 2;
  // Division truncates toward zero, so the 399 is taken off first to round negative years down:
  // year -1 gives era -1, not 0.
  const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // March becomes month 0. For April 1 the month index is 1, and (153 * 1 + 2) / 5 = 31 days have
  // passed since March 1.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

bool is_leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// `m` must be 1 to 12, because it indexes the table unchecked.
int days_in_month(int y, int m) {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && is_leap(y) ? 29 : kDays[m - 1];
}

// Reads exactly `n` ASCII digits at `pos`.
bool digits(std::string_view s, size_t& pos, size_t n, int& out) {
  // On failure neither `pos` nor `out` is changed. The callers read 2 or 4 digits, so `v` cannot
  // overflow.
  if (pos + n > s.size()) return false;
  int v = 0;
  for (size_t i = 0; i < n; ++i) {
    char c = s[pos + i];
    if (c < '0' || c > '9') return false;
    v = v * 10 + (c - '0');
  }
  pos += n;
  out = v;
  return true;
}

bool expect(std::string_view s, size_t& pos, char c) {
  if (pos >= s.size() || s[pos] != c) return false;
  ++pos;
  return true;
}

}  // namespace

std::optional<StampTime> parse_rfc3339_time(std::string_view s) {
  size_t pos = 0;
  // These start without values; the || chains return before reading any that digits() did not
  // fill.
  int year, month, day, hour, minute, second;
  if (!digits(s, pos, 4, year) || !expect(s, pos, '-') || !digits(s, pos, 2, month) ||
      !expect(s, pos, '-') || !digits(s, pos, 2, day))
    return std::nullopt;
  if (pos >= s.size() || (s[pos] != 'T' && s[pos] != 't' && s[pos] != ' ')) return std::nullopt;
  ++pos;
  if (!digits(s, pos, 2, hour) || !expect(s, pos, ':') || !digits(s, pos, 2, minute) ||
      !expect(s, pos, ':') || !digits(s, pos, 2, second))
    return std::nullopt;
  // The month range is tested first because days_in_month would otherwise index outside its table.
  // Second 60 passes and carries into the next minute in the sum below.
  if (month < 1 || month > 12 || day < 1 || day > days_in_month(year, month) || hour > 23 ||
      minute > 59 || second > 60)
    return std::nullopt;

  std::int64_t nanos = 0;
  if (pos < s.size() && s[pos] == '.') {
    ++pos;
    size_t start = pos;
    // The first fraction digit is worth 100 ms, so ".1" gives 100000000 ns. After nine digits the
    // scale reaches 0 and further digits add nothing.
    std::int64_t scale = 100000000;
    while (pos < s.size() && s[pos] >= '0' && s[pos] <= '9') {
      nanos += (s[pos] - '0') * scale;  // digits beyond nanoseconds are dropped
      scale /= 10;
      ++pos;
    }
    if (pos == start) return std::nullopt;
  }

  std::int64_t offset_seconds = 0;
  if (pos < s.size() && (s[pos] == 'Z' || s[pos] == 'z')) {
    ++pos;
  } else if (pos < s.size() && (s[pos] == '+' || s[pos] == '-')) {
    const bool minus = s[pos] == '-';
    ++pos;
    int oh, om;
    if (!digits(s, pos, 2, oh) || !expect(s, pos, ':') || !digits(s, pos, 2, om) || oh > 23 ||
        om > 59)
      return std::nullopt;
    // The offset is subtracted later to reach UTC: 10:08:09+03:00 has offset 10800 and becomes
    // 07:08:09.
    offset_seconds = (oh * 3600 + om * 60) * (minus ? -1 : 1);
  } else {
    return std::nullopt;
  }
  if (pos != s.size()) return std::nullopt;

  // StampTime counts nanoseconds in 64 bits (about 1678 to 2262). A time
  // outside that range, less a day of margin for the stamps made from it, is
  // not a time this program can hold: it counts as unreadable instead of
  // overflowing.
  constexpr std::int64_t kLimitSeconds =
      std::chrono::duration_cast<std::chrono::seconds>(StampTime::duration::max()).count() -
      86400;
  const std::int64_t secs = days_from_civil(year, static_cast<unsigned>(month),
                                            static_cast<unsigned>(day)) * 86400 +
                            hour * 3600 + minute * 60 + second - offset_seconds;
  // The fraction is added after this check. It is below one second, so the day of margin covers
  // it.
  if (secs > kLimitSeconds || secs < -kLimitSeconds) return std::nullopt;
  return StampTime(std::chrono::duration_cast<StampTime::duration>(
      std::chrono::seconds(secs) + nanoseconds(nanos)));
}

bool DealStampState::lacks_any() const {
  auto missing = [](const std::vector<bool>& v) {
    return std::find(v.begin(), v.end(), false) != v.end();
  };
  return missing(receipt_stamped) || missing(refund_stamped) || return_unstamped;
}

std::optional<StampAssignment> plan_entry_stamps(const DealStampState& deal,
                                                 const std::vector<StampAuditRow>& audit) {
  if (!deal.lacks_any()) return std::nullopt;

  std::vector<StampTime> receipt_stamps;
  std::vector<StampTime> refund_stamps;
  std::optional<StampTime> return_stamp;
  // One clock serves receipts, refunds and the return, so stamps increase across kinds and not
  // just within each list.
  std::optional<StampTime> clock;

  // A stamp from the row's time plus `extra`, moved past the clock.
  auto make_stamp = [&](const StampAuditRow& row, milliseconds extra) -> std::optional<StampTime> {
    auto at = parse_rfc3339_time(row.at);
    if (!at) return std::nullopt;
    StampTime stamp = *at + extra;
    // An equal or earlier row time is pulled up: with the clock at 10:00:00.005, a row at
    // 10:00:00.000 gets 10:00:00.006.
    if (clock && stamp <= *clock) stamp = *clock + milliseconds(1);
    clock = stamp;
    return stamp;
  };

  // Rows with other actions are passed over before their time is parsed, so an unreadable time
  // there does no harm.
  for (const StampAuditRow& row : audit) {
    const std::string& a = row.action;
    std::optional<StampTime> stamp;
    if (a == "receipt.create") {
      if (!(stamp = make_stamp(row, milliseconds(0)))) return std::nullopt;
      receipt_stamps.push_back(*stamp);
    } else if (a == "deal.close") {
      // With commission pending, the close makes no stamp and leaves the clock alone.
      if (deal.commission_pending) continue;
      if (!(stamp = make_stamp(row, milliseconds(0)))) return std::nullopt;
      receipt_stamps.push_back(*stamp);
    } else if (a == "commission.update") {
      // A positive collected amount adds 1 ms to the row's own time and yields a receipt stamp.
      // Otherwise the row only moves the clock.
      if (!(stamp = make_stamp(row, milliseconds(row.collected_above_zero ? 1 : 0))))
        return std::nullopt;
      if (row.collected_above_zero) receipt_stamps.push_back(*stamp);
    } else if (a == "receipt.correct") {
      // A correction adds no receipt, but its time still pushes later stamps forward.
      if (!make_stamp(row, milliseconds(0))) return std::nullopt;
    } else if (a == "refund.create") {
      if (!(stamp = make_stamp(row, milliseconds(0)))) return std::nullopt;
      refund_stamps.push_back(*stamp);
    } else if (a == "deal.relist") {
      if (!(stamp = make_stamp(row, milliseconds(0)))) return std::nullopt;
      // Each relist overwrites the one before, so the last in row order wins.
      return_stamp = stamp;
    }
  }

  const size_t receipts = deal.receipt_stamped.size();
  const size_t refunds = deal.refund_stamped.size();
  // One stamp too many means the first is surplus: a close and two receipt.create rows make three
  // stamps for two receipts. Later stamps keep their values, since the clock is not rewound.
  if (!deal.commission_pending && receipt_stamps.size() == receipts + 1)
    receipt_stamps.erase(receipt_stamps.begin());

  auto missing = [](const std::vector<bool>& v) {
    return std::find(v.begin(), v.end(), false) != v.end();
  };
  // Counts matter only for a list with gaps. If every receipt is stamped, a mismatch is harmless
  // because the loop below never reads receipt_stamps.
  if (missing(deal.receipt_stamped) && receipt_stamps.size() != receipts) return std::nullopt;
  if (missing(deal.refund_stamped) && refund_stamps.size() != refunds) return std::nullopt;
  if (deal.return_unstamped && !return_stamp) return std::nullopt;

  StampAssignment plan;
  plan.receipts.resize(receipts);
  plan.refunds.resize(refunds);
  for (size_t i = 0; i < receipts; ++i)
    if (!deal.receipt_stamped[i]) plan.receipts[i] = receipt_stamps[i];
  for (size_t j = 0; j < refunds; ++j)
    if (!deal.refund_stamped[j]) plan.refunds[j] = refund_stamps[j];
  if (deal.return_unstamped) plan.returned_at = return_stamp;
  return plan;
}

}  // namespace hesto
