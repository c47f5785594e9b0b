#include "scanner/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <latch>
#include <map>
#include <mutex>
#include <thread>

namespace scanner {
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using std::chrono::nanoseconds;

nic::Interface MakeInterface(std::uint8_t third, int prefix) {
  nic::Interface iface;
  iface.Name = "lan0";
  iface.IP = nic::IPv4Address(10, 77, third, 1);
  std::uint32_t mask = prefix == 0 ? 0 : ~std::uint32_t{0} << (32 - prefix);
  iface.Mask = {static_cast<std::uint8_t>(mask >> 24), static_cast<std::uint8_t>(mask >> 16),
                static_cast<std::uint8_t>(mask >> 8), static_cast<std::uint8_t>(mask)};
  auto net = std::make_shared<nic::IPNet>();
  net->IP = nic::IPv4Address(10, 77, third, 0);
  net->Mask = iface.Mask;
  iface.Network = net;
  return iface;
}

ARPEntry Entry(const std::string& ip, Bytes mac) {
  return {nic::IPv4Address::Parse(ip).value(), mac};
}

// A scripted outside world: fixed sweep answers and cache, vendor from the first byte.
struct FakeWorld {
  std::vector<std::string> Answering;  // last octets in the sweep's subnet
  std::expected<std::vector<ARPEntry>, base::Error> Cache = std::vector<ARPEntry>{};
  std::vector<std::string> Events;
  std::mutex Mu;
  std::atomic<int> VendorCalls{0};

  detail::ScanDeps Deps() {
    return detail::ScanDeps{
        [this](const nic::HostRange& hosts, const SweepOptions& options,
               const ProbeCallback& onProbed, std::stop_token) -> std::expected<void, base::Error> {
          Events.push_back("sweep " + std::to_string(hosts.Size()) + " " +
                           std::to_string(options.Concurrency) + " " +
                           std::to_string(options.Timeout.count()));
          for (const nic::IPv4Address host : hosts) {
            const std::string text = host.String();
            bool alive = false;
            for (const std::string& a : Answering) alive = alive || text == a;
            onProbed(alive ? PingResult{host, true, 5ms} : PingResult{host, false, {}});
          }
          return {};
        },
        [this] {
          Events.push_back("arp");
          return Cache;
        },
        [this](std::span<const std::uint8_t> mac) {
          ++VendorCalls;
          return "vendor-" + std::to_string(mac[0]);
        },
        [](const std::string& addr, std::stop_token) { return "name-" + addr; },
    };
  }
};

std::map<std::string, Device> ByAddress(const std::vector<Device>& devices) {
  std::map<std::string, Device> out;
  for (const Device& d : devices) {
    EXPECT_TRUE(out.emplace(d.IP.String(), d).second) << "twice: " << d.IP.String();
  }
  return out;
}

TEST(ScanWithTest, MergesSweepAndCacheInsideTheSubnet) {
  FakeWorld world;
  world.Answering = {"10.77.5.2", "10.77.5.3", "10.77.5.1"};
  world.Cache = std::vector<ARPEntry>{
      Entry("10.77.5.2", {0x11, 1, 1, 1, 1, 1}),
      Entry("10.77.5.4", {0x22, 2, 2, 2, 2, 2}),          // silent to ping, cached
      Entry("10.77.5.255", Bytes(6, 0xff)),               // broadcast: in the subnet
      Entry("192.168.200.7", {0x33, 3, 3, 3, 3, 3}),      // outside: never a device
      Entry("224.0.0.251", {0x01, 0, 0x5e, 0, 0, 0xfb}),  // multicast: outside
      Entry("10.77.5.6", {0x44, 4, 4, 4, 4, 4}),
      Entry("10.77.5.6", {0x55, 5, 5, 5, 5, 5}),            // later duplicate wins
      ARPEntry{std::nullopt, {0x66, 6, 6, 6, 6, 6}},        // an IPv6 line: no IPv4 address
      ARPEntry{nic::IPv4Address(), {0x77, 7, 7, 7, 7, 7}},  // 0.0.0.0: outside
  };
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), world.Deps());
  ASSERT_TRUE(devices.has_value()) << devices.error().Message();
  auto found = ByAddress(*devices);

  struct Want {
    std::string Ip;
    Bytes Mac;
    std::string Vendor;
    nanoseconds Rtt;
  };
  const std::vector<Want> want = {
      {"10.77.5.1", {}, "", 5ms},  // the scanner itself: answers, never cached
      {"10.77.5.2", {0x11, 1, 1, 1, 1, 1}, "vendor-17", 5ms},
      {"10.77.5.3", {}, "", 5ms},
      {"10.77.5.4", {0x22, 2, 2, 2, 2, 2}, "vendor-34", 0ns},
      {"10.77.5.6", {0x55, 5, 5, 5, 5, 5}, "vendor-85", 0ns},
      {"10.77.5.255", Bytes(6, 0xff), "vendor-255", 0ns},
  };
  ASSERT_EQ(found.size(), want.size());
  for (const Want& w : want) {
    ASSERT_TRUE(found.contains(w.Ip)) << w.Ip;
    const Device& d = found[w.Ip];
    EXPECT_EQ(d.MAC, w.Mac) << w.Ip;
    EXPECT_EQ(d.Vendor, w.Vendor) << w.Ip;
    EXPECT_EQ(d.Hostname, "name-" + w.Ip);
    EXPECT_EQ(d.RTT, w.Rtt) << w.Ip;
    EXPECT_EQ(d.Iface, "lan0");
  }
  EXPECT_EQ(world.VendorCalls.load(), 4) << "vendor looked up only with a MAC";
  EXPECT_THAT(world.Events, ::testing::ElementsAre("sweep 254 128 1000000000", "arp"));
}

