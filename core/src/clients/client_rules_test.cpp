/*
 * Runs the client request check and the reminder rules on small changes to one valid request and
 * on fixed dates. Refusals are matched by their exact message, which also fixes the order of the
 * rules where a case holds two faults. Accepted values sit at the edges of the ranges, so that a
 * comparison changed from inclusive to exclusive fails here.
 */
#include "clients/client_rules.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

// Passes every rule as it stands, so a case's refusal comes from its own change. The phone is
// written with dashes on purpose, to be folded to the local form.
Client valid_client() {
  Client c;
  c.id = "c-1";
  c.name = "Ali";
  c.phone = "0770-555-8899";
  c.type = TransactionType::Sale;
  c.property_type = "house";
  c.min = "";
  c.max = "250000";
  c.max_area = "";
  return c;
}

TEST(CheckClientRequest, NormalisesOnlyPhoneCriteriaAndNotes) {
  Client c = valid_client();
  // The two dropped keys stand beside two that must stay; bedroomsMin also shows that an empty
  // bound is neither checked nor removed.
  c.criteria = {{"landmark", "x"}, {"strategicPosition", "y"}, {"deedType", "z"}, {"bedroomsMin", ""}};
  c.notes = "  \n ";
  c.price_allowance = "";
  auto checked = check_client_request(c);
  ASSERT_TRUE(checked.ok()) << checked.error().message;
  EXPECT_EQ(checked.value().phone, "07705558899");
  EXPECT_EQ(checked.value().criteria,
            (std::map<std::string, std::string>{{"bedroomsMin", ""}, {"deedType", "z"}}));
  // Blank notes become absent, whereas the empty allowance below remains an empty text.
  EXPECT_FALSE(checked.value().notes);
  EXPECT_EQ(checked.value().price_allowance, "");
  EXPECT_EQ(checked.value().min, "");
  // Both ways of writing the international prefix must give the same local number as the dashed
  // form.
  for (const char* phone : {"+964 770 555 8899", "00964 770 555 8899"}) {
    c.phone = phone;
    EXPECT_EQ(check_client_request(c).value().phone, "07705558899");
  }
}

// Each case changes a fresh request, and code and message are both compared.
TEST(CheckClientRequest, EachRuleWithItsMessageInOrder) {
  struct Case {
    const char* what;
    // A plain function pointer is enough because the lambdas in the table capture nothing.
    void (*change)(Client&);
    std::string message;
  };
  // These two texts come from the amount reader, not from the constants of the client rules, so a
  // rewording there must be followed here.
  const std::string decimals = "أدخل رقماً موجباً بدقة حتى 3 منازل عشرية.";
  const std::string too_large = "المبلغ أكبر من الحد المدعوم.";
  // Cases with two faults pin the order: a blank phone wins over an unreadable maximum, and a zero
  // budget over an overlong id. In "area sum too large" each part is readable, but
  // 999999999999999.999 plus 0.001 reaches 10^15, the first sum too large to read.
  const Case cases[] = {
      {"blank name", [](Client& c) { c.name = "  "; }, std::string(kClientNamePhoneMessage)},
      {"blank phone beats bad max", [](Client& c) { c.phone = " "; c.max = "x"; }, std::string(kClientNamePhoneMessage)},
      {"letters phone", [](Client& c) { c.phone = "abcdefg"; }, std::string(kClientPhoneMessage)},
      {"bad min", [](Client& c) { c.min = "1.2345"; }, decimals},
      {"empty max", [](Client& c) { c.max = ""; }, decimals},
      {"zero max", [](Client& c) { c.max = "0"; }, std::string(kClientBudgetMessage)},
      {"max below min", [](Client& c) { c.min = "600"; c.max = "500"; }, std::string(kClientBudgetMessage)},
      {"zero area", [](Client& c) { c.max_area = "0"; }, std::string(kClientAreaMessage)},
      {"bad allowance", [](Client& c) { c.price_allowance = "-1"; }, decimals},
      {"sum too large", [](Client& c) { c.max = "999999999999999"; c.price_allowance = "1"; }, too_large},
      {"allowance without area", [](Client& c) { c.area_allowance = "10"; }, std::string(kClientAreaAllowanceMessage)},
      {"area sum too large", [](Client& c) { c.max_area = "999999999999999.999"; c.area_allowance = "0.001"; }, too_large},
      {"mortgage years", [](Client& c) { c.type = TransactionType::Mortgage; c.criteria["mortgageYears"] = "0"; },
       "مدة الرهن بالسنوات يجب أن تكون عدداً صحيحاً أكبر من صفر."},
      {"whole bedrooms", [](Client& c) { c.criteria["bedroomsMin"] = "2.5"; }, "غرف النوم: اكتب عدداً صحيحاً غير سالب."},
      {"area range", [](Client& c) { c.criteria["areaSqmMin"] = "300"; c.criteria["areaSqmMax"] = "200"; },
       "المساحة (م²): الحد الأدنى لا يتجاوز الأعلى."},
      {"range reader", [](Client& c) { c.criteria["floorsMax"] = "x"; }, decimals},
      {"min before max", [](Client& c) { c.criteria["bathroomsMin"] = "1.5"; c.criteria["bathroomsMax"] = "y"; },
       "الحمامات: اكتب عدداً صحيحاً غير سالب."},
      {"long id", [](Client& c) { c.id = std::string(65, 'a'); }, std::string(kClientIdMessage)},
      {"blank id", [](Client& c) { c.id = " "; }, std::string(kClientIdMessage)},
      {"id after fields", [](Client& c) { c.id = std::string(65, 'a'); c.max = "0"; }, std::string(kClientBudgetMessage)},
      {"long notes", [](Client& c) { c.notes = std::string(1001, 'n'); }, "«ملاحظات داخلية» حتى 1000 حرف."},
  };
  for (const Case& k : cases) {
    Client c = valid_client();
    k.change(c);
    auto checked = check_client_request(c);
    ASSERT_FALSE(checked.ok()) << k.what;
    EXPECT_EQ(checked.error().code, "VALIDATION_ERROR") << k.what;
    EXPECT_EQ(checked.error().message, k.message) << k.what;
    // The failure is carried by the message alone; no entry for a single field is expected.
    EXPECT_TRUE(checked.error().field_errors.empty()) << k.what;
  }
}

