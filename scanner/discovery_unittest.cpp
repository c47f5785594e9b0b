#include "scanner/discovery.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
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