TEST(ScanWithTest, FailedCacheReadLeavesTheSweep) {
  FakeWorld world;
  world.Answering = {"10.77.5.9", "10.77.5.10"};
  world.Cache = std::unexpected(base::Error("running arp: exit status 1"));
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), world.Deps());
  ASSERT_TRUE(devices.has_value());
  auto found = ByAddress(*devices);
  ASSERT_EQ(found.size(), 2u);
  for (const auto& [ip, d] : found) {
    EXPECT_TRUE(d.MAC.empty());
    EXPECT_TRUE(d.Vendor.empty());
    EXPECT_EQ(d.Hostname, "name-" + ip);
  }

  FakeWorld empty;
  auto none = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), empty.Deps());
  ASSERT_TRUE(none.has_value());
  EXPECT_TRUE(none->empty());
}

TEST(ScanWithTest, ProgressComesOnceBetweenSweepAndCacheRead) {
  FakeWorld world;
  ScanConfig config = DefaultConfig(MakeInterface(5, 24));
  config.Concurrency = 7;
  config.Timeout = 2500ms;
  const auto caller = std::this_thread::get_id();
  config.OnProgress = [&](const ScanProgress& p) {
    EXPECT_EQ(std::this_thread::get_id(), caller);
    world.Events.push_back("progress " + std::to_string(p.Done) + "/" + std::to_string(p.Total));
  };
  ASSERT_TRUE(detail::ScanWith(config, world.Deps()).has_value());
  EXPECT_THAT(world.Events,
              ::testing::ElementsAre("sweep 254 7 2500000000", "progress 254/254", "arp"));
}

TEST(ScanWithTest, NoHostsIsAnErrorBeforeAnythingRuns) {
  FakeWorld world;
  nic::Interface iface = MakeInterface(5, 24);
  iface.Network = nullptr;  // no subnet to sweep
  bool progressed = false;
  ScanConfig config = DefaultConfig(iface);
  config.OnProgress = [&](const ScanProgress&) { progressed = true; };
  auto devices = detail::ScanWith(config, world.Deps());
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().Message(), "no hosts in subnet " + iface.CIDR());
  EXPECT_THAT(devices.error().Message(), ::testing::StartsWith("no hosts in subnet "));
  EXPECT_TRUE(world.Events.empty());
  EXPECT_FALSE(progressed);
}

