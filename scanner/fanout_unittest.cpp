#include "scanner/fanout.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <latch>
#include <numeric>
#include <thread>

namespace scanner {
namespace {

using namespace std::chrono_literals;

TEST(FanOutTest, NeverRunsMoreThanItsSlotsAndReachesThem) {
  for (int slots : {1, 4, 32}) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    // The first `slots` tasks hold each other up until all of them run, which proves
    // that the bound is reached; the rest only overlap as chance has it.
    std::latch allStarted(slots);
    FanOut<int> fanOut(slots);
    const int tasks = 5 * slots + 3;
    for (int i = 0; i < tasks; ++i) {
      fanOut.Start([&, i]() -> std::optional<int> {
        int now = ++running;
        int seen = most.load();
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        if (i < slots) allStarted.arrive_and_wait();
        std::this_thread::sleep_for(1ms);
        --running;
        return i;
      });
    }
    std::vector<int> results = fanOut.Wait();
    EXPECT_EQ(most.load(), slots);
    EXPECT_EQ(results.size(), static_cast<std::size_t>(tasks));
    std::sort(results.begin(), results.end());
    std::vector<int> all(tasks);
    std::iota(all.begin(), all.end(), 0);
    EXPECT_EQ(results, all) << "each task's result exactly once";
  }
}

TEST(FanOutTest, SlotIsReturnedBeforeCompletionIsSignalled) {
  constexpr int kSlots = 3;
  for (int round = 0; round < 20; ++round) {
    FanOut<int> fanOut(kSlots);
    std::atomic<int> checks{0};
    std::atomic<int> bad{0};
    fanOut.SetSlotReturnedHook([&] {
      // No more tasks are started, so nobody else can take this task's slot: it must be
      // free already while the task still counts as pending.
      if (fanOut.FreeSlots() < 1 || fanOut.Pending() < 1) ++bad;
      ++checks;
    });
    for (int i = 0; i < kSlots; ++i) fanOut.Start([i]() -> std::optional<int> { return i; });
    EXPECT_EQ(fanOut.Wait().size(), static_cast<std::size_t>(kSlots));
    EXPECT_EQ(checks.load(), kSlots);
    EXPECT_EQ(bad.load(), 0) << "round " << round;
    EXPECT_EQ(fanOut.FreeSlots(), kSlots);
    EXPECT_EQ(fanOut.Pending(), 0);
  }
}

TEST(FanOutTest, ResultsComeInCompletionOrderAndEmptyOnesAreDropped) {
  // One slot: tasks run strictly one after another, so completion order is start order.
  FanOut<int> serial(1);
  for (int i = 0; i < 20; ++i) {
    serial.Start([i]() -> std::optional<int> {
      if (i % 3 == 0) return std::nullopt;
      if (i == 7) throw std::runtime_error("counts as nothing");
      return i;
    });
  }
  EXPECT_THAT(serial.Wait(), ::testing::ElementsAre(1, 2, 4, 5, 8, 10, 11, 13, 14, 16, 17, 19));

  // Many slots: a task that finishes first is listed first.
  FanOut<int> parallel(2);
  std::latch fastDone(1);
  parallel.Start([&]() -> std::optional<int> {
    fastDone.wait();
    return 1;
  });
  parallel.Start([&]() -> std::optional<int> { return 2; });
  // The second task's result is in before the first can finish.
  while (parallel.FreeSlots() < 1) std::this_thread::sleep_for(1ms);
  fastDone.count_down();
  EXPECT_THAT(parallel.Wait(), ::testing::ElementsAre(2, 1));
}

TEST(FanOutTest, NothingStartedGivesNothing) {
  FanOut<int> fanOut(8);
  EXPECT_TRUE(fanOut.Wait().empty());
}

}  // namespace
}  // namespace scanner
