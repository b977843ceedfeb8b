// Returning a property to the listings after its deal ended, or cancelling
// the deal.
#include "clock/time_text.h"
#include "deals/commission_input.h"
#include "deals/deal_operations.h"
#include "deals/deal_stamp.h"
#include "deals/deal_store.h"
#include "deals/deal_totals.h"
#include "money/money.h"
#include "properties/property_store.h"
#include "deals/rent_terms.h"
#include "service/audit_log.h"
#include "service/backend.h"
#include "text/code_points.h"

namespace hesto {

namespace {

constexpr std::string_view kReasonNeeded = "اكتب سبب الإعادة.";
constexpr std::string_view kRelistChanged = "تغيّرت المعاملة. أعد فتح الإعادة.";
constexpr std::string_view kChooseKind = "حدد نوع الإعادة.";
constexpr std::string_view kChooseDisposition = "حدد مصير السعي المقبوض.";
constexpr std::string_view kNotCurrentDeal = "هذه ليست الصفقة الحالية للعقار.";
constexpr std::string_view kNoMonthly =
    "سعي هذا الإيجار محفوظ بلا مبلغ شهري، فلا يمكن احتسابه حتى تاريخ الإعادة. افتح «تعديل السعي» واحفظ السعي "
    "الشهري، ثم أعد العقار.";

CoreError invalid(std::string_view message) { return core_error("VALIDATION_ERROR", message); }

}  // namespace

Result<ReplyValue> relist_deal(Backend& backend, const DealRelistInput& request) {
  HESTO_TRY_ASSIGN(const RelistOptions options, read_relist_options(request.options));
  HESTO_TRY(require_session_access(backend, kScopeFinance, /*refresh=*/true));
  HESTO_TRY(require_session_access(backend, "relist:" + request.id, /*refresh=*/true));
  if (text::trim_unicode_whitespace_view(request.reason).empty()) return invalid(kReasonNeeded);
  HESTO_TRY_ASSIGN(std::optional<Deal> loaded, load_deal_for_update(backend.store, request.id));
  if (!loaded) return core_error("NOT_FOUND", kDealGoneMessage);
  Deal& deal = *loaded;
  // A request without an expected version skips this check. A negative stored version never
  // matches, since the cast to unsigned would turn it into a huge number.
  if (options.expected_version &&
      (deal.version < 0 || *options.expected_version != static_cast<std::uint64_t>(deal.version)))
    return core_error("VERSION_CONFLICT", kRelistChanged);
  if (options.kind != "cancelled" && options.kind != "available") return invalid(kChooseKind);
  const bool cancelling = options.kind == "cancelled";
  const std::string today = office_today_text(*backend.clock);
  // The earliest date allowed depends on whether the deal is cancelled, so the flag goes along.
  // The dereference relies on office_today_text giving a date that parse_iso_date can read.
  HESTO_TRY(check_return_date(deal, request.date, cancelling, *parse_iso_date(today)));
  if (cancelling && !options.disposition) return invalid(kChooseDisposition);

  HESTO_TRY_ASSIGN(PropertyRecord property, load_property(backend.store, deal.property_id));
  // The pointer reaches into property.state.kind and must not be used once that is reassigned
  // below. A second relist of the same deal stops here, because the first one left the property
  // listed.
  const auto* closed = std::get_if<ListingState::Closed>(&property.state.kind);
  if (closed == nullptr || closed->current_deal_id != request.id)
    return core_error("VERSION_CONFLICT", kNotCurrentDeal);

  const bool pending = deal.commission_pending.value_or(false);
  // A sale, or a rent whose commission is still pending, keeps this fee when the property becomes
  // available again.
  std::string new_fee = deal.fee;
  if (!cancelling) {
    if (deal.type == TransactionType::Rent && !pending) {
      if (!deal.monthly) return invalid(kNoMonthly);
      const FeeRule rule = deal.fee_rule == 2 ? FeeRule::kFromStartDay : FeeRule::kCalendarMonths;
      // The range test comes before the narrowing to int, so a count outside 1 to 120 goes to
      // rent_accrual as 0 rather than as a truncated number.
      const int months = deal.months >= 1 && deal.months <= 120 ? static_cast<int>(deal.months) : 0;
      HESTO_TRY_ASSIGN(new_fee, rent_accrual(*deal.monthly, deal.start, months, request.date, rule));
    }
  } else if (*options.disposition == CancellationDisposition::Refund) {
    // With the fee at zero, whatever was received becomes due back.
    new_fee = "0.000";
  } else {
    HESTO_TRY_ASSIGN(const DealTotals totals, deal_totals(deal));
    HESTO_TRY_ASSIGN(const Money fee, parse_fixed_point(deal.fee, 3));
    // The office keeps no more than it holds: fee 1000 with 700 received gives 700.000. After 1200
    // was received and the fee lowered to 1000, it stays 1000.000 and 200 is owed back.
    new_fee = format_thousandths(std::min(fee, totals.net));
  }

  // The old fee has to be copied before the next line overwrites it.
  deal.original_fee = deal.fee;
  deal.fee = new_fee;
  if (cancelling) {
    deal.cancelled = true;
    deal.commission_pending = false;
    deal.cancellation_disposition = options.disposition;
  }
  deal.returned = true;
  deal.returned_on = request.date;
  deal.returned_at = next_deal_stamp(deal, rfc3339_millis(backend_now(backend)));
  deal.return_reason = request.reason;
  // Raising the version makes a later request that still carries the old expected version fail
  // with a conflict.
  deal.version += 1;
  HESTO_TRY(write_deal(backend.store, deal, /*is_new=*/false));

  property.state.kind = ListingState::Listed{MarketStatus::Available};
  property.version += 1;
  HESTO_TRY(write_property(backend.store, property, /*insert=*/false));

  ReplyValue detail = ReplyValue::object();
  detail["date"] = request.date;
  detail["kind"] = options.kind;
  detail["reason"] = request.reason;
  HESTO_TRY(write_audit(backend, "deal.relist", "deal", request.id, std::move(detail)));
  ReplyValue result = ReplyValue::object();
  result["version"] = deal.version;
  return result;
}

}  // namespace hesto
