/*
 * Tests the environment that switches the program to Arabic while numbers keep the C format. The
 * first test feeds the settings builder a fake check of loadable locales and inspects the list it
 * returns. The second changes the real process environment, applies the settings, and asks the C
 * library and gettext for answers. It then compares the environment meant for launched programs
 * with the one set up beforehand, and finally puts the saved variables back.
 */
#include "arabic_locale.h"

#include <libintl.h>
#include <locale.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>

namespace hesto {
namespace {

// An entry without a value and a missing entry both come back as nullopt, but the missing one also
// records a test failure. So comparing with nullopt demands that the name is listed and carries no
// value.
std::optional<std::string> value_of(const std::vector<EnvSetting>& settings, std::string_view name) {
  for (const EnvSetting& setting : settings) {
    if (setting.name == name) return setting.value;
  }
  ADD_FAILURE() << name << " is not set";
  return std::nullopt;
}

TEST(ArabicLocale, TheBaseIsTheFirstLocaleTheLibraryCanLoadAndNumbersStayC) {
  struct Case {
    std::set<std::string> installed;
    const char* base;
  };
  for (const Case& c : {Case{{"ar_IQ.UTF-8", "C.UTF-8"}, "ar_IQ.UTF-8"}, Case{{"C.UTF-8"}, "C.UTF-8"},
                        Case{{"ar_IQ.UTF-8"}, "ar_IQ.UTF-8"}}) {
    SCOPED_TRACE(c.base);
    const std::vector<EnvSetting> settings =
        arabic_locale_settings([&](const char* name) { return c.installed.contains(name); });
    EXPECT_EQ(value_of(settings, "LANG"), c.base);
    EXPECT_EQ(value_of(settings, "LC_NUMERIC"), "C");
    EXPECT_EQ(value_of(settings, "LANGUAGE"), "ar");
    for (const char* gone : {"LC_ALL", "LC_MESSAGES", "LC_CTYPE", "LC_TIME", "LC_PAPER"}) {
      EXPECT_EQ(value_of(settings, gone), std::nullopt) << gone;
    }
  }
  // With no loadable locale the list must be empty, so not even LANGUAGE or LC_NUMERIC is set.
  EXPECT_TRUE(arabic_locale_settings([](const char*) { return false; }).empty());
}

bool has_arabic_letter(const std::string& text) {
  // U+0600 to U+06FF are encoded with the lead bytes 0xD8 to 0xDB.
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Plain char may be signed, and 0xD8 would then be negative and fail the range check.
    const auto byte = static_cast<unsigned char>(c);
    return byte >= 0xD8 && byte <= 0xDB;
  });
}

// The real C library and the system's GTK translations, from a locale that
// would otherwise answer in English: a user's LC_ALL of a locale that is not
// installed, LANGUAGE English and the messages in "C".
TEST(ArabicLocale, GettextAnswersGtkWordsInArabicWhileNumbersStayC) {
  const std::vector<std::pair<const char*, const char*>> hostile{
      {"LC_ALL", "en_US.UTF-8"}, {"LANGUAGE", "en"}, {"LC_MESSAGES", "C"}, {"LANG", "en_US.UTF-8"}};
  std::vector<std::pair<std::string, std::optional<std::string>>> saved;
  for (const char* name : {"LC_ALL", "LANGUAGE", "LC_MESSAGES", "LANG", "LC_NUMERIC"}) {
    // The text is copied at once, because the setenv calls below may invalidate the pointer getenv
    // gave.
    const char* value = std::getenv(name);
    saved.emplace_back(name, value != nullptr ? std::optional<std::string>(value) : std::nullopt);
  }
  for (const auto& [name, value] : hostile) ::setenv(name, value, 1);
  ::unsetenv("LC_NUMERIC");

  use_arabic_locale();
  ASSERT_NE(setlocale(LC_ALL, ""), nullptr) << "the chosen locale does not load";
  bind_textdomain_codeset("gtk30", "UTF-8");
  for (const char* word : {"_Cancel", "_Open", "_Save", "_Print", "Select a File"}) {
    const std::string answer = dgettext("gtk30", word);
    EXPECT_TRUE(has_arabic_letter(answer)) << word << " -> " << answer;
  }
  EXPECT_STREQ(setlocale(LC_NUMERIC, nullptr), "C");
  char number[32];
  // The apostrophe flag asks for the locale's thousands grouping; the C locale has none, so
  // 1234567.5 prints as 1234567.50.
  std::snprintf(number, sizeof number, "%'.2f", 1234567.5);
  EXPECT_STREQ(number, "1234567.50");

  // A program started for the user gets the environment as it was.
  const std::vector<std::string> launch = launch_environment();
  const std::set<std::string> entries(launch.begin(), launch.end());
  for (const auto& [name, value] : hostile) EXPECT_TRUE(entries.contains(std::string(name) + "=" + value)) << name;
  EXPECT_FALSE(std::any_of(launch.begin(), launch.end(), [](const std::string& e) { return e.starts_with("LC_NUMERIC="); }));

  setlocale(LC_ALL, "C");
  for (const auto& [name, value] : saved) {
    if (value) {
      ::setenv(name.c_str(), value->c_str(), 1);
    } else {
      ::unsetenv(name.c_str());
    }
  }
}

}  // namespace
}  // namespace hesto
