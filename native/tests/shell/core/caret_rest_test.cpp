#include "lib/shell/core/caret_rest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>

namespace quillo::shell {
namespace {

using std::chrono::milliseconds;
using Time = CaretRest::Clock::time_point;

const Time kStart{milliseconds(1'000'000)};
Time at(int ms) { return kStart + milliseconds(ms); }

TEST(CaretRest, RestsOnlyOnceTheTimeoutHasPassedSinceTheLatestAct) {
  CaretRest rest(milliseconds(10'000), kStart);
  // Acts during the first wait push the rest back: the first check finds 4 s still to go.
  EXPECT_FALSE(rest.acted(at(6'000)));
  EXPECT_EQ(rest.check(at(10'000)), std::optional(milliseconds(6'000)));
  EXPECT_FALSE(rest.resting());
  // A check a little late still rests, and only then.
  EXPECT_EQ(rest.check(at(16'003)), std::nullopt);
  EXPECT_TRUE(rest.resting());
}

TEST(CaretRest, TheNextActWakesTheCaretOnceAndStartsAFreshTimeout) {
  CaretRest rest(milliseconds(10'000), kStart);
  ASSERT_EQ(rest.check(at(10'000)), std::nullopt);
  EXPECT_TRUE(rest.acted(at(30'000)));
  EXPECT_FALSE(rest.acted(at(30'500)));  // already blinking: nothing to change
  EXPECT_FALSE(rest.resting());
  EXPECT_EQ(rest.check(at(40'000)), std::optional(milliseconds(500)));
  EXPECT_EQ(rest.check(at(40'500)), std::nullopt);
}

TEST(CaretRest, ACheckJustShortOfTheTimeoutWaitsAWholeMillisecondRatherThanSpinning) {
  CaretRest rest(milliseconds(10'000), kStart);
  const Time almost = at(10'000) - std::chrono::microseconds(200);
  EXPECT_EQ(rest.check(almost), std::optional(milliseconds(1)));
  EXPECT_EQ(rest.check(almost + milliseconds(1)), std::nullopt);
}

}  // namespace
}  // namespace quillo::shell
