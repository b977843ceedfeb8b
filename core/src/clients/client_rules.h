// The rules a client request must pass before it is stored, and the
// reminder rules that need no store: pure functions over the record.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "clients/client_record.h"
#include "base/result.h"

namespace hesto {

inline constexpr std::string_view kClientNamePhoneMessage = "اكتب اسم الزبون ورقم هاتفه.";
inline constexpr std::string_view kClientPhoneMessage =
    "رقم الهاتف غير صحيح. اكتب المحمول 11 رقماً يبدأ بـ 07، أو رقماً أرضياً من 7 إلى 15 رقماً.";
inline constexpr std::string_view kClientBudgetMessage = "أدخل نطاق ميزانية صحيحاً؛ الحد الأعلى أكبر من صفر.";
inline constexpr std::string_view kClientAreaMessage = "المساحة المطلوبة يجب أن تكون أكبر من صفر.";
inline constexpr std::string_view kClientAreaAllowanceMessage = "حدد المساحة المطلوبة قبل إضافة هامش فوقها.";
inline constexpr std::string_view kClientIdMessage = "معرّف الطلب غير صالح.";

// The range checks of a request's criteria: for areaSqm, frontageM, depthM,
// streetWidthM (decimals) and bedrooms, bathrooms, floors (whole numbers), in
// that order, the "{key}Min" then "{key}Max" value when given (not empty) must
// read as an amount (three decimals; the reader's own message otherwise), a
// whole-number value must be plain digits ("{label}: اكتب عدداً صحيحاً غير
// سالب."), and a maximum below its minimum fails ("{label}: الحد الأدنى لا
// يتجاوز الأعلى."). Every failure is VALIDATION_ERROR.
Status validate_criteria_ranges(const std::map<std::string, std::string>& criteria);

// The client request as client_save stores it, after every field rule in its
// fixed order (the first failure is the answer, a VALIDATION_ERROR): name and
// phone given; the phone has a local form; the budget, area and allowances
// read and fit; mortgage years of a mortgage request; the criteria ranges;
// then the phone replaced by its local form, the id checked (trimmed not
// empty, at most 64 bytes as sent), the criteria `landmark` and
// `strategicPosition` dropped, the notes trimmed (blank ones absent, at most
// 1000 characters). Everything else is kept exactly as sent.
Result<Client> check_client_request(Client client);

// Reminders.
inline constexpr std::string_view kReminderDaysMessage = "اختر مدة التذكير من يوم واحد إلى 365 يوماً.";
inline constexpr std::string_view kReminderChooseMessage =
    "اختر موعد التذكير: بعد يوم واحد أو 3 أيام أو 7 أيام، أو تاريخاً محدداً.";
inline constexpr std::string_view kReminderDateFormMessage = "اكتب تاريخ التذكير صحيحاً بالشكل يوم/شهر/سنة.";
inline constexpr std::string_view kReminderPastMessage = "تاريخ التذكير لا يسبق اليوم. اختر اليوم أو تاريخاً بعده.";
inline constexpr std::string_view kReminderYearMessage = "اختر تاريخ تذكير خلال سنة من اليوم.";
inline constexpr std::string_view kReminderNoteMessage = "«ملاحظة التذكير» حتى 200 حرف.";

// The date `days` calendar days after the canonical date `date`. Days
// outside 1..365 fail with kReminderDaysMessage; a date that is not canonical
// or a result beyond the calendar's range is INTERNAL.
Result<std::string> add_reminder_days(std::string_view date, std::int64_t days);

// The due date of reminder_set from `today`: exactly one of `days` and a
// non-blank `date` (kReminderChooseMessage otherwise); days through
// add_reminder_days; a date folded by normalize_number_text, its year range
// checked, then canonical, not before today and not after today + 365 days.
Result<std::string> reminder_due_date(std::string_view today, std::optional<std::int64_t> days,
                                      const std::optional<std::string>& date);

// The note with every run of Unicode white space made one space and the ends
// trimmed; more than 200 characters fail with kReminderNoteMessage.
Result<std::string> collapse_reminder_note(const std::optional<std::string>& note);

}  // namespace hesto