TEST(ScanWithTest, EnrichesAtMost32DevicesAtOnce) {
  FakeWorld world;
  for (int i = 1; i <= 200; ++i) world.Answering.push_back("10.77.5." + std::to_string(i));
  detail::ScanDeps deps = world.Deps();
  std::atomic<int> running{0};
  std::atomic<int> most{0};
  std::latch first32(detail::kEnrichmentSlots);
  std::atomic<int> arrivals{0};
  deps.ResolveHostname = [&](const std::string& addr, std::stop_token) {
    int now = ++running;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // The first 32 lookups wait for each other, so the bound must be reached.
    if (++arrivals <= detail::kEnrichmentSlots) first32.arrive_and_wait();
    std::this_thread::sleep_for(1ms);
    --running;
    return "n" + addr;
  };
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), deps);
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(ByAddress(*devices).size(), 200u);
  EXPECT_EQ(most.load(), detail::kEnrichmentSlots);
}

// A sweep that the test drives: each step runs on the sweep's thread.
using SweepBody = std::function<std::expected<void, base::Error>(
    const nic::HostRange&, const ProbeCallback&, std::stop_token)>;

detail::ScanDeps ScriptedDeps(SweepBody body) {
  detail::ScanDeps deps;
  deps.Sweep = [body = std::move(body)](const nic::HostRange& hosts, const SweepOptions&,
                                        const ProbeCallback& onProbed, std::stop_token stop) {
    return body(hosts, onProbed, std::move(stop));
  };
  deps.ReadArp = [] { return std::vector<ARPEntry>{}; };
  deps.LookupVendor = [](std::span<const std::uint8_t> mac) {
    return "vendor-" + std::to_string(mac[0]);
  };
  deps.ResolveHostname = [](const std::string& addr, std::stop_token) { return "name-" + addr; };
  return deps;
}

PingResult Alive(const std::string& ip) {
  return PingResult{nic::IPv4Address::Parse(ip).value(), true, 5ms};
}

// Waits for `done` with a safety bound against hanging, not a timing check.
template <class Pred>
bool WaitUntil(Pred done) {
  for (int i = 0; i < 20000 && !done(); ++i) std::this_thread::sleep_for(1ms);
  return done();
}

TEST(ScanWithTest, CacheReadsDuringTheSweepAreMergedAndTheLaterReadWins) {
  std::atomic<int> reads{0};
  detail::ScanDeps deps = ScriptedDeps([&](const nic::HostRange&, const ProbeCallback& onProbed,
                                           std::stop_token) -> std::expected<void, base::Error> {
    onProbed(Alive("10.77.5.2"));
    // The sweep lasts until the cache has been read three times while it runs.
    EXPECT_TRUE(WaitUntil([&] { return reads.load() >= 3; }));
    return {};
  });
  deps.ArpReadInterval = 5ms;
  deps.ReadArp = [&]() -> std::expected<std::vector<ARPEntry>, base::Error> {
    const int n = ++reads;
    if (n == 1) {
      return std::vector<ARPEntry>{Entry("10.77.5.2", {0x11, 1, 1, 1, 1, 1}),
                                   Entry("10.77.5.7", {0x22, 2, 2, 2, 2, 2})};
    }
    if (n == 2) return std::vector<ARPEntry>{Entry("10.77.5.2", {0x33, 3, 3, 3, 3, 3})};
    if (n == 3) return std::unexpected(base::Error("running arp: exit status 1"));
    // Later reads, the last one included, no longer hold .2 and .7: they keep their MACs.
    return std::vector<ARPEntry>{Entry("10.77.5.9", {0x44, 4, 4, 4, 4, 4})};
  };
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), deps);
  ASSERT_TRUE(devices.has_value()) << devices.error().Message();
  auto found = ByAddress(*devices);
  ASSERT_EQ(found.size(), 3u);
  EXPECT_EQ(found["10.77.5.2"].MAC, (Bytes{0x33, 3, 3, 3, 3, 3})) << "the later read wins";
  EXPECT_EQ(found["10.77.5.2"].Vendor, "vendor-51");
  EXPECT_EQ(found["10.77.5.2"].RTT, 5ms);
  EXPECT_EQ(found["10.77.5.7"].MAC, (Bytes{0x22, 2, 2, 2, 2, 2})) << "silent, cached early";
  EXPECT_EQ(found["10.77.5.7"].Vendor, "vendor-34");
  EXPECT_EQ(found["10.77.5.7"].RTT, 0ns);
  EXPECT_EQ(found["10.77.5.9"].MAC, (Bytes{0x44, 4, 4, 4, 4, 4}));
}

