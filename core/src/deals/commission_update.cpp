// Setting and changing the office commission of a deal.
#include "clock/time_text.h"
#include "deals/commission_input.h"
#include "deals/commission_math.h"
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

constexpr std::string_view kCannotChange = "لا يمكن تعديل السعي لهذه المعاملة.";
constexpr std::string_view kChanged = "تغيّرت المعاملة. أعد فتحها قبل الحفظ.";
constexpr std::string_view kReasonNeeded = "اكتب سبب الحفظ أو التعديل.";
constexpr std::string_view kBaseNotPositive = "مبلغ الأساس يجب أن يكون أكبر من صفر.";
constexpr std::string_view kRateAbove100 = "النسبة لا تتجاوز 100%.";
constexpr std::string_view kStartAfterReturn = "بداية احتساب السعي لا تكون بعد تاريخ إعادة العقار.";
constexpr std::string_view kStartInvalid = "اكتب تاريخ بداية احتساب السعي صحيحاً.";
constexpr std::string_view kNoCommissionNotZero =
    "«بدون سعي» يعني مبلغ سعي صفراً. ألغِ الاختيار أو امسح النسبة.";
constexpr std::string_view kZeroFee =
    "اكتب نسبة أو مبلغ سعي أكبر من صفر، أو اختر «بدون سعي» إذا لم يأخذ المكتب سعياً على هذه الصفقة.";
constexpr std::string_view kAcknowledge =
    "المقبوض أكبر من السعي الجديد. أكد إنشاء مبلغ واجب الإرجاع؛ لا يُرد نقد تلقائياً.";
constexpr std::string_view kNoCollectionInSettlement = "لا تسجل قبضاً جديداً أثناء إنشاء تسوية إرجاع.";
constexpr std::string_view kBadCollection = "أدخل دفعة موجبة لا تتجاوز المتبقي.";

// The version conflict is the one refusal written in this file that carries another code.
CoreError invalid(std::string_view message) { return core_error("VALIDATION_ERROR", message); }

// The start to store: the stored one when none is sent (empty after the
// number-text cleaning), else a canonical date text. The year check runs only
// on a changed start, as for rent terms.
Result<std::string> settle_start(std::string_view sent, const Deal& deal, bool rent) {
  std::string start = normalize_number_text(sent);
  if (start.empty()) return deal.start;
  // The year is checked before the form, so 1899-02-03 gets the message about years, while
  // 2025-02-30 passes here and is refused as no date below.
  if (start != deal.start) HESTO_TRY(check_year_range(start));
  if (!is_canonical_date(start)) return invalid(rent ? kMessageRentTerm : kStartInvalid);
  return start;
}

}  // namespace

