// The ARP sweep and the sweep it begins, on a real test LAN (hosts in CMakeLists.txt):
// hosts 2, 4 and 5 answer everything, host 3 drops ICMP echo, host 5 has its own MAC and
// no host 7 exists. The LAN is a /24, below the neighbour table's ceiling, so the tests
// that go through PingSweeper force the ARP sweep with its test seam.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string>

#include "nic/nic.h"
#include "scanner/arp.h"
#include "scanner/arp_sweep.h"
#include "scanner/discovery.h"
#include "scanner/lan_test_support.h"
#include "scanner/ping_engine.h"
#include "testlan/testlan.h"

namespace scanner {
namespace {

using namespace std::chrono_literals;
using ::testing::Contains;
using ::testing::IsSubsetOf;
using ::testing::UnorderedElementsAre;

constexpr const char* kGroupRange = "/proc/sys/net/ipv4/ping_group_range";
constexpr const char* kHost5MAC = "b8:27:eb:12:34:05";

std::string Host(int n) { return testlan::HostAddr(n); }
nic::IPv4Address HostValue(int n) { return *nic::IPv4Address::Parse(Host(n)); }

std::string MACOf(int n) { return n == 5 ? kHost5MAC : testlan::DefaultMAC(n); }

nic::HostRange Subnet() { return nic::HostRange(*nic::IPv4Address::Parse(Host(1)), 254); }

// Every address this namespace's neighbour table holds, whatever its state.
std::set<std::string> NeighbourAddresses() {
  std::ifstream in("/proc/net/arp");
  std::string line;
  std::getline(in, line);  // the header
  std::set<std::string> addrs;
  while (std::getline(in, line)) {
    if (!line.empty()) addrs.insert(line.substr(0, line.find(' ')));
  }
  return addrs;
}

class ArpSweepLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BVX_REQUIRE_TEST_LAN();
    iface_ = lan_testing::TestLanInterface();
    ASSERT_EQ(iface_.Name, testlan::Iface());
    ASSERT_EQ(iface_.IP.String(), Host(1));
    std::ifstream in(kGroupRange);
    std::getline(in, savedRange_);
    ASSERT_FALSE(savedRange_.empty());
  }
  void TearDown() override {
    if (!savedRange_.empty()) SetGroupRange(savedRange_);
  }
  static void SetGroupRange(const std::string& range) {
    std::ofstream(kGroupRange) << range << '\n';
  }
  // Forgets every neighbour of the scanner namespace, as a cold start has none.
  static void ForgetNeighbours() {
    ASSERT_EQ(std::system(("ip neigh flush dev " + testlan::Iface() + " 2>/dev/null").c_str()), 0);
  }

  nic::Interface iface_;

 private:
  std::string savedRange_;
};

TEST_F(ArpSweepLanTest, FindsEveryHostWithItsMACAndLeavesTheNeighbourTableAlone) {
  ForgetNeighbours();
  auto socket = OpenArpSocket(iface_.Name, *nic::MacAddress::FromBytes(iface_.MAC), iface_.IP);
  ASSERT_TRUE(socket.has_value()) << socket.error().Message();

  std::vector<nic::IPv4Address> addrs;
  for (int n = 2; n <= 254; ++n) addrs.push_back(HostValue(n));
  std::map<nic::IPv4Address, int> ended;
  const auto answers =
      SweepArp(**socket, addrs,
               {.Wait = 500ms,
                .OnProbeEnded = [&](nic::IPv4Address addr,
                                    std::optional<nic::MacAddress>) { ++ended[addr]; },
                .Stop = {}});
  std::vector<std::pair<std::string, std::string>> found;
  for (const ArpAnswer& answer : answers) {
    found.emplace_back(answer.Addr.String(), answer.MAC.String());
  }
  EXPECT_THAT(found,
              UnorderedElementsAre(std::pair{Host(2), MACOf(2)}, std::pair{Host(3), MACOf(3)},
                                   std::pair{Host(4), MACOf(4)}, std::pair{Host(5), MACOf(5)}));
  EXPECT_EQ(ended.size(), addrs.size());
  for (const auto& [addr, times] : ended) EXPECT_EQ(times, 1) << addr.String();

  // No entry for anything asked: neither the 249 addresses nobody answered for nor the
  // hosts that answered.
  for (const std::string& addr : NeighbourAddresses()) {
    EXPECT_FALSE(iface_.Contains(*nic::IPv4Address::Parse(addr)))
        << addr << " is in the neighbour table";
  }
}

