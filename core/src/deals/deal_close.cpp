// Closing a deal on a listed property: one deal, or for a swap closed
// against a counterpart property two deals that name each other.
#include <fmt/format.h>

#include "clock/time_text.h"
#include "deals/deal_operations.h"
#include "deals/deal_store.h"
#include "money/money.h"
#include "text/phone_form.h"
#include "properties/property_store.h"
#include "properties/property_validation.h"
#include "service/audit_log.h"
#include "service/backend.h"
#include "store/record_id.h"
#include "text/code_points.h"

namespace hesto {

namespace {

// Records the deal that closes a listed property and returns its id. close_public_deal settles all
// input checks, property lookups and the counterpart choice before its first write, so an input it
// refuses leaves no deal behind. It then writes the first deal, for a swap with a counterpart the
// paired deal together with that property's closing and audit entry, and finally the first
// property's closing and audit entry. The version on each property guards against stale forms: the
// caller sends the version it saw, and close_property raises it.
constexpr std::string_view kPropertyChanged =
    "تغيّرت بيانات العقار. أغلق النافذة وافتح آخر نسخة قبل تأكيد الصفقة.";
constexpr std::string_view kAlreadyClosed = "أُغلقت معاملة العقار بالفعل.";
constexpr std::string_view kTypeMismatch =
    "نوع الصفقة يجب أن يطابق نوع المعاملة المسجّل للعقار. عدّل العقار أولاً.";
constexpr std::string_view kCheckAmountAndParty = "راجع مبلغ المعاملة وبيانات الطرف.";
constexpr std::string_view kBadPhone =
    "رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً.";
constexpr std::string_view kBadCurrency = "اختر عملة الصفقة: دينار عراقي أو دولار أمريكي.";
constexpr std::string_view kBelowFloor =
    "المبلغ المتفق عليه أقل من أدنى سعر مقبول لهذا العقار، فلا تُغلق الصفقة به. راجع صاحب المكتب، أو "
    "اعرض أدنى سعر مقبول بكلمة المرور ثم عدّل المبلغ.";
constexpr std::string_view kCounterpartOnlySwapMortgage = "ربط عقار مقابل متاح للبدل والرهن فقط.";
constexpr std::string_view kCounterpartSame = "اختر عقاراً مختلفاً عن العقار الحالي.";
constexpr std::string_view kCounterpartChanged = "تغيّر العقار المقابل أو لم يعد متاحاً. أعد اختياره قبل التأكيد.";
constexpr std::string_view kCounterpartNotSwappable =
    "يُبادَل عقار معروض للبيع أو البدل فقط. اختر عقاراً آخر أو اترك الاختيار فارغاً.";
constexpr std::string_view kCounterpartOwner = "اكتب اسم مالك هذا العقار ورقم هاتفه؛ هو الطرف في صفقة العقار المقابل.";
constexpr std::string_view kMortgageYears = "مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.";

CoreError invalid(std::string_view message) { return core_error("VALIDATION_ERROR", message); }

std::string trimmed(std::string_view text) { return std::string(text::trim_unicode_whitespace_view(text)); }

std::string deal_title(const Specifications& spec) { return fmt::format("{} · {} م²", spec.district, spec.area_sqm); }

// The version is the one loaded, before any closing raises it, so the deal keeps which state of
// the other property was agreed on.
Counterpart snapshot_of(const PropertyRecord& property) {
  return Counterpart{property.id, property.version, deal_title(property.specifications), property.specifications};
}

// Each deal's terms are told from the side of its own property, and the owner in one deal is the
// counterparty in the other. Terms that hold no Difference come back unchanged.
SwapTerms flipped_payer(const SwapTerms& terms) {
  SwapTerms out = terms;
  if (auto* difference = std::get_if<SwapTerms::Difference>(&out.terms))
    difference->payer = difference->payer == SwapPayer::Owner ? SwapPayer::Counterparty : SwapPayer::Owner;
  return out;
}

// The property closed on deal `deal_id`, version raised by one.
Status close_property(Connection& store, PropertyRecord property, std::string_view deal_id, TransactionType type) {
  // Replaces the whole Listed state, market status included. The type is passed in because a
  // counterpart offered for sale is still closed as a swap.
  property.state.kind = ListingState::Closed{std::string(deal_id), type};
  property.version += 1;
  return write_property(store, property, /*insert=*/false);
}

// `pair` is the id of the other deal, not of the one being logged; without it the detail has no
// swapPair member.
Status audit_close(Backend& backend, const Deal& deal, const std::optional<std::string>& pair) {
  ReplyValue detail = ReplyValue::object();
  detail["propertyId"] = deal.property_id;
  detail["type"] = std::string(transaction_type_word(deal.type));
  if (pair) detail["swapPair"] = *pair;
  return write_audit(backend, "deal.close", "deal", deal.id, std::move(detail));
}

}  // namespace

Result<ReplyValue> close_public_deal(Backend& backend, const ClosePublicInput& input) {
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  HESTO_TRY_ASSIGN(const PropertyRecord property, load_property(backend.store, input.property_id));
  // The version is compared before the state, so an old form gets the "changed" message even if
  // the property has been closed since; "already closed" is for a caller with the current version.
  if (property.version != input.expected_version) return core_error("VERSION_CONFLICT", kPropertyChanged);
  if (!std::holds_alternative<ListingState::Listed>(property.state.kind))
    return core_error("VERSION_CONFLICT", kAlreadyClosed);
  if (input.type != property.offer.transaction_type) return invalid(kTypeMismatch);
  // The trimmed buyer only serves the emptiness check: the first deal stores input.buyer with its
  // spaces, while the counterpart's buyer is stored trimmed.
  const std::string buyer_trimmed = trimmed(input.buyer);
  const std::string phone_trimmed = trimmed(input.phone);
  if (buyer_trimmed.empty() || phone_trimmed.empty()) return invalid(kCheckAmountAndParty);
  // At most three decimals are read: 899.999 passes, 1.5678 is an error. Zero parses well, so the
  // next line has to refuse it.
  HESTO_TRY_ASSIGN(const Money amount, parse_fixed_point(input.amount, 3));
  if (amount <= 0) return invalid(kCheckAmountAndParty);
  const auto phone = phone_local_form(phone_trimmed);
  if (!phone) return invalid(kBadPhone);

  std::optional<SwapTerms> swap;
  if (input.type == TransactionType::Swap) {
    HESTO_TRY_ASSIGN(SwapTerms terms, validate_swap_terms(input.swap));
    swap = std::move(terms);
  }

  // A missing or empty currency and "IQD" all mean dinars. The match is exact, so "usd" or "IQD "
  // is refused.
  bool usd = false;
  if (input.currency && !input.currency->empty() && *input.currency != "IQD") {
    if (*input.currency != "USD") return invalid(kBadCurrency);
    usd = true;
  }

  // The floor is compared only with dinar sales, since a dollar amount is not on the same scale.
  // An amount equal to the floor passes.
  if (input.type == TransactionType::Sale && !usd && property.floor_price && !property.floor_price->empty()) {
    HESTO_TRY_ASSIGN(const Money floor, parse_fixed_point(*property.floor_price, 3));
    if (amount < floor) return core_error("BELOW_FLOOR", kBelowFloor);
  }

  std::optional<PropertyRecord> counterpart_property;
  std::optional<Counterpart> counterpart;
  bool make_pair = false;
  std::string pair_buyer;
  std::string pair_phone;
  if (input.counterpart) {
    const CounterpartRef& ref = *input.counterpart;
    if (input.type == TransactionType::Sale || input.type == TransactionType::Rent)
      return invalid(kCounterpartOnlySwapMortgage);
    if (ref.property_id == input.property_id) return invalid(kCounterpartSame);
    HESTO_TRY_ASSIGN(PropertyRecord other, load_property(backend.store, ref.property_id));
    // get_if gives null unless the property is listed; testing that first keeps the market_status
    // read below valid.
    const auto* listed = std::get_if<ListingState::Listed>(&other.state.kind);
    if (listed == nullptr || other.version != ref.expected_version ||
        listed->market_status != MarketStatus::Available)
      return core_error("VERSION_CONFLICT", kCounterpartChanged);
    counterpart = snapshot_of(other);
    // Only a swap closes the counterpart too, so only here are its offer type and its owner's name
    // and phone needed. A mortgage keeps just the snapshot and leaves the other property listed.
    if (input.type == TransactionType::Swap) {
      if (other.offer.transaction_type == TransactionType::Rent ||
          other.offer.transaction_type == TransactionType::Mortgage)
        return invalid(kCounterpartNotSwappable);
      pair_buyer = trimmed(ref.buyer.value_or(""));
      const std::string other_phone = trimmed(ref.phone.value_or(""));
      if (pair_buyer.empty() || other_phone.empty()) return invalid(kCounterpartOwner);
      const auto local = phone_local_form(other_phone);
      if (!local) return invalid(kBadPhone);
      pair_phone = *local;
      make_pair = true;
    }
    counterpart_property = std::move(other);
  }

  const std::string today = office_today_text(*backend.clock);
  const std::string deal_id = new_record_id();
  // Both ids exist before either deal is written, so each deal can name the other at its first
  // insert.
  const std::optional<std::string> pair_id = make_pair ? std::optional(new_record_id()) : std::nullopt;

  // Years in the input win over those of the offer; if neither has any, the deal has none. The
  // check stands ahead of write_deal so that a refusal writes nothing.
  std::optional<std::int64_t> mortgage_years;
  if (input.type == TransactionType::Mortgage) {
    if (input.mortgage_years) {
      if (*input.mortgage_years < 1) return invalid(kMortgageYears);
      mortgage_years = input.mortgage_years;
    } else {
      mortgage_years = property.offer.mortgage_years;
    }
  }

  Deal deal;
  deal.fee_rule = 2;
  if (usd) deal.currency = "USD";
  deal.swap_pair = pair_id;
  deal.swap = swap;
  deal.version = 0;
  deal.counterpart = counterpart;
  deal.mortgage_years = mortgage_years;
  deal.commission_pending = true;
  deal.commission_history = std::vector<CommissionHistory>{};
  // A swap starts with an empty base instead of the amount, and the paired deal copies that.
  deal.commission_base = input.type == TransactionType::Swap ? std::string() : format_thousandths(amount);
  deal.id = deal_id;
  deal.property_id = input.property_id;
  deal.title = deal_title(property.specifications);
  deal.type = input.type;
  deal.amount = format_thousandths(amount);
  deal.period = input.period;
  deal.rate = property.commission_rate.value_or("0");
  deal.monthly = std::nullopt;
  deal.months = 1;
  deal.start = today;
  deal.date = today;
  deal.fee = "0.000";
  deal.buyer = input.buyer;
  deal.phone = *phone;
  deal.returned = false;
  HESTO_TRY(write_deal(backend.store, deal, /*is_new=*/true));

  if (make_pair) {
    const PropertyRecord& other = *counterpart_property;
    // Starts as a copy, so type, currency, period, dates and commission fields match the first
    // deal; whatever belongs to the other property or its owner is replaced below.
    Deal paired = deal;
    paired.id = *pair_id;
    paired.swap_pair = deal_id;
    if (deal.swap) paired.swap = flipped_payer(*deal.swap);
    paired.property_id = other.id;
    auto asking = parse_fixed_point(other.offer.asking_price, 3);
    // The paired deal takes its own property's asking price, for example 750000.000 beside a first
    // deal of 500000.000. If that price is unreadable or not positive, or the swap is in dollars,
    // it repeats the first deal's amount.
    paired.amount = asking.ok() && asking.value() > 0 && !usd ? format_thousandths(asking.value()) : deal.amount;
    paired.buyer = pair_buyer;
    paired.phone = pair_phone;
    paired.title = deal_title(other.specifications);
    paired.rate = other.commission_rate.value_or("0");
    paired.counterpart = snapshot_of(property);
    HESTO_TRY(write_deal(backend.store, paired, /*is_new=*/true));
    HESTO_TRY(close_property(backend.store, other, paired.id, TransactionType::Swap));
    HESTO_TRY(audit_close(backend, paired, deal_id));
  }

  // `property` is still the record as loaded, because close_property works on a copy; the paired
  // deal's snapshot above therefore holds the version before closing.
  HESTO_TRY(close_property(backend.store, property, deal_id, input.type));
  HESTO_TRY(audit_close(backend, deal, pair_id));
  ReplyValue result = ReplyValue::object();
  result["id"] = deal_id;
  if (pair_id) result["pairId"] = *pair_id;
  return result;
}

}  // namespace hesto