// Works in three stages: read and check everything, change the loaded deal in memory, then write
// it once and record the audit entry. The refusals of the first stage come before the first change
// to the deal, so a refused request leaves it as it was. Keep new checks above the history entry.
Result<ReplyValue> update_commission(Backend& backend, const CommissionUpdateInput& request) {
  HESTO_TRY_ASSIGN(const CommissionInput input, read_commission_input(request.input));
  HESTO_TRY(require_session_access(backend, kScopeFinance, /*refresh=*/true));
  // The second grant carries the deal's id, so it is asked for separately from the finance
  // section's.
  HESTO_TRY(require_session_access(backend, "commission:" + request.id, /*refresh=*/true));

  HESTO_TRY_ASSIGN(std::optional<Deal> loaded, load_deal_for_update(backend.store, request.id));
  if (!loaded || loaded->cancelled.value_or(false)) return invalid(kCannotChange);
  Deal& deal = *loaded;
  // Checked only when the client sends a version; without one the save goes ahead on whatever is
  // stored.
  if (input.expected_version && *input.expected_version != deal.version)
    return core_error("VERSION_CONFLICT", kChanged);
  const std::string reason(text::trim_unicode_whitespace_view(input.reason));
  if (reason.empty()) {
    // Named by its request key, so that the page marks the reason's field.
    CoreError error = invalid(kReasonNeeded);
    error.field_errors.emplace("reason", kReasonNeeded);
    return error;
  }

  const bool rent = deal.type == TransactionType::Rent;
  // Swaps and mortgages take their base from the form; other types use the deal's amount and
  // ignore the sent base. Reformatting makes "200,000" into "200000.000", the form that is stored.
  std::string base_text = deal.amount;
  if (deal.type == TransactionType::Swap || deal.type == TransactionType::Mortgage) {
    HESTO_TRY_ASSIGN(const Money base, parse_fixed_point(input.base, 3));
    base_text = format_thousandths(base);
  }
  HESTO_TRY_ASSIGN(const Money base, parse_fixed_point(base_text, 3));
  if (base <= 0) return invalid(kBaseNotPositive);
  const int period_months = payment_period_months(deal.type, deal.period);
  const bool rate_mode = input.mode == "rate";
  if (rate_mode) {
    HESTO_TRY_ASSIGN(const Money rate, parse_fixed_point(input.value, 6));
    // 100.000001 % is 100000001 millionths and is refused. An amount has no such cap; one above
    // the price is merely flagged for the audit entry.
    if (rate > kFullRate) return invalid(kRateAbove100);
  }
  const FeeRule rule = fee_rule_of(deal);
  HESTO_TRY_ASSIGN(const CommissionFigures figures,
                   compute_commission(rate_mode, input.value, base_text, period_months, rent, rule));

  HESTO_TRY_ASSIGN(const std::string start, settle_start(input.start, deal, rent));
  // Canonical dates sort as text in calendar order. A start on the return date itself is allowed.
  if (rent && deal.returned_on && start > *deal.returned_on) return invalid(kStartAfterReturn);

  const bool no_commission = input.no_commission.value_or(false);
  const bool above_price =
      !no_commission && is_commission_above_price(rate_mode, figures.monthly, base_text, period_months);

  std::string fee_text = figures.monthly;
  if (rent) {
    // The range is checked on the 64-bit value before the cast, so a huge number cannot wrap into
    // a plausible month count.
    const int months = input.months >= 1 && input.months <= 120 ? static_cast<int>(input.months) : 0;
    std::optional<std::string_view> returned;
    if (deal.returned_on) returned = *deal.returned_on;
    HESTO_TRY_ASSIGN(fee_text, rent_accrual(figures.monthly, start, months, returned, rule));
  }
  // Taken before the deal changes, so `net` reflects the money already recorded when the new fee
  // is compared with it.
  HESTO_TRY_ASSIGN(const DealTotals totals, deal_totals(deal));
  HESTO_TRY_ASSIGN(const Money fee, parse_fixed_point(fee_text, 3));
  // The final fee is tested, after rounding and accrual: a sale amount of 0.4 under rule 2 rounds
  // to 0 and is refused unless "no commission" was chosen.
  if (no_commission && fee != 0) return invalid(kNoCommissionNotZero);
  if (!no_commission && fee == 0) return invalid(kZeroFee);
  const std::string collection = input.collection.value_or("none");
  // A fee below what was received needs the acknowledgement, and then allows no new collection. No
  // refund is recorded here.
  if (fee < totals.net && !input.acknowledge_settlement.value_or(false)) return invalid(kAcknowledge);
  if (fee < totals.net && collection != "none") return invalid(kNoCollectionInSettlement);

  Money received_now = 0;
  if (collection == "full") {
    // A fee of 1,000,000 with 400,000 received leaves 600,000. The check above has ruled out a
    // negative remainder.
    received_now = fee - totals.net;
  } else if (collection == "partial") {
    HESTO_TRY_ASSIGN(received_now, parse_fixed_point(input.paid.value_or(""), 3));
  }
  const Money outstanding = fee > totals.net ? fee - totals.net : 0;
  // A full collection with nothing outstanding is accepted as zero and adds no receipt; a partial
  // collection of zero is refused.
  if (received_now < 0 || received_now > outstanding || (collection == "partial" && received_now == 0)) {
    CoreError error = invalid(kBadCollection);
    // A partial collection is the amount typed: the page marks its field.
    if (collection == "partial") error.field_errors.emplace("paid", kBadCollection);
    return error;
  }

  const std::string today = office_today_text(*backend.clock);
  std::string paid_on = today;
  // The sent payment date is checked only when money is taken; otherwise it has no effect.
  if (received_now > 0) {
    std::optional<std::string_view> sent;
    if (input.paid_on) sent = *input.paid_on;
    HESTO_TRY_ASSIGN(paid_on, receipt_date_check(sent, *parse_iso_date(today)));
  }

  const std::string now = rfc3339_millis(backend_now(backend));
  // Copies the old values, so it must stay ahead of the assignments below.
  CommissionHistory entry;
  entry.at = next_deal_stamp(deal, now);
  entry.reason = reason;
  entry.rate = deal.rate;
  entry.fee = deal.fee;
  entry.monthly = deal.monthly;
  entry.months = deal.months;
  entry.start = deal.start;
  entry.base = deal.commission_base.value_or(deal.amount);
  if (!deal.commission_history) deal.commission_history.emplace();
  // The entry has to be in the deal before the receipt asks for its stamp: next_deal_stamp looks
  // at the deal, and the receipt's stamp must come later.
  deal.commission_history->push_back(std::move(entry));

  deal.rate = figures.rate;
  deal.fee = format_thousandths(fee);
  deal.monthly = rent ? std::optional(figures.monthly) : std::nullopt;
  deal.months = rent ? input.months : 1;
  deal.start = start;
  deal.commission_base = base_text;
  deal.commission_pending = false;
  // Writes back the rule the fee was computed under, so a save does not move an older deal to rule
  // 2.
  if (rule == FeeRule::kFromStartDay) {
    deal.fee_rule = 2;
  } else {
    deal.fee_rule.reset();
  }
  deal.version += 1;
  if (received_now > 0) {
    Receipt receipt;
    receipt.id = new_record_id();
    receipt.amount = format_thousandths(received_now);
    receipt.date = paid_on;
    receipt.recorded_at = next_deal_stamp(deal, now);
    deal.receipts.push_back(std::move(receipt));
  }
  HESTO_TRY(write_deal(backend.store, deal, /*is_new=*/false));

  ReplyValue detail = ReplyValue::object();
  detail["reason"] = reason;
  detail["fee"] = deal.fee;
  detail["rate"] = deal.rate;
  detail["collected"] = format_thousandths(received_now);
  // The flags are written only when true; a missing key means the case did not apply.
  if (no_commission) detail["noCommission"] = true;
  if (above_price) detail["abovePrice"] = true;
  if (received_now > 0 && paid_on != today) {
    detail["paidOn"] = paid_on;
    detail["backdated"] = true;
  }
  HESTO_TRY(write_audit(backend, "commission.update", "deal", deal.id, std::move(detail)));
  ReplyValue result = ReplyValue::object();
  result["version"] = deal.version;
  return result;
}

}  // namespace hesto
