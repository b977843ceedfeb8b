// The value rules a property meets before it is stored.
//
// Small pure functions with fixed Arabic messages, every failure a
// VALIDATION_ERROR. property_save runs them in a fixed order; deal closing,
// the office profile and client requests share some of them. None touches
// the store or keeps state.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "properties/property_input.h"
#include "store/property_record.h"
#include "base/result.h"

namespace hesto {

inline constexpr std::string_view kDistrictMessage = "اكتب اسم الحي أو المنطقة.";
inline constexpr std::string_view kAreaMessage = "اكتب المساحة بالأمتار المربعة، مثل 200 أو 250.5.";
inline constexpr std::string_view kMeasureMessage = "اكتب القياس بالأمتار، مثل 10 أو 12.5.";
inline constexpr std::string_view kWholeCountMessage = "أدخل عدداً صحيحاً غير سالب.";
inline constexpr std::string_view kSwapKindMessage = "حدد نوع البدل: مباشر أو مع فارق سعري.";
inline constexpr std::string_view kSwapPayerMessage = "حدد من يدفع الفارق السعري.";
inline constexpr std::string_view kSwapDifferenceMessage =
    "الفارق السعري يجب أن يكون أكبر من صفر؛ اختر «بدل مباشر» إذا لم يوجد فرق.";
inline constexpr std::string_view kSwapWantedLengthMessage = "«المطلوب بالمقابل» حتى 300 حرف.";
inline constexpr std::string_view kNotesLengthMessage = "«ملاحظات داخلية» حتى 1000 حرف.";
inline constexpr std::string_view kPhoneMessage =
    "رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً.";
inline constexpr std::string_view kMortgageYearsMessage =
    "مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر.";

// Field key -> message, ordered by key; the `field_errors` of a CoreError.
using FieldErrors = std::map<std::string, std::string>;

// One or more ASCII digits, optionally "." and 1 to 3 ASCII digits, with at
// least one digit 1..9 anywhere ("0.5" passes, "0.000" fails). Not trimmed.
bool is_positive_decimal(std::string_view text);

// Every failing field of the specifications, one message per key: district
// blank, area not a positive decimal, a frontage/depth/street width present,
// not empty and not a positive decimal, a count not a whole number in
// 0..2^53-1.
FieldErrors specification_field_errors(const Specifications& spec);

// The swap terms to store: Direct, or Difference with the amount as
// three-decimal money text and the payer. The first failing rule decides.
Result<SwapTerms> validate_swap_terms(const std::optional<SwapInput>& swap);

// The text trimmed of Unicode whitespace, absent when empty; fails when the
// trimmed text has more than 300 (resp. 1000) characters.
Result<std::optional<std::string>> check_swap_wanted_length(const std::optional<std::string>& text);
Result<std::optional<std::string>> check_notes_length(const std::optional<std::string>& text);

// The form phone_local_form gave, or the telephone message with the same
// message under the field key `ownerPhone` when it gave none.
Result<std::string> validate_phone(const std::optional<std::string>& local_form);

// The mortgage years typed as text: absent for a blank text; otherwise the
// digits (after normalize_number_text) of a value in 1..2^53-1, or the
// mortgage-years message.
Result<std::optional<std::int64_t>> validate_mortgage_years(std::string_view text);

// True when `found` is present and `current` is absent or differs byte for
// byte.
bool optional_text_changed(const std::optional<std::string>& found,
                           const std::optional<std::string>& current);

}  // namespace hesto
