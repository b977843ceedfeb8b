/*
 * Drives the limiter with made-up times, so no test waits or reads a clock. The tests cover the
 * growing lockout lengths, the reset by a correct code, the level at its highest value and the
 * Arabic wait text. They share no session: each starts from a fresh SessionState and reads its
 * fields directly.
 */
#include "service/wrong_code_limiter.h"

#include <gtest/gtest.h>

namespace hesto {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;

const UtcTime kT0 = UtcTime{} + std::chrono::hours(24 * 20000);

std::string wait_message(std::string_view duration) {
  return "محاولات كثيرة. انتظر " + std::string(duration) + " ثم أعد المحاولة.";
}

TEST(WrongCodeLimiterTest, FiveWrongCodesStartALockoutThatDoublesUpTo900Seconds) {
  SessionState s;
  UtcTime now = kT0;
  // Levels 0 to 4 double from 30 to 480; level 5 would give 960 and is cut to 900, and the second
  // 900 shows that the length stays there.
  const int expected[] = {30, 60, 120, 240, 480, 900, 900};
  for (int length : expected) {
    for (int i = 1; i <= 4; ++i) {
      EXPECT_FALSE(lockout_refusal(s, now));
      EXPECT_FALSE(record_wrong_office_code(s, now));
      EXPECT_EQ(s.wrong_code_count, static_cast<std::uint32_t>(i));
    }
    std::optional<seconds> started = record_wrong_office_code(s, now);
    ASSERT_TRUE(started);
    EXPECT_EQ(started->count(), length);
    EXPECT_EQ(s.wrong_code_count, 0u);
    // Right away: refused, with the whole length left.
    std::optional<CoreError> refusal = lockout_refusal(s, now);
    ASSERT_TRUE(refusal);
    EXPECT_EQ(refusal->code, "RATE_LIMITED");
    // One instant before the end still refuses; at the end it passes.
    EXPECT_TRUE(lockout_refusal(s, now + seconds(length) - milliseconds(1)));
    // Steps to the exact end of the lockout. The level is kept, so the next round of five gets the
    // next length.
    now += seconds(length);
    EXPECT_FALSE(lockout_refusal(s, now));
  }
}

TEST(WrongCodeLimiterTest, ACorrectCodeBringsTheNextLockoutBackTo30Seconds) {
  SessionState s;
  // Ten codes at one instant make two lockouts, because recording does not look at the one already
  // running.
  for (int i = 0; i < 10; ++i) (void)record_wrong_office_code(s, kT0);
  EXPECT_EQ(s.lockout_level, 2u);
  record_correct_office_code(s);
  EXPECT_EQ(s.lockout_level, 0u);
  EXPECT_FALSE(s.lockout_until);
  for (int i = 0; i < 4; ++i) (void)record_wrong_office_code(s, kT0);
  EXPECT_EQ(record_wrong_office_code(s, kT0)->count(), 30);
}

TEST(WrongCodeLimiterTest, LevelSaturatesInsteadOfWrapping) {
  SessionState s;
  // A plain increment from here would wrap to 0 and make a later lockout 30 s again.
  s.lockout_level = std::numeric_limits<std::uint32_t>::max();
  for (int i = 0; i < 4; ++i) (void)record_wrong_office_code(s, kT0);
  EXPECT_EQ(record_wrong_office_code(s, kT0)->count(), 900);
  EXPECT_EQ(s.lockout_level, std::numeric_limits<std::uint32_t>::max());
}

TEST(WrongCodeLimiterTest, WaitTextDropsTheFractionAndPicksTheArabicForm) {
  const struct {
    milliseconds left;
    std::string duration;
  } cases[] = {
      {milliseconds(1400), "ثانية واحدة"}, {milliseconds(400), "ثانية واحدة"},
      {milliseconds(2900), "ثانيتين"},     {seconds(3), "3 ثوانٍ"},
      {seconds(5), "5 ثوانٍ"},             {seconds(10), "10 ثوانٍ"},
      {seconds(11), "11 ثانية"},           {seconds(29), "29 ثانية"},
      {milliseconds(29999), "29 ثانية"},   {seconds(103), "103 ثوانٍ"},
      {seconds(110), "110 ثوانٍ"},         {seconds(111), "111 ثانية"},
      {seconds(900), "900 ثانية"},
  };
  for (const auto& c : cases) {
    SessionState s;
    // Sets the time left directly, without recording wrong codes, so that fractions such as 29999
    // ms can be tried.
    s.lockout_until = kT0 + c.left;
    std::optional<CoreError> refusal = lockout_refusal(s, kT0);
    ASSERT_TRUE(refusal) << c.duration;
    EXPECT_EQ(refusal->message, wait_message(c.duration));
  }
}

}  // namespace
}  // namespace hesto
