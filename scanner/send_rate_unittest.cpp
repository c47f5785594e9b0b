#include "scanner/send_rate.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <vector>

namespace scanner {
namespace {

using namespace std::chrono_literals;
using Clock = base::TokenBucket::Clock;

// Sends whatever the bucket allows, looking every `step` of a fake clock for `seconds`,
// and returns the sends of each whole second.
std::vector<std::size_t> SendsPerSecond(base::SendRate rate, std::chrono::microseconds step,
                                        int seconds) {
  const Clock::time_point start{};
  base::TokenBucket bucket(rate, start);
  std::vector<std::size_t> perSecond(static_cast<std::size_t>(seconds), 0);
  for (auto now = start; now < start + std::chrono::seconds(seconds); now += step) {
    const std::size_t room = bucket.Available(now);
    bucket.Spend(room);
    perSecond[static_cast<std::size_t>((now - start) / 1s)] += room;
  }
  return perSecond;
}

TEST(SendRateTest, KeepsWiredAndWirelessSweepsToTheirRates) {
  const struct {
    const char* Name;
    base::SendRate Rate;
    std::chrono::microseconds Step;
    std::size_t FirstSecondAtMost;
    std::size_t Steady;
  } cases[] = {
      {"wired, looking every 10 ms", SendRateFor(false), 10ms, 2000 + 64, 2000},
      // The sweeps look every 10 to 20 ms: at most a burst's worth (32 ms) apart.
      {"wired, looking every 30 ms", SendRateFor(false), 30ms, 2000 + 64, 2000},
      {"wireless, looking every 10 ms", SendRateFor(true), 10ms, 256 + 100, 100},
      {"wireless, looking every 1 ms", SendRateFor(true), 1ms, 256 + 100, 100},
      {"wireless, looking every 2.5 s", SendRateFor(true), 2500ms, 256, 256},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto sends = SendsPerSecond(c.Rate, c.Step, 10);
    EXPECT_LE(sends[0], c.FirstSecondAtMost);
    EXPECT_GE(sends[0], c.Rate.Burst) << "the burst goes at once";
    std::size_t total = 0;
    for (std::size_t s = 1; s < sends.size(); ++s) {
      total += sends[s];
      if (c.Step < 1s) {
        // A second holds a whole number of looks, so it may carry one look's tokens
        // more or less than its share.
        const auto slack = static_cast<std::size_t>(
            c.Rate.PerSecond * std::chrono::duration<double>(c.Step).count() + 1);
        EXPECT_LE(sends[s], c.Steady + slack) << "second " << s;
        EXPECT_GE(sends[s], c.Steady - slack) << "second " << s;
      }
    }
    if (c.Step < 1s) {
      EXPECT_NEAR(static_cast<double>(total), c.Steady * 9.0, c.Steady * 0.05);
    }
    // Over any span: at most the burst and the rate's share of the span.
    EXPECT_LE(sends[0] + total, static_cast<std::size_t>(c.Rate.Burst + c.Rate.PerSecond * 10));
  }
}

}  // namespace
}  // namespace scanner
