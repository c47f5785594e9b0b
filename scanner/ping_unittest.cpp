#include "scanner/ping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <latch>
#include <limits>
#include <mutex>
#include <set>

namespace scanner {
namespace {

using namespace std::chrono_literals;
using std::chrono::nanoseconds;

TEST(PingWaitValueTest, WholeSecondsAtLeastOne) {
  struct Case {
    nanoseconds Timeout;
    std::string Wait;
  };
  const std::vector<Case> cases = {
      {1s, "1"},    {1900ms, "1"}, {3s, "3"},  {500ms, "1"},   {2500ms, "2"},
      {300ms, "1"}, {0ns, "1"},    {-1s, "1"}, {-5500ms, "1"}, {nanoseconds(1999999999), "1"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PingWaitValue(c.Timeout), c.Wait) << c.Timeout.count() << " ns";
  }
}

std::vector<nic::IPv4Address> HostRange(int count) {
  std::vector<nic::IPv4Address> hosts;
  for (int i = 1; i <= count; ++i) hosts.push_back(nic::IPv4Address::FromUint32(0x0A4D0000u + i));
  return hosts;
}

TEST(PingSweepTest, KeepsAnsweringHostsOnceWithTheirTime) {
  const auto hosts = HostRange(40);
  std::mutex mu;
  std::multiset<std::string> asked;
  auto pinger = [&](const std::string& addr, nanoseconds timeout) {
    {
      std::lock_guard lock(mu);
      asked.insert(addr);
    }
    EXPECT_EQ(timeout, 2s);
    const int last = std::stoi(addr.substr(addr.rfind('.') + 1));
    return std::pair{last % 2 == 0, nanoseconds(last)};
  };
  auto results = detail::PingSweepWith(hosts, 8, 2s, pinger);

  EXPECT_EQ(asked.size(), 40u);
  EXPECT_EQ(std::set<std::string>(asked.begin(), asked.end()).size(), 40u) << "each pinged once";
  ASSERT_EQ(results.size(), 20u);
  std::set<std::string> alive;
  for (const PingResult& r : results) {
    EXPECT_TRUE(r.Alive);
    EXPECT_NE(std::find(hosts.begin(), hosts.end(), r.IP), hosts.end()) << "an address passed in";
    const std::string text = r.IP.String();
    EXPECT_EQ(r.RTT.count(), std::stoi(text.substr(text.rfind('.') + 1)));
    alive.insert(text);
  }
  EXPECT_EQ(alive.size(), 20u);
  EXPECT_TRUE(alive.contains("10.77.0.2"));
  EXPECT_FALSE(alive.contains("10.77.0.1"));
}

TEST(PingSweepTest, ConcurrencyBelowOneMeansOneHundred) {
  for (int concurrency : {0, -3}) {
    std::atomic<int> running{0};
    std::atomic<int> most{0};
    std::latch hundred(100);
    auto pinger = [&](const std::string& addr, nanoseconds) {
      int now = ++running;
      int seen = most.load();
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // The first hundred wait for each other: they must all be running at once.
      const int last = std::stoi(addr.substr(addr.rfind('.') + 1));
      if (last <= 100) hundred.arrive_and_wait();
      --running;
      return std::pair{true, nanoseconds(0)};
    };
    auto results = detail::PingSweepWith(HostRange(250), concurrency, 1s, pinger);
    EXPECT_EQ(results.size(), 250u);
    EXPECT_EQ(most.load(), 100) << "concurrency " << concurrency;
  }
}

TEST(PingSweepTest, OneSlotFollowsHostOrderAndNoHostsPingNothing) {
  std::atomic<int> calls{0};
  auto pinger = [&](const std::string&, nanoseconds) {
    ++calls;
    return std::pair{true, nanoseconds(0)};
  };
  auto results = detail::PingSweepWith(HostRange(30), 1, 1s, pinger);
  ASSERT_EQ(results.size(), 30u);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(results[i].IP.String(), "10.77.0." + std::to_string(i + 1));
  }
  calls = 0;
  EXPECT_EQ(detail::PingSweepWith(HostRange(3), std::numeric_limits<int>::max(), 1s, pinger).size(),
            3u);
  EXPECT_EQ(calls.load(), 3);
  calls = 0;
  EXPECT_TRUE(detail::PingSweepWith({}, 128, 1s, pinger).empty());
  EXPECT_EQ(calls.load(), 0);
}

}  // namespace
}  // namespace scanner