TEST(ScanWithTest, NamesStartAsRepliesArriveAndCacheOnlyDevicesAfterTheLastRead) {
  std::mutex mu;
  std::vector<std::string> events;
  const auto note = [&](std::string e) {
    std::lock_guard lock(mu);
    events.push_back(std::move(e));
  };
  std::atomic<bool> named{false};
  detail::ScanDeps deps = ScriptedDeps([&](const nic::HostRange&, const ProbeCallback& onProbed,
                                           std::stop_token) -> std::expected<void, base::Error> {
    onProbed(Alive("10.77.5.2"));
    // Gated: the sweep ends only once the answering device's name has been asked for.
    EXPECT_TRUE(WaitUntil([&] { return named.load(); }));
    note("sweep ended");
    return {};
  });
  deps.ArpReadInterval = std::chrono::hours(1);  // only the last read
  deps.ReadArp = [&]() -> std::expected<std::vector<ARPEntry>, base::Error> {
    note("arp");
    return std::vector<ARPEntry>{Entry("10.77.5.9", {0x44, 4, 4, 4, 4, 4})};
  };
  deps.ResolveHostname = [&](const std::string& addr, std::stop_token) {
    note("name " + addr);
    named = true;
    return "name-" + addr;
  };
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), deps);
  ASSERT_TRUE(devices.has_value());
  EXPECT_EQ(ByAddress(*devices).size(), 2u);
  EXPECT_THAT(events,
              ::testing::ElementsAre("name 10.77.5.2", "sweep ended", "arp", "name 10.77.5.9"));
}

TEST(ScanWithTest, ReplyBeforeTheCacheKnowsItStillGetsMACAndVendor) {
  detail::ScanDeps deps = ScriptedDeps([&](const nic::HostRange&, const ProbeCallback& onProbed,
                                           std::stop_token) -> std::expected<void, base::Error> {
    onProbed(Alive("10.77.5.3"));
    return {};
  });
  std::atomic<bool> named{false};
  deps.ResolveHostname = [&](const std::string& addr, std::stop_token) {
    named = true;
    return "name-" + addr;
  };
  // The cache learns the MAC only after the name lookup has begun.
  deps.ReadArp = [&]() -> std::expected<std::vector<ARPEntry>, base::Error> {
    EXPECT_TRUE(WaitUntil([&] { return named.load(); }));
    return std::vector<ARPEntry>{Entry("10.77.5.3", {0x55, 5, 5, 5, 5, 5})};
  };
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), deps);
  ASSERT_TRUE(devices.has_value());
  ASSERT_EQ(devices->size(), 1u);
  EXPECT_EQ((*devices)[0].MAC, (Bytes{0x55, 5, 5, 5, 5, 5}));
  EXPECT_EQ((*devices)[0].Vendor, "vendor-85");
  EXPECT_EQ((*devices)[0].Hostname, "name-10.77.5.3");
}

