// The link's IPv6 neighbours on a real test LAN whose scanner namespace is its router
// (radvd): hosts with EUI-64 addresses, with random stable and temporary ones, one that
// drops ICMPv6 echo, one with IPv6 only and one without IPv6 (hosts in CMakeLists.txt).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "nic/nic.h"
#include "scanner/discovery.h"
#include "scanner/lan_test_support.h"
#include "testlan/testlan.h"

namespace scanner {
namespace {

nic::MacAddress Mac(int host) { return *nic::MacAddress::Parse(testlan::DefaultMAC(host)); }

std::string GlobalPrefix() { return "2001:db8:77:" + std::to_string(testlan::Id()) + "::"; }

// The modified EUI-64 address of `mac` in the /64 of `prefix`.
nic::IPv6Address Eui64(const std::string& prefix, const nic::MacAddress& mac) {
  auto bytes = nic::IPv6Address::Parse(prefix)->Bytes();
  const auto& m = mac.Bytes();
  const std::uint8_t id[8] = {
      static_cast<std::uint8_t>(m[0] ^ 0x02), m[1], m[2], 0xff, 0xfe, m[3], m[4], m[5]};
  std::copy(std::begin(id), std::end(id), bytes.begin() + 8);
  return nic::IPv6Address(bytes);
}

// The addresses host n holds itself, as its kernel lists them.
std::set<nic::IPv6Address> HeldBy(int host) {
  const std::string command = "ip -n bvx" + std::to_string(testlan::Id()) + "-h" +
                              std::to_string(host) + " -6 -o addr show dev eth0 2>/dev/null";
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
  std::set<nic::IPv6Address> held;
  if (!pipe) return held;
  char line[512];
  while (std::fgets(line, sizeof line, pipe.get()) != nullptr) {
    std::istringstream words(line);
    std::string word;
    while (words >> word && word != "inet6") {
    }
    if (words >> word) {
      if (auto ip = nic::IPv6Address::Parse(word.substr(0, word.find('/')))) held.insert(*ip);
    }
  }
  return held;
}

bool InPrefix(const nic::IPv6Address& ip) {
  return ip.Masked(64) == *nic::IPv6Address::Parse(GlobalPrefix());
}

class IPv6LanTest : public testing::Test {
 protected:
  void SetUp() override {
    BVX_REQUIRE_TEST_LAN();
    iface_ = lan_testing::TestLanInterface();
    ASSERT_EQ(iface_.Name, testlan::Iface());
  }

  const Device* Find(const std::vector<Device>& devices, const nic::MacAddress& mac) {
    auto it =
        std::find_if(devices.begin(), devices.end(), [&](const Device& d) { return d.MAC == mac; });
    return it == devices.end() ? nullptr : &*it;
  }

