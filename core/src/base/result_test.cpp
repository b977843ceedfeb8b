/*
 * Exercises Result and the HESTO_TRY macros through small helpers that halve integers and fail on
 * odd ones.
 */
#include "base/result.h"

#include <gtest/gtest.h>

#include <memory>

namespace hesto {
namespace {

Result<int> half(int n) {
  if (n % 2 != 0) return core_error("VALIDATION_ERROR", "odd");
  return n / 2;
}

Result<int> quarter(int n) {
  // Two uses in one scope compile because each temporary's name includes its line number.
  HESTO_TRY_ASSIGN(int h, half(n));
  HESTO_TRY_ASSIGN(int q, half(h));
  return q;
}

Status check_even(int n) {
  HESTO_TRY(half(n));
  return {};
}

TEST(ResultTest, TryPropagatesTheFirstError) {
  EXPECT_EQ(*quarter(8), 2);
  auto r = quarter(6);  // 6 -> 3 -> odd
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().code, "VALIDATION_ERROR");
  EXPECT_TRUE(check_even(4).ok());
  EXPECT_EQ(check_even(5).error().message, "odd");
}

TEST(ResultTest, HoldsMoveOnlyValues) {
  // Only moving works here, so a copy added inside Expected's constructor or rvalue value() would
  // stop this from compiling.
  Result<std::unique_ptr<int>> r = std::make_unique<int>(7);
  std::unique_ptr<int> p = std::move(r).value();
  EXPECT_EQ(*p, 7);
}

TEST(ResultTest, OwnedMessageIsTakenOver) {
  std::string msg = "رسالة";
  CoreError e = core_error_owned("X", std::move(msg));
  EXPECT_EQ(e.message, "رسالة");
  EXPECT_TRUE(e.field_errors.empty());
}

}  // namespace
}  // namespace hesto