TEST_F(ArpSweepLanTest, WithoutCapNetRawTheSocketSaysWhereAndWhy) {
  const std::string name = iface_.Name;
  const auto mac = *nic::MacAddress::FromBytes(iface_.MAC);
  const nic::IPv4Address ip = iface_.IP;
  const std::string opened = testlan::AsNobody([&] {
    auto socket = OpenArpSocket(name, mac, ip);
    return socket ? std::string("opened") : socket.error().Message();
  });
  EXPECT_EQ(opened, "opening an ARP socket on " + name + ": Operation not permitted");
}

// Runs `command` in the scanner namespace on construction and `undo` on destruction.
class NamespaceChange {
 public:
  NamespaceChange(const std::string& command, std::string undo) : undo_(std::move(undo)) {
    Done = std::system((command + " 2>&1").c_str()) == 0;
  }
  ~NamespaceChange() { (void)!std::system((undo_ + " 2>&1").c_str()); }
  NamespaceChange(const NamespaceChange&) = delete;
  NamespaceChange& operator=(const NamespaceChange&) = delete;

  bool Done = false;

 private:
  std::string undo_;
};

TEST_F(ArpSweepLanTest, ALinkWithoutARPGetsNoARPSocket) {
  const std::string link = "ip link set dev " + iface_.Name + " arp ";
  NamespaceChange noARP(link + "off", link + "on");
  ASSERT_TRUE(noARP.Done);
  auto socket = OpenArpSocket(iface_.Name, *nic::MacAddress::FromBytes(iface_.MAC), iface_.IP);
  ASSERT_FALSE(socket.has_value());
  EXPECT_EQ(socket.error().Message(),
            "opening an ARP socket on " + iface_.Name + ": the interface does not use ARP");
}

TEST_F(ArpSweepLanTest, TheInterfacesOtherAddressAnswersAsBefore) {
  // The kernel never answers its own ARP requests: the sweep must ping the interface's
  // addresses without asking.
  const std::string addr = Host(200) + "/24 dev " + iface_.Name;
  NamespaceChange second("ip addr add " + addr, "ip addr del " + addr);
  ASSERT_TRUE(second.Done);
  // Listed again, as a scan lists the interfaces it offers: the record now knows both.
  auto listed = nic::List();
  ASSERT_TRUE(listed.has_value()) << listed.error().Message();
  const auto first = std::ranges::find(*listed, iface_.IP, &nic::Interface::IP);
  ASSERT_NE(first, listed->end());
  EXPECT_EQ(first->OtherAddressesInSubnet, std::vector{*nic::IPv4Address::Parse(Host(200))});
  SetGroupRange("0 2147483647");
  auto sweeper = PingSweeper::Open(PingEngine::kSocket, *first);
  ASSERT_TRUE(sweeper.has_value()) << sweeper.error().Message();
  sweeper->PresweepAboveForTesting(0);
  std::set<std::string> alive;
  auto swept = sweeper->Sweep(Subnet(), {.Concurrency = 128, .Timeout = 1s},
                              [&](const PingResult& result) {
                                if (result.Alive) alive.insert(result.IP.String());
                              },
                              {});
  ASSERT_TRUE(swept.has_value()) << swept.error().Message();
  EXPECT_EQ(alive, (std::set<std::string>{Host(1), Host(2), Host(4), Host(5), Host(200)}));
}