// Counterparts of the refusals above: values just inside a limit, or outside the reach of a rule.
TEST(CheckClientRequest, AcceptedEdges) {
  auto accepted = [](void (*change)(Client&)) {
    Client c = valid_client();
    change(c);
    return check_client_request(c).ok();
  };
  // Only a maximum below the minimum is refused, so an equal pair is a valid budget.
  EXPECT_TRUE(accepted([](Client& c) { c.min = "500"; c.max = "500"; }));
  // A zero allowance adds nothing, so it needs no area; "10" without an area is refused above.
  EXPECT_TRUE(accepted([](Client& c) { c.area_allowance = "0"; }));
  EXPECT_TRUE(accepted([](Client& c) { c.criteria["mortgageYears"] = "0"; }));  // not a mortgage
  EXPECT_TRUE(accepted([](Client& c) { c.id = std::string(64, 'a'); }));
  // Arabic-Indic digits with the Arabic thousands separator must read as 250000.
  EXPECT_TRUE(accepted([](Client& c) { c.max = "٢٥٠٬٠٠٠"; }));
  // A landline number of nine digits, which need not have the mobile form.
  EXPECT_TRUE(accepted([](Client& c) { c.phone = "021 555 667"; }));
}

TEST(ReminderRules, DaysRange) {
  // Covers the turn of the year; the next line covers the leap day of 2024.
  EXPECT_EQ(add_reminder_days("2025-12-31", 1).value(), "2026-01-01");
  EXPECT_EQ(add_reminder_days("2024-02-28", 1).value(), "2024-02-29");
  // 2025 has 365 days, so the longest delay lands on the same day of the next year.
  EXPECT_EQ(add_reminder_days("2025-01-01", 365).value(), "2026-01-01");
  for (std::int64_t days : {0, 366, -1}) EXPECT_EQ(add_reminder_days("2025-01-01", days).error().message, kReminderDaysMessage);
  // The days are valid here, so the failure comes from the unpadded date and is INTERNAL, not a
  // message about the user's choice.
  EXPECT_EQ(add_reminder_days("2025-1-1", 3).error().code, "INTERNAL");
}

TEST(ReminderRules, DueDateChoices) {
  const std::string today = "2025-03-10";
  EXPECT_EQ(reminder_due_date(today, 7, std::nullopt).value(), "2025-03-17");
  // Today itself is allowed, and the answer comes back in ASCII digits although the input was not.
  EXPECT_EQ(reminder_due_date(today, std::nullopt, "٢٠٢٥-٠٣-١٠").value(), today);
  // Exactly 365 days after `today`, the last date allowed; the table below refuses the day after
  // it.
  EXPECT_EQ(reminder_due_date(today, std::nullopt, "2026-03-10").value(), "2026-03-10");
  struct Case {
    std::optional<std::int64_t> days;
    std::optional<std::string> date;
    std::string_view message;
  };
  // 2025-02-30 has the right shape but is no calendar day, so it gets the form message. Zero days
  // is still a choice, so it is answered by the rule for days and not by the one asking for a
  // choice.
  const Case cases[] = {
      {3, "2025-03-12", kReminderChooseMessage},
      {std::nullopt, std::nullopt, kReminderChooseMessage},
      {std::nullopt, "   ", kReminderChooseMessage},
      {std::nullopt, "12/03/2025", kReminderDateFormMessage},
      {std::nullopt, "2025-02-30", kReminderDateFormMessage},
      {std::nullopt, "1800-01-01", "السنة غير صحيحة. اكتب سنة بين 1900 و2100."},
      {std::nullopt, "2025-03-09", kReminderPastMessage},
      {std::nullopt, "2026-03-11", kReminderYearMessage},
      {0, std::nullopt, kReminderDaysMessage},
  };
  for (const Case& c : cases) {
    auto due = reminder_due_date(today, c.days, c.date);
    // The "-" stands in the failure output for cases without a date.
    ASSERT_FALSE(due.ok()) << c.date.value_or("-");
    EXPECT_EQ(due.error().message, c.message) << c.date.value_or("-");
  }
}

TEST(ReminderRules, NoteCollapse) {
  // An absent note and a blank one both give an empty text, not an error.
  EXPECT_EQ(collapse_reminder_note(std::nullopt).value(), "");
  EXPECT_EQ(collapse_reminder_note("   ").value(), "");
  // A mixed run of tab, newline and spaces becomes one space, and both ends are trimmed.
  EXPECT_EQ(collapse_reminder_note(" call \t\n  back  soon ").value(), "call back soon");
  std::string two_hundred;
  // Each letter takes two bytes in UTF-8, so 200 of them are 400 bytes: the test would fail if the
  // limit counted bytes. One letter more is refused below.
  for (int i = 0; i < 200; ++i) two_hundred += "ب";
  EXPECT_EQ(collapse_reminder_note(two_hundred).value(), two_hundred);
  EXPECT_EQ(collapse_reminder_note(two_hundred + "ب").error().message, kReminderNoteMessage);
}

}  // namespace
}  // namespace hesto
