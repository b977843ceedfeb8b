// property_save: creating a listing or changing one, in the fixed order of
// checks that decides which error the user sees when several things are
// wrong. Runs inside the idempotent frame; a failure writes nothing.
#include <fmt/format.h>

#include "clock/time_text.h"
#include "money/money.h"
#include "text/phone_form.h"
#include "properties/property_operations.h"
#include "properties/property_save.h"
#include "properties/property_store.h"
#include "properties/property_validation.h"
#include "service/audit_log.h"
#include "service/backend.h"
#include "store/record_id.h"
#include "store/request_field.h"
#include "text/code_points.h"

namespace hesto {
namespace {

constexpr std::string_view kSpecificationsMessage = "راجع الحي والمساحة والقياسات؛ القيم غير صالحة للحفظ.";
constexpr std::string_view kAskingPriceMessage = "مبلغ العرض يجب أن يكون أكبر من صفر.";
constexpr std::string_view kRateMessage = "نسبة المكتب لا تتجاوز 100%.";
constexpr std::string_view kRentPeriodMessage = "حدد فترة دفع الإيجار.";
constexpr std::string_view kFloorPriceMessage = "راجع السعر المعلن مع أدنى سعر مقبول قبل الحفظ.";
constexpr std::string_view kVersionMessage = "تغيّر العقار. افتح آخر نسخة قبل التعديل.";

// A rate parsed to six decimals is an integer count of millionths, so 100 becomes 100'000'000. The
// test against this limit is strict, so exactly 100 passes and 100.000001 is refused.
constexpr Money kRateLimit = 100'000'000;  // 100 % in millionths

CoreError invalid(std::string_view message) { return core_error("VALIDATION_ERROR", message); }

// A rate in millionths of a percent as its shortest decimal text in ASCII
// digits ("2", "2.5", "0.000001"): the stored form whatever digits were typed.
std::string format_rate_text(Money millionths) {
  // Splits the integer into whole and fractional parts: 2'500'000 gives "2" and 500'000, which
  // ends as "2.5".
  std::string text = format_int128(millionths / 1'000'000);
  Money fraction = millionths % 1'000'000;
  if (fraction == 0) return text;
  // The padding to six digits keeps the place value: a fraction of 1 must become "000001", not
  // "1". Since the fraction is not zero here, stripping zeros stops at a digit before the text is
  // empty.
  std::string digits = fmt::format("{:06d}", static_cast<int>(fraction));
  while (digits.back() == '0') digits.pop_back();
  return text + "." + digits;
}

// The offer to store, built from the typed one by its transaction type.
Result<Offer> offer_to_store(const OfferInput& input, std::string asking_price) {
  // Starts from an empty offer and copies only what belongs to the chosen type, so a rent period
  // typed before switching to a sale is not stored.
  Offer offer;
  offer.transaction_type = input.transaction_type;
  offer.asking_price = std::move(asking_price);
  switch (input.transaction_type) {
    case TransactionType::Rent:
      if (!input.rent_payment_period) return invalid(kRentPeriodMessage);
      offer.rent_payment_period = input.rent_payment_period;
      break;
    case TransactionType::Swap: {
      // Terms are optional for a swap and are validated only when given; the wanted text has its
      // length checked either way.
      if (input.swap) {
        HESTO_TRY_ASSIGN(SwapTerms terms, validate_swap_terms(input.swap));
        offer.swap = std::move(terms);
      }
      HESTO_TRY_ASSIGN(offer.swap_wanted, check_swap_wanted_length(input.swap_wanted));
      break;
    }
    case TransactionType::Mortgage:
      // Absent years are accepted; given ones must be at least 1, so 0 is refused.
      if (input.mortgage_years && *input.mortgage_years < 1) return invalid(kMortgageYearsMessage);
      offer.mortgage_years = input.mortgage_years;
      break;
    case TransactionType::Sale:
      break;
  }
  // Notes are checked after the switch for each type, so a missing rent period is reported before
  // notes that fail their check.
  HESTO_TRY_ASSIGN(offer.notes, check_notes_length(input.notes));
  return offer;
}

ReplyValue save_result(std::string_view id, std::int64_t version) {
  ReplyValue result = ReplyValue::object();
  result["id"] = std::string(id);
  result["version"] = version;
  return result;
}

}  // namespace

// Reads the request and checks the session, then leaves the rest to save_property. An absent id
// travels on as none and means a new listing.
Result<ReplyValue> apply_property_save(Backend& backend, const JsonValue& payload, AfterCommit& removals) {
  // 1-3: the request, then the session.
  HESTO_TRY_ASSIGN(const std::optional<std::string> id, payload_field<std::optional<std::string>>(payload, "id"));
  HESTO_TRY_ASSIGN(PropertyInput input, read_property_input(payload));
  // Comes after the payload is read, so a malformed request is reported before a session error. No
  // scope is asked for here; a change asks for its price and owner scopes later.
  HESTO_TRY(require_session_access(backend, std::nullopt, /*refresh=*/true));
  return save_property(backend, id, std::move(input), removals);
}

// Stops at the first failing check, so the order of the steps is what the user sees as priority.
// Rows are written before the media lists and the audit row, so an error from those late steps
// relies on the caller's rollback to undo the earlier writes.
Result<ReplyValue> save_property(Backend& backend, const std::optional<std::string>& id, PropertyInput input,
                                 AfterCommit& removals, const PropertySaveOptions& options) {
  Connection& store = backend.store;

  // 4-5: specifications.
  FieldErrors field_errors = specification_field_errors(input.specifications);
  // The field errors are returned together under one message, while the checks that follow report
  // a single problem each.
  if (!field_errors.empty()) {
    CoreError error = invalid(kSpecificationsMessage);
    error.field_errors = std::move(field_errors);
    return error;
  }
  const Specifications& spec = input.specifications;
  // Parsed only for the error: the area is stored as the text that came in, not as a canonical
  // form.
  HESTO_TRY(parse_fixed_point(spec.area_sqm, 3));
  for (const auto* measure : {&spec.frontage_m, &spec.depth_m, &spec.street_width_m}) {
    // An absent measure and an empty one both skip the check.
    if (*measure && !(*measure)->empty()) HESTO_TRY(parse_fixed_point(**measure, 3));
  }

  // 6-8: asking price and office rate.
  HESTO_TRY_ASSIGN(const Money asking, parse_fixed_point(input.offer.asking_price, 3));
  if (asking <= 0) return invalid(kAskingPriceMessage);
  std::optional<std::string> commission_rate;
  if (input.commission_rate) {
    HESTO_TRY_ASSIGN(const Money rate, parse_fixed_point(*input.commission_rate, 6));
    if (rate > kRateLimit) return invalid(kRateMessage);
    // Storing the canonical text means "2.50" and "2.5" are saved alike.
    commission_rate = format_rate_text(rate);
  }

  // 9-10: the offer to store.
  HESTO_TRY_ASSIGN(Offer offer, offer_to_store(input.offer, format_thousandths(asking)));

  // 11: the owner's telephone in its local form.
  std::optional<std::string> owner_phone;
  // Three cases stay apart from here on: no value when the field was absent, an empty text when it
  // held only whitespace, and otherwise a validated local form.
  if (input.owner_phone) {
    const std::string_view trimmed = text::trim_unicode_whitespace_view(*input.owner_phone);
    if (trimmed.empty()) {
      owner_phone = std::string();
    } else {
      HESTO_TRY_ASSIGN(owner_phone, validate_phone(phone_local_form(trimmed)));
    }
  }

  // 12-13: the duplicate plot.
  bool plot_unchanged = false;
  // A change that keeps its plot numbers skips the duplicate test below, so it is not refused over
  // a plot it already had.
  if (id) {
    HESTO_TRY_ASSIGN(plot_unchanged, plot_numbers_unchanged(store, *id, spec));
  }
  // Specifications that yield no plot key are not tested for duplicates.
  if (const auto plot_key = plot_key_of_specifications(spec); plot_key && !plot_unchanged) {
    HESTO_TRY_ASSIGN(const std::optional<std::string> holder, find_property_by_plot_key(store, *plot_key));
    if (optional_text_changed(holder, id)) return core_error("DUPLICATE", kDuplicatePlotMessage);
  }

  // 14: the stored record of a change.
  std::optional<PropertyRecord> stored;
  // Terms are the transaction type and the rent period. Changing either one discards the stored
  // floor price further down and requires the prices scope.
  bool terms_changed = true;
  if (id) {
    HESTO_TRY_ASSIGN(stored, load_property(store, *id));
    terms_changed = stored->offer.transaction_type != offer.transaction_type ||
                    stored->offer.rent_payment_period != offer.rent_payment_period;
  }

  // 15: the lowest acceptable price against the asking price.
  std::optional<std::string> floor_to_test;
  // A given floor price is tested; one given as null switches the test off; an absent one falls
  // back to the stored price while the terms stay the same. That fallback stops a lowered asking
  // price from slipping under the floor already on record.
  if (input.floor_price) {
    floor_to_test = *input.floor_price;  // none when given as null: no test
  } else if (stored && !terms_changed) {
    floor_to_test = stored->floor_price;
  }
  std::optional<std::string> floor_price;  // the given floor price, canonical
  if (floor_to_test) {
    HESTO_TRY_ASSIGN(const Money floor, parse_fixed_point(*floor_to_test, 3));
    // Equality passes: asking 500 with a floor of 500 is accepted, 499.999 is not.
    if (asking < floor) return invalid(kFloorPriceMessage);
    // Only a floor price from this request is rewritten; a stored one that was merely tested stays
    // as it is.
    if (input.floor_price) floor_price = format_thousandths(floor);
  }

  // 16: one time stamp for the whole call.
  const std::string now = options.stamp ? *options.stamp : rfc3339_millis(backend_now(backend));

  if (!id) {
    // 17: a new listing.
    PropertyRecord record{
        .id = options.new_id ? *options.new_id : new_record_id(),
        .version = 1,
        .specifications = std::move(input.specifications),
        .offer = std::move(offer),
        .state = ListingState{ListingState::Listed{input.market_status.value_or(MarketStatus::Available)}},
        .images = {},
        .video = std::nullopt,
        .created_at = now,
        .updated_at = now,
        .owner_name = input.owner_name.value_or(""),
        .owner_phone = owner_phone.value_or(""),
        .floor_price = std::move(floor_price),
        .commission_rate = std::move(commission_rate),
        .archive_reason = "",
    };
    HESTO_TRY(write_property(store, record, /*insert=*/true));
    // A new listing treats absent lists as empty ones. The property row is written first, and both
    // lists then use its id.
    HESTO_TRY(sync_property_media(store, record.id, "document", input.documents.value_or(std::vector<std::string>{}),
                                  removals));
    HESTO_TRY(sync_property_media(store, record.id, "public", input.media.value_or(std::vector<std::string>{}),
                                  removals));
    if (options.audit) HESTO_TRY(write_audit(backend, "property.create", "property", record.id, ReplyValue::object()));
    return save_result(record.id, 1);
  }

  // 18: a change.
  PropertyRecord record = std::move(*stored);
  // A missing expected version is refused like a stale one: with version 4 stored, a request
  // expecting 3 or nothing gets the conflict. It comes after the value checks, so a wrong price is
  // reported first.
  if (!input.expected_version || *input.expected_version != record.version)
    return core_error("VERSION_CONFLICT", kVersionMessage);
  // The scopes carry the id, so access is asked for this one listing only.
  const std::string prices_scope = "prices:" + *id;
  const std::string owner_scope = "owner:" + *id;
  if (terms_changed) HESTO_TRY(require_session_access(backend, prices_scope, /*refresh=*/true));
  if (input.owner_name || input.documents) HESTO_TRY(require_session_access(backend, owner_scope, /*refresh=*/true));
  if (input.floor_price) HESTO_TRY(require_session_access(backend, prices_scope, /*refresh=*/true));

  record.specifications = std::move(input.specifications);
  record.offer = std::move(offer);
  // A market status applies only while the record is in the Listed state; in another state the
  // given value is ignored.
  if (auto* listed = std::get_if<ListingState::Listed>(&record.state.kind); listed && input.market_status)
    listed->market_status = *input.market_status;
  record.version += 1;
  record.updated_at = now;
  // Must run before the given floor price is assigned below, or a new floor sent together with new
  // terms would be erased.
  if (terms_changed) record.floor_price.reset();
  if (input.owner_name) {
    record.owner_name = *input.owner_name;
    // The telephone is stored only alongside an owner name, which is what triggered the owner
    // scope check above. An empty text clears the stored number.
    if (owner_phone) record.owner_phone = *owner_phone;
  }
  if (input.floor_price) record.floor_price = std::move(floor_price);
  // Replaced even when the request has no rate, so leaving it out removes the stored one.
  record.commission_rate = std::move(commission_rate);
  HESTO_TRY(write_property(store, record, /*insert=*/false));
  // Unlike on creation, an absent list leaves the stored media untouched, while an empty list is
  // still passed on.
  if (input.documents) HESTO_TRY(sync_property_media(store, record.id, "document", *input.documents, removals));
  if (input.media) HESTO_TRY(sync_property_media(store, record.id, "public", *input.media, removals));
  ReplyValue detail = ReplyValue::object();
  detail["version"] = record.version;
  if (options.audit) HESTO_TRY(write_audit(backend, "property.update", "property", record.id, std::move(detail)));
  return save_result(record.id, record.version);
}

}  // namespace hesto
