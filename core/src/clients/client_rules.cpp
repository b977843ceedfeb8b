/*
 * Checks a client request field by field and works out reminder dates and notes, without touching
 * a store. Amount texts are read to three decimals and compared as Money, while the record keeps
 * the texts as sent. HESTO_TRY and HESTO_TRY_ASSIGN return the first failure at once, so the order
 * of the statements decides which message the user sees.
 */
#include "clients/client_rules.h"

#include <chrono>

#include <fmt/format.h>

#include "clients/client_inputs.h"
#include "money/money.h"
#include "text/phone_form.h"
#include "properties/property_validation.h"
#include "rental/date_text.h"
#include "text/code_points.h"

namespace hesto {
namespace {

CoreError invalid(std::string_view message) { return core_error("VALIDATION_ERROR", message); }

CoreError internal() {
  return core_error("INTERNAL", "تعذر إكمال العملية. أعد المحاولة، وإذا تكرر ذلك فراجع الدعم.");
}

Result<Money> read_amount(std::string_view text) { return parse_fixed_point(text, 3); }

// The sum written as amount text and read again, so that it must itself be
// a readable amount (below 10^18 thousandths).
Status check_sum_readable(Money a, Money b) {
  // For example 999999999999999 and 1 are both readable, but their sum is 10^15, which is 10^18
  // thousandths, and reading it back fails.
  HESTO_TRY(read_amount(format_thousandths(a + b)));
  return ok_status();
}

// `key` is the stem to which "Min" or "Max" is added, and `label` opens the messages about that
// range.
struct RangeRow {
  std::string_view key;
  bool whole;
  std::string_view label;
};

// Rows are checked from first to last, so their order decides which of several bad ranges is
// reported.
constexpr RangeRow kRangeRows[] = {
    {"areaSqm", false, "المساحة (م²)"}, {"frontageM", false, "الواجهة (م)"},
    {"depthM", false, "النزال (م)"},    {"streetWidthM", false, "عرض الشارع (م)"},
    {"bedrooms", true, "غرف النوم"},     {"bathrooms", true, "الحمامات"},
    {"floors", true, "الطوابق"},
};

bool all_ascii_digits(std::string_view s) {
  // Without this line an empty text would pass, as the loop would find nothing to refuse.
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// Gives no value when the bound is missing or empty, the amount when it reads, and an error
// otherwise.
Result<std::optional<Money>> range_bound(const std::map<std::string, std::string>& criteria, const RangeRow& row,
                                         std::string_view suffix) {
  const auto it = criteria.find(std::string(row.key) + std::string(suffix));
  if (it == criteria.end() || it->second.empty()) return std::optional<Money>();
  HESTO_TRY_ASSIGN(Money value, read_amount(it->second));
  // Comes after read_amount, so an unreadable text gets the reader's message. "2.5" is a readable
  // amount but has a point, so it fails here for a whole-number row.
  if (row.whole && !all_ascii_digits(normalize_number_text(it->second))) {
    return core_error_owned("VALIDATION_ERROR", fmt::format("{}: اكتب عدداً صحيحاً غير سالب.", row.label));
  }
  return std::optional<Money>(value);
}

}  // namespace

Status validate_criteria_ranges(const std::map<std::string, std::string>& criteria) {
  for (const RangeRow& row : kRangeRows) {
    HESTO_TRY_ASSIGN(std::optional<Money> min, range_bound(criteria, row, "Min"));
    HESTO_TRY_ASSIGN(std::optional<Money> max, range_bound(criteria, row, "Max"));
    // Equal bounds pass, and a range with one bound missing is not compared.
    if (min && max && *max < *min) {
      return core_error_owned("VALIDATION_ERROR", fmt::format("{}: الحد الأدنى لا يتجاوز الأعلى.", row.label));
    }
  }
  return ok_status();
}

Result<Client> check_client_request(Client client) {
  if (text::trim_unicode_whitespace_view(client.name).empty() ||
      text::trim_unicode_whitespace_view(client.phone).empty())
    return invalid(kClientNamePhoneMessage);
  std::optional<std::string> local_phone = phone_local_form(client.phone);
  if (!local_phone) return invalid(kClientPhoneMessage);

  // An empty minimum counts as 0; an empty maximum has no such default and is refused by
  // read_amount.
  Money min = 0;
  if (!client.min.empty()) {
    HESTO_TRY_ASSIGN(min, read_amount(client.min));
  }
  HESTO_TRY_ASSIGN(Money max, read_amount(client.max));
  if (max <= 0) return invalid(kClientBudgetMessage);
  if (max < min) return invalid(kClientBudgetMessage);

  std::optional<Money> max_area;
  if (!client.max_area.empty()) {
    HESTO_TRY_ASSIGN(Money area, read_amount(client.max_area));
    if (area <= 0) return invalid(kClientAreaMessage);
    max_area = area;
  }
  // Absent and empty both read as "0" for the arithmetic only; the stored text stays as it was.
  // The returned view points into `client`, which outlives its use.
  const auto allowance_text = [](const std::optional<std::string>& text) -> std::string_view {
    return text && !text->empty() ? std::string_view(*text) : std::string_view("0");
  };
  HESTO_TRY_ASSIGN(Money price_allowance, read_amount(allowance_text(client.price_allowance)));
  HESTO_TRY_ASSIGN(Money area_allowance, read_amount(allowance_text(client.area_allowance)));
  HESTO_TRY(check_sum_readable(max, price_allowance));
  if (area_allowance > 0 && !max_area) return invalid(kClientAreaAllowanceMessage);
  if (max_area) HESTO_TRY(check_sum_readable(*max_area, area_allowance));

  if (client.type == TransactionType::Mortgage) {
    // Looked at for mortgages only; a missing or blank value passes.
    const auto years = client.criteria.find("mortgageYears");
    if (years != client.criteria.end() && !text::trim_unicode_whitespace_view(years->second).empty()) {
      HESTO_TRY(validate_mortgage_years(years->second));
    }
  }
  HESTO_TRY(validate_criteria_ranges(client.criteria));

  // The local form was found at the start but is put in only now, after the field rules. The id is
  // tested last but for the notes, so a bad budget is reported before a bad id.
  client.phone = std::move(*local_phone);
  if (text::trim_unicode_whitespace_view(client.id).empty() || client.id.size() > 64)
    return invalid(kClientIdMessage);
  client.criteria = public_client_criteria(client.criteria);
  HESTO_TRY_ASSIGN(client.notes, check_notes_length(client.notes));
  return client;
}

Result<std::string> add_reminder_days(std::string_view date, std::int64_t days) {
  if (days < 1 || days > 365) return invalid(kReminderDaysMessage);
  const std::optional<CalendarDate> start = parse_iso_date(date);
  if (!start) return internal();
  // Going through sys_days lets the calendar settle month ends and leap years: 2024-02-28 plus 1
  // gives 2024-02-29.
  const CalendarDate due{std::chrono::sys_days(*start) + std::chrono::days(days)};
  if (!due.ok() || static_cast<int>(due.year()) > 9999) return internal();
  return format_iso_date(due);
}

Result<std::string> reminder_due_date(std::string_view today, std::optional<std::int64_t> days,
                                      const std::optional<std::string>& date) {
  const std::string_view date_text = date ? text::trim_unicode_whitespace_view(*date) : std::string_view();
  // The two sides are equal when both choices are given or neither is. A blank date counts as not
  // given, so it may accompany `days`.
  if (days.has_value() == !date_text.empty()) return invalid(kReminderChooseMessage);
  if (days) return add_reminder_days(today, *days);
  std::string folded = normalize_number_text(date_text);
  // Runs before the form check, so 1800-01-01 is answered with the year message.
  HESTO_TRY(check_year_range(folded));
  if (!is_canonical_date(folded)) return invalid(kReminderDateFormMessage);
  // Canonical dates have a fixed width with the year first, so comparing texts compares dates.
  // This needs `today` to be canonical too.
  if (folded < today) return invalid(kReminderPastMessage);
  HESTO_TRY_ASSIGN(std::string last, add_reminder_days(today, 365));
  if (folded > last) return invalid(kReminderYearMessage);
  return folded;
}

Result<std::string> collapse_reminder_note(const std::optional<std::string>& note) {
  std::string out;
  if (note) {
    const std::string_view text = *note;
    bool pending_space = false;
    for (std::size_t pos = 0; pos < text.size();) {
      const std::size_t start = pos;
      const char32_t c = text::next_code_point(text, pos);
      if (text::is_unicode_whitespace(c)) {
        // White space is only remembered, and only once something has been written: leading runs
        // vanish, and a trailing run is never written because no character follows it.
        pending_space = !out.empty();
        continue;
      }
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(text.substr(start, pos - start));
    }
  }
  // Counted after collapsing and in code points, so neither surplus spaces nor multi-byte letters
  // use up the limit.
  if (text::code_point_count(out) > 200) return invalid(kReminderNoteMessage);
  return out;
}

}  // namespace hesto
