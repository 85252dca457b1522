/*
 * Exercises Result, which holds either a value or a fault with optional detail text. TRY unwraps a
 * success or returns the failure from the enclosing function at once. The steps counter shows that
 * code after a failed TRY never runs. Result<void> holds only success or a detail text, and
 * move-only values can be taken out.
 */
#include "foundation/Result.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

enum class ParseFault { Empty, NotANumber };

// An empty input fails without detail, while a bad one passes the text as detail. A plain int
// converts to a successful Result.
Result<int, ParseFault> ParseDigit(const std::string& text) {
  if (text.empty()) return Fail(ParseFault::Empty);
  if (text.size() != 1 || text[0] < '0' || text[0] > '9') return Fail(ParseFault::NotANumber, text);
  return text[0] - '0';
}

// Sums two digits; the first failure ends it as it came.
Result<int, ParseFault> SumOfDigits(const std::string& a, const std::string& b, int* steps) {
  int first = TRY(ParseDigit(a));
  ++*steps;
  int second = TRY(ParseDigit(b));
  ++*steps;
  return first + second;
}

Result<void> CheckPositive(int n) {
  // With no fault type named, Fail takes just the detail text, and {} is success.
  if (n <= 0) return Fail("not positive: " + std::to_string(n));
  return {};
}

Result<void> CheckBoth(int a, int b) {
  TRY(CheckPositive(a));
  TRY(CheckPositive(b));
  return {};
}

}  // namespace

TEST(Result, TryReturnsTheFirstFailureAsItCameAndStopsThere) {
  int steps = 0;
  auto sum = SumOfDigits("3", "4", &steps);
  ASSERT_TRUE(sum.Ok());
  EXPECT_EQ(sum.Value(), 7);
  EXPECT_EQ(steps, 2);

  steps = 0;
  auto bad = SumOfDigits("x1", "4", &steps);
  ASSERT_FALSE(bad.Ok());
  EXPECT_EQ(bad.Fault(), ParseFault::NotANumber);
  EXPECT_EQ(bad.Detail(), "x1");
  EXPECT_EQ(steps, 0);

  steps = 0;
  auto empty = SumOfDigits("1", "", &steps);
  // A Result converts to bool, here the same as Ok().
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.Fault(), ParseFault::Empty);
  EXPECT_EQ(steps, 1);
}

TEST(Result, VoidResultsCarryTheirDetail) {
  EXPECT_TRUE(CheckBoth(1, 2).Ok());
  auto second = CheckBoth(1, -2);
  ASSERT_FALSE(second.Ok());
  EXPECT_EQ(second.Detail(), "not positive: -2");
}

TEST(Result, MoveOnlyValuesAreTakenOut) {
  Result<std::unique_ptr<int>> made = std::make_unique<int>(5);
  ASSERT_TRUE(made.Ok());
  // TakeValue moves the unique_ptr out, so a move-only value can be retrieved.
  std::unique_ptr<int> taken = made.TakeValue();
  EXPECT_EQ(*taken, 5);
}
