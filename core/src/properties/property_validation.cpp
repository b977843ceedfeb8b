/*
 * Checks typed property values and turns them into the form that is stored.
 * specification_field_errors gathers all failing fields in one pass so a form can mark them
 * together, while the Result functions stop at their first failure. The optional texts and
 * mortgage years treat blank input as absent, not as an error. Lengths are counted in code points
 * after trimming, and digit checks accept ASCII only.
 */
#include "properties/property_validation.h"

#include <charconv>
#include <cmath>

#include "money/money.h"
#include "base/core_error.h"
#include "text/code_points.h"

namespace hesto {
namespace {

// Up to this value a double holds every whole number exactly; 2^53 + 1 would already round to
// 2^53.
constexpr double kMaxWholeCount = 9007199254740991.0;  // 2^53 - 1

CoreError invalid(std::string_view message) { return core_error("VALIDATION_ERROR", message); }

// Counts code points, not bytes: an Arabic letter takes two bytes in UTF-8 but counts once.
// next_code_point moves `pos` forward, which ends the loop.
std::size_t count_characters(std::string_view text) {
  std::size_t count = 0;
  for (std::size_t pos = 0; pos < text.size(); ++count) text::next_code_point(text, pos);
  return count;
}

// Trimming comes before counting, so 300 letters followed by five spaces pass a limit of 300.
// `trimmed` only views the caller's text, hence the copy in the answer.
Result<std::optional<std::string>> check_length(const std::optional<std::string>& text, std::size_t limit,
                                                std::string_view message) {
  const std::string_view trimmed = text::trim_unicode_whitespace_view(text ? *text : std::string_view());
  if (count_characters(trimmed) > limit) return invalid(message);
  if (trimmed.empty()) return std::optional<std::string>();
  return std::optional<std::string>(std::string(trimmed));
}

// Empty text is refused, which makes is_positive_decimal reject ".5" for its missing whole part.
bool is_ascii_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

}  // namespace

// Splits at the first dot, so "1.2.3" leaves "2.3" as the fraction and fails the digit check.
// "12." fails on its empty fraction.
bool is_positive_decimal(std::string_view text) {
  const std::size_t dot = text.find('.');
  const std::string_view whole = text.substr(0, dot);
  if (!is_ascii_digits(whole)) return false;
  if (dot != std::string_view::npos) {
    const std::string_view fraction = text.substr(dot + 1);
    if (fraction.empty() || fraction.size() > 3 || !is_ascii_digits(fraction)) return false;
  }
  // Looking for a nonzero digit avoids converting to a number, so long input can't overflow or
  // round.
  for (char c : text)
    if (c >= '1' && c <= '9') return true;
  return false;
}

FieldErrors specification_field_errors(const Specifications& spec) {
  FieldErrors errors;
  if (text::trim_unicode_whitespace_view(spec.district).empty()) errors["district"] = kDistrictMessage;
  if (!is_positive_decimal(spec.area_sqm)) errors["areaSqm"] = kAreaMessage;
  const std::pair<const char*, const std::optional<std::string>*> measures[] = {
      {"frontageM", &spec.frontage_m}, {"depthM", &spec.depth_m}, {"streetWidthM", &spec.street_width_m}};
  for (const auto& [key, value] : measures) {
    // An empty measure counts as not filled in.
    if (*value && !(*value)->empty() && !is_positive_decimal(**value)) errors[key] = kMeasureMessage;
  }
  const std::pair<const char*, const std::optional<double>*> counts[] = {
      {"bedrooms", &spec.bedrooms}, {"bathrooms", &spec.bathrooms}, {"floors", &spec.floors}};
  for (const auto& [key, value] : counts) {
    if (!*value) continue;
    const double n = **value;
    // NaN and infinities fail, and so does 2.5, as trunc gives 2.
    if (!std::isfinite(n) || std::trunc(n) != n || n < 0 || n > kMaxWholeCount) errors[key] = kWholeCountMessage;
  }
  return errors;
}

Result<SwapTerms> validate_swap_terms(const std::optional<SwapInput>& swap) {
  if (!swap || !swap->mode || (*swap->mode != "direct" && *swap->mode != "difference"))
    return invalid(kSwapKindMessage);
  // Returns before payer and amount are read, so values left in those fields don't matter for a
  // direct swap.
  if (*swap->mode == "direct") return SwapTerms{SwapTerms::Direct{}};
  SwapTerms::Difference difference;
  // An absent payer equals neither text and ends in the payer error.
  if (swap->payer == "owner") {
    difference.payer = SwapPayer::Owner;
  } else if (swap->payer == "counterparty") {
    difference.payer = SwapPayer::Counterparty;
  } else {
    return invalid(kSwapPayerMessage);
  }
  // A parse failure keeps the error of parse_fixed_point; the message below covers amounts that
  // parse but are zero or negative.
  HESTO_TRY_ASSIGN(const Money amount, parse_fixed_point(swap->difference.value_or(""), 3));
  if (amount <= 0) return invalid(kSwapDifferenceMessage);
  difference.difference = format_thousandths(amount);
  return SwapTerms{std::move(difference)};
}

Result<std::optional<std::string>> check_swap_wanted_length(const std::optional<std::string>& text) {
  return check_length(text, 300, kSwapWantedLengthMessage);
}

Result<std::optional<std::string>> check_notes_length(const std::optional<std::string>& text) {
  return check_length(text, 1000, kNotesLengthMessage);
}

// Does no parsing itself; it only turns an absent local form into an error, set both as the
// general message and on the field.
Result<std::string> validate_phone(const std::optional<std::string>& local_form) {
  if (!local_form) {
    CoreError error = invalid(kPhoneMessage);
    error.field_errors["ownerPhone"] = kPhoneMessage;
    return error;
  }
  return *local_form;
}

Result<std::optional<std::int64_t>> validate_mortgage_years(std::string_view text) {
  if (text::trim_unicode_whitespace_view(text).empty()) return std::optional<std::int64_t>();
  const std::string normalized = normalize_number_text(text);
  // Refuses signs and decimal points, such as "-3", which from_chars would accept for a signed
  // type.
  if (!is_ascii_digits(normalized)) return invalid(kMortgageYearsMessage);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(normalized.data(), normalized.data() + normalized.size(), value);
  // "0" passes the digit check and fails here; a 20-digit number fails through `ec` as out of
  // range.
  if (ec != std::errc() || end != normalized.data() + normalized.size() || value < 1 ||
      value > 9007199254740991LL)
    return invalid(kMortgageYearsMessage);
  return std::optional<std::int64_t>(value);
}

// An absent `found` means no change, even when `current` has a value. An empty `found` against an
// absent `current` is a change.
bool optional_text_changed(const std::optional<std::string>& found, const std::optional<std::string>& current) {
  return found.has_value() && (!current.has_value() || *found != *current);
}

}  // namespace hesto