TEST(ScanWithTest, ProgressRisesIsSpacedAndEndsAtTotal) {
  detail::ScanDeps deps =
      ScriptedDeps([&](const nic::HostRange& hosts, const ProbeCallback& onProbed,
                       std::stop_token) -> std::expected<void, base::Error> {
        for (const nic::IPv4Address host : hosts) {
          onProbed(PingResult{host, host.Bytes()[3] % 50 == 0, 1ms});
          std::this_thread::sleep_for(1ms);
        }
        return {};
      });
  deps.ProgressInterval = 40ms;
  std::vector<std::pair<std::chrono::steady_clock::time_point, ScanProgress>> seen;
  ScanConfig config = DefaultConfig(MakeInterface(5, 24));
  config.OnProgress = [&](const ScanProgress& p) {
    seen.emplace_back(std::chrono::steady_clock::now(), p);
  };
  ASSERT_TRUE(detail::ScanWith(config, deps).has_value());
  ASSERT_GE(seen.size(), 2u) << "reports while the sweep runs, not only at its end";
  for (std::size_t i = 1; i < seen.size(); ++i) {
    EXPECT_GE(seen[i].first - seen[i - 1].first, deps.ProgressInterval) << i;
    EXPECT_GT(seen[i].second.Done, seen[i - 1].second.Done) << i;
    EXPECT_GE(seen[i].second.Found, seen[i - 1].second.Found) << i;
    EXPECT_EQ(seen[i].second.Total, 254);
  }
  EXPECT_EQ(seen.back().second, (ScanProgress{254, 254, 5}));
  EXPECT_EQ(detail::RealScanDeps().ProgressInterval, 250ms) << "four a second at most";
  EXPECT_EQ(detail::RealScanDeps().ArpReadInterval, 1s);
}

TEST(ScanWithTest, ProgressReportsTheFinishedStateOnce) {
  // Every probe has ended, but the sweep returns only after a report has said so.
  detail::ScanDeps deps =
      ScriptedDeps([&](const nic::HostRange& hosts, const ProbeCallback& onProbed,
                       std::stop_token) -> std::expected<void, base::Error> {
        for (const nic::IPv4Address host : hosts) onProbed(PingResult{host, false, {}});
        std::this_thread::sleep_for(200ms);
        return {};
      });
  deps.ProgressInterval = 20ms;
  std::vector<ScanProgress> seen;
  ScanConfig config = DefaultConfig(MakeInterface(5, 30));
  config.OnProgress = [&](const ScanProgress& p) { seen.push_back(p); };
  ASSERT_TRUE(detail::ScanWith(config, deps).has_value());
  const ScanProgress finished{2, 2, 0};
  ASSERT_FALSE(seen.empty());
  EXPECT_EQ(seen.back(), finished);
  EXPECT_EQ(std::ranges::count(seen, finished), 1);
}

TEST(ScanWithTest, CancelDuringTheSweepEndsItAndFails) {
  std::atomic<bool> sweepSawStop{false};
  std::latch sweeping(1);
  detail::ScanDeps deps =
      ScriptedDeps([&](const nic::HostRange&, const ProbeCallback& onProbed,
                       std::stop_token stop) -> std::expected<void, base::Error> {
        onProbed(Alive("10.77.5.2"));
        sweeping.count_down();
        std::mutex mu;
        std::condition_variable_any cv;
        std::unique_lock lock(mu);
        cv.wait(lock, stop, [] { return false; });
        sweepSawStop = true;
        return {};
      });
  std::atomic<int> nameStops{0};
  std::atomic<bool> naming{false};
  deps.ResolveHostname = [&](const std::string&, std::stop_token stop) {
    naming = true;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    ++nameStops;
    return std::string();
  };
  std::atomic<int> reads{0};
  deps.ReadArp = [&]() -> std::expected<std::vector<ARPEntry>, base::Error> {
    ++reads;
    return std::vector<ARPEntry>{};
  };
  std::stop_source cancel;
  ScanConfig config = DefaultConfig(MakeInterface(5, 24));
  config.Stop = cancel.get_token();
  std::jthread canceller([&] {
    sweeping.wait();
    EXPECT_TRUE(WaitUntil([&] { return naming.load(); }));
    cancel.request_stop();
  });
  auto devices = detail::ScanWith(config, deps);
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().Message(), "scan cancelled");
  EXPECT_NE(devices.error().As<ScanCancelledError>(), nullptr);
  EXPECT_TRUE(sweepSawStop.load());
  EXPECT_EQ(nameStops.load(), 1) << "the name lookup already started was stopped";
  EXPECT_EQ(reads.load(), 0) << "no final read after a cancel";
}