  nic::Interface iface_;
};

TEST_F(IPv6LanTest, TheInterfaceCarriesItsLinkLocalAndGlobalAddresses) {
  std::vector<std::string> got;
  for (const auto& addr : iface_.IPv6) {
    got.push_back(addr.IP.String() + "/" + std::to_string(addr.PrefixLength));
  }
  std::sort(got.begin(), got.end());
  const auto ownMAC = nic::MacAddress::FromBytes(iface_.MAC);
  ASSERT_TRUE(ownMAC);
  EXPECT_EQ(got, (std::vector<std::string>{GlobalPrefix() + "1/64",
                                           Eui64("fe80::", *ownMAC).String() + "/64"}));
}

TEST_F(IPv6LanTest, EveryHostGetsItsAddressesJoinedByMACAndTheIPv6OnlyHostIsListed) {
  const auto scanned = Scan(DefaultConfig(iface_));
  ASSERT_TRUE(scanned.has_value()) << scanned.error().Message();
  const std::vector<Device>& devices = *scanned;

  // EUI-64: exactly its link-local and global addresses, on its IPv4 row.
  const Device* eui = Find(devices, Mac(2));
  ASSERT_NE(eui, nullptr);
  EXPECT_EQ(eui->IP.String(), testlan::HostAddr(2));
  EXPECT_EQ(eui->IPv6, (std::vector<nic::IPv6Address>{Eui64("fe80::", Mac(2)),
                                                      Eui64(GlobalPrefix(), Mac(2))}));

  // Random stable and temporary addresses: a link-local one and a global one, each one
  // the host holds.
  const Device* random = Find(devices, Mac(3));
  ASSERT_NE(random, nullptr);
  const auto held = HeldBy(3);
  ASSERT_GE(random->IPv6.size(), 2u);
  EXPECT_TRUE(random->IPv6.front().IsLinkLocal());
  EXPECT_NE(random->IPv6.front(), Eui64("fe80::", Mac(3)));  // not made from the MAC
  EXPECT_TRUE(std::any_of(random->IPv6.begin(), random->IPv6.end(), InPrefix));
  for (const auto& ip : random->IPv6) EXPECT_TRUE(held.contains(ip)) << ip.String();

  // Drops echo, yet the table knows it: joined to its IPv4 row.
  const Device* quiet = Find(devices, Mac(4));
  ASSERT_NE(quiet, nullptr);
  EXPECT_EQ(quiet->IP.String(), testlan::HostAddr(4));
  ASSERT_FALSE(quiet->IPv6.empty());
  EXPECT_EQ(quiet->IPv6.front(), Eui64("fe80::", Mac(4)));

  // IPv6 only: a row of its own without an IPv4 address.
  const Device* only = Find(devices, Mac(5));
  ASSERT_NE(only, nullptr);
  EXPECT_EQ(only->IP, nic::IPv4Address());
  EXPECT_EQ(only->Iface, iface_.Name);
  EXPECT_EQ(only->IPv6, (std::vector<nic::IPv6Address>{Eui64("fe80::", Mac(5)),
                                                       Eui64(GlobalPrefix(), Mac(5))}));

  // Without IPv6: its IPv4 row alone.
  const Device* plain = Find(devices, Mac(6));
  ASSERT_NE(plain, nullptr);
  EXPECT_TRUE(plain->IPv6.empty());

  // Nothing else: the scanner itself and the switch are no devices over IPv6.
  EXPECT_EQ(std::count_if(devices.begin(), devices.end(),
                          [](const Device& d) { return d.IP == nic::IPv4Address(); }),
            1);
  EXPECT_EQ(Find(devices, *nic::MacAddress::FromBytes(iface_.MAC)), nullptr);
}

// A user without privilege, through the unprivileged ICMPv6 datagram socket, on cold
// tables: every answer then comes from the two echo requests and the solicitations they
// cause. (The hosts still know the router's own link-local address from its
// advertisements, so the global address is what this checks.)
TEST_F(IPv6LanTest, AUserFindsTheIPv6OnlyHostThroughTheDatagramSocket) {
  constexpr const char* kGroupRange = "/proc/sys/net/ipv4/ping_group_range";
  std::string saved;
  std::getline(std::ifstream(kGroupRange), saved);
  std::ofstream(kGroupRange) << "0 2147483647\n";
  const std::string id = std::to_string(testlan::Id());
  ASSERT_EQ(std::system(("ip neigh flush dev " + iface_.Name).c_str()), 0);
  for (int host : {2, 3, 4, 5, 6}) {
    std::system(("ip -n bvx" + id + "-h" + std::to_string(host) + " neigh flush dev eth0").c_str());
  }
  const nic::Interface iface = iface_;
  const std::string seen = testlan::AsNobody([&iface] {
    const auto scanned = Scan(DefaultConfig(iface));
    if (!scanned) return scanned.error().Message();
    std::string out;
    for (const Device& d : *scanned) {
      if (d.MAC != Mac(5)) continue;
      out += d.IP.String();
      for (const auto& ip : d.IPv6) out += " " + ip.String();
    }
    return out;
  });
  std::ofstream(kGroupRange) << saved << "\n";
  EXPECT_NE(seen.find("0.0.0.0 "), std::string::npos) << seen;
  EXPECT_NE(seen.find(Eui64(GlobalPrefix(), Mac(5)).String()), std::string::npos) << seen;
}

}  // namespace
}  // namespace scanner