TEST_F(ArpSweepLanTest, EveryEngineAfterTheARPSweepFindsTheHostsAndTheirMACs) {
  const struct {
    PingEngine Engine;
    const char* Range;
  } cases[] = {
      {PingEngine::kSocket, "0 2147483647"},
      {PingEngine::kRaw, "1 0"},
      {PingEngine::kSystem, "1 0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(PingEngineName(c.Engine));
    ForgetNeighbours();
    SetGroupRange(c.Range);
    auto sweeper = PingSweeper::Open(c.Engine, iface_);
    ASSERT_TRUE(sweeper.has_value()) << sweeper.error().Message();
    sweeper->PresweepAboveForTesting(0);

    std::mutex mu;
    std::map<std::string, int> ended;
    std::vector<std::string> alive;
    auto swept = sweeper->Sweep(Subnet(), {.Concurrency = 128, .Timeout = 1s},
                                [&](const PingResult& result) {
                                  std::lock_guard lock(mu);
                                  ++ended[result.IP.String()];
                                  if (result.Alive) alive.push_back(result.IP.String());
                                },
                                {});
    ASSERT_TRUE(swept.has_value()) << swept.error().Message();
    EXPECT_EQ(ended.size(), 254U) << "every address ends";
    for (const auto& [addr, times] : ended) EXPECT_EQ(times, 1) << addr;
    EXPECT_THAT(alive, UnorderedElementsAre(Host(1), Host(2), Host(4), Host(5)));
    EXPECT_EQ(ended.count(Host(7)), 1U) << "the absent host ends, not answered";
    // Only the hosts that answered ARP got an echo request, so only they may have
    // entries; an absent address asked by ICMP would have one for seconds.
    EXPECT_THAT(NeighbourAddresses(), IsSubsetOf({Host(2), Host(3), Host(4), Host(5)}));

    // Host 3 dropped the echo but was asked, so the kernel learnt its MAC.
    auto cache = ReadARPTable();
    ASSERT_TRUE(cache.has_value()) << cache.error().Message();
    std::vector<std::pair<std::string, std::string>> learnt;
    for (const ARPEntry& entry : *cache) {
      if (entry.IP) learnt.emplace_back(entry.IP->String(), nic::HardwareAddrString(entry.MAC));
    }
    for (int n : {2, 3, 4, 5}) EXPECT_THAT(learnt, Contains(std::pair{Host(n), MACOf(n)}));
  }
}

TEST_F(ArpSweepLanTest, AStopEndsTheSweepAndItsARPThread) {
  SetGroupRange("0 2147483647");
  auto sweeper = PingSweeper::Open(PingEngine::kSocket, iface_);
  ASSERT_TRUE(sweeper.has_value()) << sweeper.error().Message();
  sweeper->PresweepAboveForTesting(0);
  std::stop_source stop;
  int ended = 0;
  auto swept = sweeper->Sweep(
      Subnet(), {.Concurrency = 128, .Timeout = 1s},
      [&](const PingResult&) {
        ++ended;
        stop.request_stop();
      },
      stop.get_token());
  ASSERT_TRUE(swept.has_value()) << swept.error().Message();
  EXPECT_GE(ended, 1);
  EXPECT_LT(ended, 254) << "the sweep went on after the stop";
}

TEST_F(ArpSweepLanTest, AScanWithTheARPSweepListsEveryHostWithItsMAC) {
  ForgetNeighbours();
  SetGroupRange("0 2147483647");
  auto sweeper = PingSweeper::Open(PingEngine::kAuto, iface_);
  ASSERT_TRUE(sweeper.has_value());
  sweeper->PresweepAboveForTesting(0);
  detail::ScanDeps deps = detail::RealScanDeps();
  deps.Sweep = [&sweeper](const nic::HostRange& hosts, const SweepOptions& options,
                          const ProbeCallback& onProbed, std::stop_token stop) {
    return sweeper->Sweep(hosts, options, onProbed, std::move(stop));
  };
  ScanConfig config = DefaultConfig(iface_);
  ScanProgress last;
  config.OnProgress = [&last](const ScanProgress& progress) { last = progress; };
  auto devices = detail::ScanWith(config, deps);
  ASSERT_TRUE(devices.has_value()) << devices.error().Message();

  std::vector<std::pair<std::string, std::string>> listed;
  for (const Device& device : *devices) {
    if (device.IP.String() != Host(1)) {
      listed.emplace_back(device.IP.String(), device.MAC ? device.MAC->String() : std::string());
    }
  }
  EXPECT_THAT(listed,
              UnorderedElementsAre(std::pair{Host(2), MACOf(2)}, std::pair{Host(3), MACOf(3)},
                                   std::pair{Host(4), MACOf(4)}, std::pair{Host(5), MACOf(5)}));
  EXPECT_EQ(last.Done, 254);
  EXPECT_EQ(last.Total, 254);
}

TEST_F(ArpSweepLanTest, WithoutCapNetRawTheSweepProbesEveryHostAsBefore) {
  SetGroupRange("0 2147483647");
  const nic::Interface iface = iface_;
  const std::string outcome = testlan::AsNobody([&] {
    auto sweeper = PingSweeper::Open(PingEngine::kAuto, iface);
    if (!sweeper) return sweeper.error().Message();
    sweeper->PresweepAboveForTesting(0);
    std::mutex mu;
    int ended = 0;
    std::set<std::string> alive;
    auto swept = sweeper->Sweep(Subnet(), {.Concurrency = 128, .Timeout = 1s},
                                [&](const PingResult& result) {
                                  std::lock_guard lock(mu);
                                  ++ended;
                                  if (result.Alive) alive.insert(result.IP.String());
                                },
                                {});
    if (!swept) return swept.error().Message();
    std::string out = std::string(PingEngineName(sweeper->Engine())) + " " + std::to_string(ended);
    for (const std::string& addr : alive) out += " " + addr;
    return out;
  });
  std::set<std::string> hosts = {Host(1), Host(2), Host(4), Host(5)};
  std::string expected = "socket 254";
  for (const std::string& addr : hosts) expected += " " + addr;
  EXPECT_EQ(outcome, expected);
}

}  // namespace
}  // namespace scanner
