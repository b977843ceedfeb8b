// Payments of the commission, their corrections, and refunds.
#include "clock/time_text.h"
#include "deals/deal_operations.h"
#include "deals/deal_stamp.h"
#include "deals/deal_store.h"
#include "deals/deal_totals.h"
#include "money/money.h"
#include "deals/rent_terms.h"
#include "service/audit_log.h"
#include "service/backend.h"
#include "store/record_id.h"
#include "text/code_points.h"

namespace hesto {

namespace {

// Records commission payments, corrects recorded ones and records refunds. An operation checks
// session access, loads the deal for update, tests the request against the deal's totals, changes
// the loaded copy, raises its version by one, writes it and then adds an audit entry. A refusal
// returns before the write, so the stored deal stays as it was. Amounts are compared as whole
// thousandths and stored as formatted text.
constexpr std::string_view kPaymentsChanged = "تغيّرت المعاملة. أعد فتح الدفعات.";
constexpr std::string_view kCancelledNoPayment = "الصفقة ملغاة؛ لا يمكن تسجيل سعي جديد.";
constexpr std::string_view kSetCommissionFirst = "اضبط السعي أولاً قبل تسجيل دفعة.";
constexpr std::string_view kAmountWithinRemaining = "أدخل مبلغاً موجباً لا يتجاوز المتبقي.";
constexpr std::string_view kChooseReceiptAndReason = "اختر دفعة واكتب سبب التصحيح.";
constexpr std::string_view kUnchanged = "المبلغ لم يتغير.";
constexpr std::string_view kBelowRefunded = "التصحيح أقل من المبالغ المردودة فعلياً. راجع الحركات مع صاحب المكتب.";
constexpr std::string_view kSettlementChanged = "تغيّرت المعاملة. أعد فتح التسوية.";
constexpr std::string_view kRefundWithinDue = "اكتب السبب ومبلغاً موجباً لا يتجاوز واجب الإرجاع.";

CoreError invalid(std::string_view message) { return core_error("VALIDATION_ERROR", message); }

// The same refusal, naming the request key of the input it concerns so that
// the page marks that field.
CoreError invalid_input(std::string_view key, std::string_view message) {
  CoreError error = invalid(message);
  error.field_errors.emplace(key, message);
  return error;
}

ReplyValue version_reply(std::int64_t version) {
  ReplyValue result = ReplyValue::object();
  // The caller can send this number back as the expected version of its next request.
  result["version"] = version;
  return result;
}

std::string now_text(const Backend& backend) { return rfc3339_millis(backend_now(backend)); }

}  // namespace

Result<ReplyValue> create_receipt(Backend& backend, const ReceiptCreateInput& input) {
  // Access comes before loading, so a caller without it learns nothing about whether the deal
  // exists.
  HESTO_TRY(require_session_access(backend, kScopeFinance, /*refresh=*/true));
  HESTO_TRY_ASSIGN(std::optional<Deal> loaded, load_deal_for_update(backend.store, input.id));
  if (!loaded) return core_error("NOT_FOUND", kDealGoneMessage);
  Deal& deal = *loaded;
  // The expected version is optional here: without one the payment is checked only against the
  // deal as it is now.
  if (input.expected_version && *input.expected_version != deal.version)
    return core_error("VERSION_CONFLICT", kPaymentsChanged);
  if (deal.cancelled.value_or(false)) return invalid(kCancelledNoPayment);
  if (deal.commission_pending.value_or(false)) return invalid(kSetCommissionFirst);
  HESTO_TRY_ASSIGN(const DealTotals totals, deal_totals(deal));
  HESTO_TRY_ASSIGN(const Money amount, parse_fixed_point(input.amount, 3));
  if (amount <= 0) return invalid_input("amount", kAmountWithinRemaining);
  HESTO_TRY_ASSIGN(const Money fee, parse_fixed_point(deal.fee, 3));
  // The net is what was received less what was refunded. With a fee of 1000000 and a net of
  // 500000, 500000 is accepted and 500001 refused.
  if (fee - totals.net < amount) return invalid_input("amount", kAmountWithinRemaining);

  const std::string today = office_today_text(*backend.clock);
  std::optional<std::string_view> sent;
  if (input.date) sent = *input.date;
  // A request without a date leaves sent empty, and the check settles the date to store, measured
  // against the office's current day.
  HESTO_TRY_ASSIGN(const std::string date, receipt_date_check(sent, *parse_iso_date(today)));

  Receipt receipt;
  receipt.id = new_record_id();
  receipt.amount = format_thousandths(amount);
  receipt.date = date;
  // The stamp is derived from the deal as well as the clock, so it comes after the stamps already
  // there even when two payments fall in one millisecond or the clock was set back.
  receipt.recorded_at = next_deal_stamp(deal, now_text(backend));
  deal.receipts.push_back(receipt);
  deal.version += 1;
  HESTO_TRY(write_deal(backend.store, deal, /*is_new=*/false));

  ReplyValue detail = ReplyValue::object();
  detail["amount"] = receipt.amount;
  // The audit entry names the date only when it differs from today, so an entry with an amount
  // alone means a payment dated the day it was entered.
  if (date != today) {
    detail["date"] = date;
    detail["backdated"] = true;
  }
  HESTO_TRY(write_audit(backend, "receipt.create", "deal", input.id, std::move(detail)));
  return version_reply(deal.version);
}

Result<ReplyValue> correct_receipt(Backend& backend, const ReceiptCorrectInput& input) {
  HESTO_TRY(require_session_access(backend, kScopeFinance, /*refresh=*/true));
  // The second scope contains the deal id, so the right to correct is asked for deal by deal, on
  // top of finance access.
  HESTO_TRY(require_session_access(backend, "receipt-correction:" + input.id, /*refresh=*/true));
  HESTO_TRY_ASSIGN(std::optional<Deal> loaded, load_deal_for_update(backend.store, input.id));
  // The version is required for a correction, and a deal that is gone is answered as a conflict
  // too, not as NOT_FOUND.
  if (!loaded || loaded->version != input.expected_version) return core_error("VERSION_CONFLICT", kPaymentsChanged);
  Deal& deal = *loaded;
  HESTO_TRY_ASSIGN(const DealTotals totals, deal_totals(deal));
  const std::string reason(text::trim_unicode_whitespace_view(input.reason));
  auto found = std::find_if(deal.receipts.begin(), deal.receipts.end(),
                            [&](const Receipt& r) { return r.id == input.receipt_id; });
  if (found == deal.receipts.end()) return invalid(kChooseReceiptAndReason);
  if (reason.empty()) return invalid_input("reason", kChooseReceiptAndReason);
  Receipt& receipt = *found;
  HESTO_TRY_ASSIGN(const Money new_amount, parse_fixed_point(input.amount, 3));
  const std::string amount_text = format_thousandths(new_amount);
  // This is the amount in force, which after an earlier correction is the corrected one. It is
  // copied here because corrected_amount is overwritten below while the history and the audit
  // entry still need the old text.
  const std::string previous_text(effective_amount_text(receipt));
  HESTO_TRY_ASSIGN(const Money previous, parse_fixed_point(previous_text, 3));
  if (new_amount == previous) return invalid_input("amount", kUnchanged);
  // The new amount takes the place of the old one in the net. With 1000000 received and 400000
  // refunded the net is 600000; correcting the payment to 399999 would give -1, meaning more was
  // paid back than ever came in, so it is refused. A net of exactly zero is allowed.
  const Money new_net = totals.net - previous + new_amount;
  if (new_net > kMaxMoney) return invalid_input("amount", kMessageTooLarge);
  if (new_net < 0) return invalid_input("amount", kBelowRefunded);

  // A correction records what the office really received: it may take the
  // net above the fee, and the excess is then due back (a refund gives it).
  const std::string stamp = next_deal_stamp(deal, now_text(backend));
  if (!receipt.corrections) receipt.corrections.emplace();
  // The receipt's first amount is left untouched; the list keeps each step from old to new, and
  // corrected_amount holds the latest.
  receipt.corrections->push_back(Correction{stamp, previous_text, amount_text, reason});
  receipt.corrected_amount = amount_text;
  // A cancelled deal whose commission is kept keeps what was received, up
  // to the fee it had before it was returned.
  if (deal.cancelled.value_or(false) && deal.cancellation_disposition == CancellationDisposition::Keep) {
    // The cap is the fee before the return, not the current one, or the fee could only shrink.
    // With an original fee of 3000, a correction to 600 lowers the fee to 600, a later one to 2500
    // raises it again, and one to 3500 stops it at 3000.
    HESTO_TRY_ASSIGN(const Money live_fee, parse_fixed_point(deal.original_fee.value_or(deal.fee), 3));
    deal.fee = format_thousandths(std::min(live_fee, new_net));
  }
  deal.version += 1;
  HESTO_TRY(write_deal(backend.store, deal, /*is_new=*/false));

  ReplyValue detail = ReplyValue::object();
  detail["receiptId"] = input.receipt_id;
  detail["previous"] = previous_text;
  detail["amount"] = amount_text;
  detail["reason"] = reason;
  HESTO_TRY(write_audit(backend, "receipt.correct", "deal", input.id, std::move(detail)));
  return version_reply(deal.version);
}

Result<ReplyValue> create_refund(Backend& backend, const RefundCreateInput& input) {
  HESTO_TRY(require_session_access(backend, kScopeFinance, /*refresh=*/true));
  HESTO_TRY(require_session_access(backend, "refund:" + input.id, /*refresh=*/true));
  HESTO_TRY_ASSIGN(std::optional<Deal> loaded, load_deal_for_update(backend.store, input.id));
  if (!loaded) return core_error("NOT_FOUND", kDealGoneMessage);
  Deal& deal = *loaded;
  if (input.expected_version && *input.expected_version != deal.version)
    return core_error("VERSION_CONFLICT", kSettlementChanged);
  HESTO_TRY_ASSIGN(const Money amount, parse_fixed_point(input.amount, 3));
  // Trimming first makes a reason of nothing but spaces count as empty.
  const std::string reason(text::trim_unicode_whitespace_view(input.reason));
  if (amount <= 0) return invalid_input("amount", kRefundWithinDue);
  if (reason.empty()) return invalid_input("reason", kRefundWithinDue);
  HESTO_TRY_ASSIGN(const DealTotals totals, deal_totals(deal));
  // The refund due never exceeds the net received (the fee is never
  // negative); the second test keeps that true for any stored fee.
  if (amount > totals.refund_due || amount > totals.net) return invalid_input("amount", kRefundWithinDue);

  Refund refund;
  refund.id = new_record_id();
  refund.amount = format_thousandths(amount);
  // A refund carries the office's current day; unlike a payment, it takes no date from the
  // request.
  refund.date = office_today_text(*backend.clock);
  refund.reason = reason;
  refund.recorded_at = next_deal_stamp(deal, now_text(backend));
  // The list is optional in the record and comes into being with the first refund.
  if (!deal.refunds) deal.refunds.emplace();
  deal.refunds->push_back(refund);
  deal.version += 1;
  HESTO_TRY(write_deal(backend.store, deal, /*is_new=*/false));

  ReplyValue detail = ReplyValue::object();
  detail["amount"] = refund.amount;
  detail["reason"] = reason;
  HESTO_TRY(write_audit(backend, "refund.create", "deal", input.id, std::move(detail)));
  return version_reply(deal.version);
}

}  // namespace hesto