TEST(ScanWithTest, CancelDuringTheNamesStopsEveryLookup) {
  FakeWorld world;
  for (int i = 1; i <= 40; ++i) world.Answering.push_back("10.77.5." + std::to_string(i));
  detail::ScanDeps deps = world.Deps();
  std::atomic<int> waiting{0};
  std::atomic<int> stopped{0};
  deps.ResolveHostname = [&](const std::string&, std::stop_token stop) {
    ++waiting;
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock lock(mu);
    cv.wait(lock, stop, [] { return false; });
    ++stopped;
    return std::string();
  };
  std::stop_source cancel;
  ScanConfig config = DefaultConfig(MakeInterface(5, 24));
  config.Stop = cancel.get_token();
  std::jthread canceller([&] {
    EXPECT_TRUE(WaitUntil([&] { return waiting.load() == detail::kEnrichmentSlots; }));
    cancel.request_stop();
  });
  auto devices = detail::ScanWith(config, deps);
  ASSERT_FALSE(devices.has_value());
  EXPECT_NE(devices.error().As<ScanCancelledError>(), nullptr);
  EXPECT_EQ(stopped.load(), waiting.load()) << "every lookup started has ended";
  EXPECT_EQ(waiting.load(), detail::kEnrichmentSlots) << "no lookup starts after the cancel";
}

TEST(ScanWithTest, SubnetsAboveTheLimitAreRefusedBeforeAnythingRuns) {
  struct Case {
    int Prefix;
    bool Accepted;
    std::int64_t Hosts;
  };
  for (const Case c : {Case{16, true, 65534}, Case{15, false, 131070}, Case{8, false, 16777214},
                       Case{1, false, 2147483646}, Case{0, false, 4294967294}}) {
    FakeWorld world;
    nic::Interface iface = MakeInterface(0, c.Prefix);
    std::uint64_t swept = 0;
    detail::ScanDeps deps = world.Deps();
    deps.Sweep = [&](const nic::HostRange& hosts, const SweepOptions&, const ProbeCallback&,
                     std::stop_token) -> std::expected<void, base::Error> {
      swept = hosts.Size();
      EXPECT_EQ((*hosts.begin()).String(), "10.77.0.1");
      return {};
    };
    auto devices = detail::ScanWith(DefaultConfig(iface), deps);
    EXPECT_EQ(devices.has_value(), c.Accepted) << c.Prefix;
    if (c.Accepted) {
      EXPECT_EQ(swept, static_cast<std::uint64_t>(c.Hosts));
    } else {
      EXPECT_EQ(devices.error().Message(),
                "subnet " + iface.CIDR() + " has " + std::to_string(c.Hosts) +
                    " host addresses, more than the 65534 a scan covers");
      EXPECT_EQ(swept, 0u);
      EXPECT_TRUE(world.Events.empty());
    }
  }
}

TEST(ScanWithTest, ASweepThatCouldNotProbeFailsTheScan) {
  FakeWorld world;
  world.Cache = std::vector<ARPEntry>{Entry("10.77.5.4", {0x22, 2, 2, 2, 2, 2})};
  detail::ScanDeps deps = world.Deps();
  deps.Sweep = [](const nic::HostRange&, const SweepOptions&, const ProbeCallback&,
                  std::stop_token) -> std::expected<void, base::Error> {
    return std::unexpected(base::Error("no ping program found"));
  };
  auto devices = detail::ScanWith(DefaultConfig(MakeInterface(5, 24)), deps);
  ASSERT_FALSE(devices.has_value());
  EXPECT_EQ(devices.error().Message(), "no ping program found");
  EXPECT_EQ(world.VendorCalls.load(), 0);
}

TEST(DefaultConfigTest, FixedValues) {
  nic::Interface iface = MakeInterface(9, 24);
  ScanConfig config = DefaultConfig(iface);
  EXPECT_EQ(config.Interface.Name, "lan0");
  EXPECT_EQ(config.Interface.CIDR(), "10.77.9.0/24");
  EXPECT_EQ(config.Concurrency, 128);
  EXPECT_EQ(config.Timeout, 1s);
  EXPECT_FALSE(config.OnProgress);
}

}  // namespace
}  // namespace scanner
