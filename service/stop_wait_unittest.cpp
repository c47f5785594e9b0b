#include "service/stop_wait.h"

#include <gtest/gtest.h>

#include <limits>
#include <thread>

namespace service {
namespace {

using namespace std::chrono_literals;

TEST(WaitForStopTest, TimesOutWhenNotRequested) {
  std::stop_source source;
  EXPECT_FALSE(WaitForStop(source.get_token(), std::chrono::seconds(1)));
  EXPECT_FALSE(WaitForStop(source.get_token(), std::chrono::seconds(0)));
  EXPECT_FALSE(source.stop_requested());
}

TEST(WaitForStopTest, RequestedBeforeTheWaitEndsItAtOnceAndStaysRequested) {
  std::stop_source source;
  source.request_stop();
  EXPECT_FALSE(source.request_stop()) << "a second request changes nothing";
  EXPECT_TRUE(WaitForStop(source.get_token(), std::chrono::seconds(3600)));
  EXPECT_TRUE(WaitForStop(source.get_token(), std::chrono::seconds(0)));
  EXPECT_TRUE(source.stop_requested());
}

TEST(WaitForStopTest, RequestFromAnotherThreadEndsAnEndlessWait) {
  std::stop_source source;
  std::jthread requester([&] { source.request_stop(); });
  // An interval the clock cannot add to "now" without overflowing.
  EXPECT_TRUE(WaitForStop(source.get_token(),
                          std::chrono::seconds(std::numeric_limits<std::int64_t>::max())));
}

TEST(WaitForStopTest, StoppingAThreadEndsItsWait) {
  std::atomic<bool> stopped = false;
  {
    std::jthread waiter([&](std::stop_token stop) {
      stopped = WaitForStop(stop, std::chrono::seconds(std::numeric_limits<std::int64_t>::max()));
    });
  }  // the jthread requests the stop and joins
  EXPECT_TRUE(stopped);
}

}  // namespace
}  // namespace service
