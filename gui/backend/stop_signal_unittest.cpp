#include "gui/backend/stop_signal.h"

#include <gtest/gtest.h>

#include <thread>

namespace backend {
namespace {

using namespace std::chrono_literals;

TEST(StopSignalTest, TimesOutWhenNotFired) {
  StopSignal stop;
  EXPECT_FALSE(stop.WaitFor(std::chrono::nanoseconds(1ms)));
  EXPECT_FALSE(stop.WaitFor(std::chrono::seconds(0)));
  EXPECT_FALSE(stop.Fired());
}

TEST(StopSignalTest, FiredBeforeTheWaitEndsItAtOnceAndStaysFired) {
  StopSignal stop;
  stop.Fire();
  stop.Fire();  // a second fire changes nothing
  EXPECT_TRUE(stop.WaitFor(std::chrono::seconds(3600)));
  EXPECT_TRUE(stop.WaitFor(std::chrono::seconds(0)));
  EXPECT_TRUE(stop.Fired());
}

TEST(StopSignalTest, FireFromAnotherThreadEndsAnEndlessWait) {
  StopSignal stop;
  std::jthread firer([&] { stop.Fire(); });
  // An interval the clock cannot add to "now" without overflowing.
  EXPECT_TRUE(stop.WaitFor(std::chrono::seconds(std::numeric_limits<std::int64_t>::max())));
}

}  // namespace
}  // namespace backend
