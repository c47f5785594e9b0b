#include "scanner/ping.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <latch>
#include <limits>
#include <mutex>
#include <set>
#include <thread>

#include "scanner/process.h"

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
  auto pinger = [&](nic::IPv4Address ip, nanoseconds timeout) {
    const std::string addr = ip.String();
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
    auto pinger = [&](nic::IPv4Address ip, nanoseconds) {
      const std::string addr = ip.String();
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
  auto pinger = [&](nic::IPv4Address, nanoseconds) {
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

TEST(ProcessSweepTest, ReportsEveryProbeAndStopsKillingWhatRuns) {
  std::atomic<int> probed{0};
  std::atomic<int> alive{0};
  const auto onProbed = [&](const PingResult& r) {
    ++probed;
    alive += r.Alive ? 1 : 0;
  };
  const detail::StoppablePinger answersOdd =
      [](nic::IPv4Address ip, nanoseconds,
         std::stop_token) -> std::expected<std::pair<bool, nanoseconds>, base::Error> {
    return std::pair{ip.Bytes()[3] % 2 == 1, 3ms};
  };
  const nic::HostRange range(nic::IPv4Address(10, 77, 0, 1), 254);
  ASSERT_TRUE(
      detail::ProcessSweepWith(range, {.Concurrency = 16, .Timeout = 1s}, onProbed, {}, answersOdd)
          .has_value());
  EXPECT_EQ(probed.load(), 254);
  EXPECT_EQ(alive.load(), 127);

  // Probes that would never end by themselves end when the sweep is stopped, and no
  // further probe starts.
  std::atomic<int> started{0};
  std::atomic<int> ended{0};
  const detail::StoppablePinger hangs =
      [&](nic::IPv4Address, nanoseconds,
          std::stop_token stop) -> std::expected<std::pair<bool, nanoseconds>, base::Error> {
    ++started;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    ++ended;
    return std::pair{false, nanoseconds{}};
  };
  std::stop_source stopper;
  std::jthread stopping([&] {
    while (started.load() < 8) std::this_thread::sleep_for(1ms);
    stopper.request_stop();
  });
  ASSERT_TRUE(detail::ProcessSweepWith(
                  range, {.Concurrency = 8, .Timeout = 1s}, [](const PingResult&) {},
                  stopper.get_token(), hangs)
                  .has_value());
  EXPECT_EQ(started.load(), 8);
  EXPECT_EQ(ended.load(), 8);
}

TEST(ProcessSweepTest, MissingPingFailsTheSweepAndStopsTrying) {
  struct Case {
    int Errno;
    std::string Message;
  };
  for (const Case& c :
       {Case{ENOENT, "no ping program found"}, Case{EACCES, "starting ping: Permission denied"}}) {
    std::atomic<int> tries{0};
    const detail::StoppablePinger missing =
        [&](nic::IPv4Address, nanoseconds,
            std::stop_token stop) -> std::expected<std::pair<bool, nanoseconds>, base::Error> {
      if (tries++ == 0) {
        // Fails while another probe is in flight (bounded wait).
        for (int i = 0; i < 2000 && tries.load() < 2; ++i) std::this_thread::sleep_for(1ms);
        return std::unexpected(base::Error::Wrap(
            "running ping", base::Error::Domain("not there", NotStartedError{c.Errno})));
      }
      // The probe in flight meets the sweep's stop before it could start anything and,
      // as the real one, ends with no answer.
      for (int i = 0; i < 2000 && !stop.stop_requested(); ++i) std::this_thread::sleep_for(1ms);
      return std::pair{false, nanoseconds{}};
    };
    auto swept = detail::ProcessSweepWith(
        nic::HostRange(nic::IPv4Address(10, 0, 0, 1), 65534), {.Concurrency = 4, .Timeout = 1s},
        [](const PingResult&) {}, {}, missing);
    ASSERT_FALSE(swept.has_value());
    EXPECT_EQ(swept.error().Message(), c.Message);
    EXPECT_LT(tries.load(), 100) << "gives up instead of trying every address";
  }
  // One probe that could run makes a sweep, however many others could not.
  std::atomic<int> calls{0};
  const detail::StoppablePinger flaky =
      [&](nic::IPv4Address, nanoseconds,
          std::stop_token) -> std::expected<std::pair<bool, nanoseconds>, base::Error> {
    if (++calls == 1) return std::pair{true, 1ms};
    return std::unexpected(base::Error::Domain("busy", NotStartedError{EAGAIN}));
  };
  EXPECT_TRUE(detail::ProcessSweepWith(
                  nic::HostRange(nic::IPv4Address(10, 0, 0, 1), 10),
                  {.Concurrency = 1, .Timeout = 1s}, [](const PingResult&) {}, {}, flaky)
                  .has_value());
}

// Ping that runs but cannot probe (it exits 2 when it may not open its socket) fails the
// sweep when no probe got through; beside one "no reply" it counts as a silent host.
TEST(ProcessSweepTest, PingThatCannotProbeAnywhereFailsTheSweep) {
  const auto cannotProbe =
      [](nic::IPv4Address, nanoseconds,
         std::stop_token) -> std::expected<std::pair<bool, nanoseconds>, base::Error> {
    return std::unexpected(base::Error("running ping: exit status 2"));
  };
  std::atomic<int> silent{0};
  auto swept = detail::ProcessSweepWith(
      nic::HostRange(nic::IPv4Address(10, 0, 0, 1), 20), {.Concurrency = 4, .Timeout = 1s},
      [&](const PingResult& r) { silent += r.Alive ? 0 : 1; }, {}, cannotProbe);
  ASSERT_FALSE(swept.has_value());
  EXPECT_EQ(swept.error().Message(), "running ping: exit status 2");
  EXPECT_EQ(silent.load(), 20) << "every address is still reported, as silent";

  std::atomic<int> calls{0};
  const detail::StoppablePinger oneNoReply =
      [&](nic::IPv4Address ip, nanoseconds timeout,
          std::stop_token stop) -> std::expected<std::pair<bool, nanoseconds>, base::Error> {
    if (++calls == 1) return std::pair{false, nanoseconds{}};
    return cannotProbe(ip, timeout, stop);
  };
  EXPECT_TRUE(detail::ProcessSweepWith(
                  nic::HostRange(nic::IPv4Address(10, 0, 0, 1), 20),
                  {.Concurrency = 1, .Timeout = 1s}, [](const PingResult&) {}, {}, oneNoReply)
                  .has_value());
}

}  // namespace
}  // namespace scanner
