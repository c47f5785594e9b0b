#include "nic/nic.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <ostream>
#include <string>
#include <vector>

namespace nic {
namespace {

// The bytes of IPv4 (4) or IPv6 (16) address text, as the platform reports addresses.
std::vector<std::uint8_t> AddressBytes(std::string_view text) {
  const std::string terminated(text);
  std::uint8_t buf[16] = {};
  if (inet_pton(AF_INET, terminated.c_str(), buf) == 1) return {buf, buf + 4};
  EXPECT_EQ(inet_pton(AF_INET6, terminated.c_str(), buf), 1) << text;
  return {buf, buf + 16};
}

IPv4Address Ip(std::string_view dotted) {
  auto parsed = IPv4Address::Parse(dotted);
  EXPECT_TRUE(parsed) << dotted;
  return parsed.value_or(IPv4Address());
}

// One interface as List would make it, through the same filtering code.
Interface MakeInterface(std::string_view ip, std::string_view mask) {
  SystemInterface sys;
  sys.Name = "eth0";
  sys.Up = true;
  sys.Addresses.push_back({AddressBytes(ip), AddressBytes(mask)});
  auto list = UsableInterfaces({sys});
  EXPECT_EQ(list.size(), 1u);
  return list.at(0);
}

TEST(IPv4Address, TextAndValue) {
  IPv4Address four(192, 168, 1, 7);
  IPv4Address again = IPv4Address::FromUint32(four.ToUint32());
  EXPECT_EQ(again, four);
  EXPECT_EQ(four.String(), "192.168.1.7");
  EXPECT_EQ(again.String(), "192.168.1.7");
  EXPECT_EQ(again.ToUint32(), 0xC0A80107u);
  EXPECT_LT(Ip("10.0.0.2").ToUint32(), Ip("10.0.0.10").ToUint32());
  EXPECT_GT(Ip("192.168.0.1").ToUint32(), Ip("10.255.255.255").ToUint32());
  EXPECT_FALSE(IPv4Address::Parse("fe80::1"));
  EXPECT_FALSE(IPv4Address::Parse("10.0.0"));
  EXPECT_FALSE(IPv4Address::Parse("10.0.0.256"));
}

struct SubnetCase {
  std::string Ip, Mask, Cidr;
  std::int64_t HostCount;
  std::string First, Last;
};

// Test names show the subnet, not a dump of the case's bytes (pointers among them).
void PrintTo(const SubnetCase& c, std::ostream* out) { *out << c.Cidr; }

class Subnet : public testing::TestWithParam<SubnetCase> {};

TEST_P(Subnet, Arithmetic) {
  const SubnetCase& c = GetParam();
  Interface iface = MakeInterface(c.Ip, c.Mask);
  EXPECT_EQ(iface.CIDR(), c.Cidr);
  EXPECT_EQ(iface.HostCount(), c.HostCount);
  auto hosts = iface.AllHosts();
  ASSERT_EQ(static_cast<std::int64_t>(hosts.size()), c.HostCount);
  EXPECT_EQ(hosts.front().String(), c.First);
  EXPECT_EQ(hosts.back().String(), c.Last);
  for (std::size_t i = 1; i < hosts.size(); ++i) {
    ASSERT_EQ(hosts[i].ToUint32(), hosts[i - 1].ToUint32() + 1);
    ASSERT_LT(hosts[i - 1], hosts[i]);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Masks, Subnet,
    testing::Values(
        SubnetCase{"192.168.1.23", "255.255.255.0", "192.168.1.0/24", 254, "192.168.1.1",
                   "192.168.1.254"},
        SubnetCase{"10.0.0.5", "255.255.255.252", "10.0.0.4/30", 2, "10.0.0.5", "10.0.0.6"},
        SubnetCase{"10.0.0.4", "255.255.255.254", "10.0.0.4/31", 2, "10.0.0.4", "10.0.0.5"},
        SubnetCase{"10.9.8.7", "255.255.255.255", "10.9.8.7/32", 1, "10.9.8.7", "10.9.8.7"},
        // A 16-byte mask: the IPv6 mask of an IPv4-mapped address.
        SubnetCase{"::ffff:10.0.0.9", "ffff:ffff:ffff:ffff:ffff:ffff:ffff:fffc", "10.0.0.8/30", 2,
                   "10.0.0.9", "10.0.0.10"},
        SubnetCase{"172.16.40.1", "255.255.0.0", "172.16.0.0/16", 65534, "172.16.0.1",
                   "172.16.255.254"},
        // The top of the address space: offsets wrap nowhere.
        SubnetCase{"255.255.255.1", "255.255.255.0", "255.255.255.0/24", 254, "255.255.255.1",
                   "255.255.255.254"}));

TEST(Interface, StringAndContains) {
  Interface iface = MakeInterface("192.168.1.23", "255.255.255.0");
  iface.Name = "en0";
  iface.IsWireless = true;
  EXPECT_EQ(iface.String(), "en0 (Wireless) - 192.168.1.23 [192.168.1.0/24]");
  iface.IsWireless = false;
  EXPECT_EQ(iface.String(), "en0 (Ethernet) - 192.168.1.23 [192.168.1.0/24]");
  EXPECT_TRUE(iface.Contains(Ip("192.168.1.255")));
  EXPECT_TRUE(iface.Contains(IPv4Address::FromUint32(0xC0A80105)));
  EXPECT_FALSE(iface.Contains(Ip("192.168.2.1")));
  EXPECT_FALSE(iface.Contains(IPv4Address()));
  iface.Prefix.reset();
  EXPECT_FALSE(iface.Contains(Ip("192.168.1.5")));
}

TEST(Interface, WithoutAPrefixItHasNoHosts) {
  Interface iface;
  iface.IP = Ip("192.168.1.23");
  EXPECT_TRUE(iface.AllHosts().empty());
  EXPECT_EQ(iface.HostCount(), 0);
  EXPECT_FALSE(iface.Contains(iface.IP));
  EXPECT_EQ(iface.CIDR(), "0.0.0.0/0");
}

TEST(GuessWireless, Names) {
  struct Case {
    const char* Name;
    bool Wireless;
  };
  for (const Case& c : std::initializer_list<Case>{{"EN0", true},
                                                   {"en0", true},
                                                   {"en1", false},
                                                   {"wlan0", true},
                                                   {"wlp2s0", true},
                                                   {"owl2", true},
                                                   {"awdl0", false},
                                                   {"Wi-Fi", true},
                                                   {"bridge0", false},
                                                   {"AirPort", true},
                                                   {"eth0", false},
                                                   {"", false}}) {
    EXPECT_EQ(GuessWireless(c.Name), c.Wireless) << c.Name;
  }
}

TEST(UsableInterfaces, Filtering) {
  auto addr = [](std::string_view ip, std::string_view mask) {
    return SystemAddress{AddressBytes(ip),
                         mask.empty() ? std::vector<std::uint8_t>{} : AddressBytes(mask)};
  };
  std::vector<SystemInterface> system = {
      {"lo", true, true, {}, false, {addr("127.0.0.1", "255.0.0.0")}, {}},
      {"eth0",
       true,
       false,
       {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E},
       false,
       {addr("169.254.7.9", "255.255.0.0"), addr("10.1.0.5", "255.255.0.0"),
        addr("fe80::1", "ffff:ffff:ffff:ffff::"), addr("169.253.7.9", "255.255.0.0"),
        addr("10.169.254.1", "255.255.255.0"), addr("192.168.9.9", ""),
        // No subnet: a mask that is not contiguous, one of 16 bytes in the mapped form
        // (not an IPv6 mask), one of 8 bytes.
        addr("10.1.2.3", "255.0.255.0"), addr("10.0.0.9", "::ffff:255.255.255.252"),
        SystemAddress{AddressBytes("10.7.0.1"), {255, 255, 255, 0, 0, 0, 0, 0}}},
       {}},
      {"down0", false, false, {}, false, {addr("10.2.0.1", "255.255.255.0")}, {}},
      {"v6only", true, false, {}, false, {addr("fd00::1", "ffff:ffff:ffff:ffff::")}, {}},
      {"broken", true, false, {}, true, {addr("10.3.0.1", "255.255.255.0")}, {}},
      {"wlan0", true, false, {}, false, {addr("10.4.0.1", "255.255.255.0")}, {}},
      // The platform's word beats the name either way.
      {"wlan1", true, false, {}, false, {addr("10.5.0.1", "255.255.255.0")}, false},
      {"uplink", true, false, {}, false, {addr("10.6.0.1", "255.255.255.0")}, true},
  };
  auto list = UsableInterfaces(system);
  std::vector<std::string> got;
  for (const auto& i : list) got.push_back(i.Name + " " + i.IP.String() + " " + i.CIDR());
  EXPECT_EQ(got, (std::vector<std::string>{
                     "eth0 10.1.0.5 10.1.0.0/16", "eth0 169.253.7.9 169.253.0.0/16",
                     "eth0 10.169.254.1 10.169.254.0/24", "wlan0 10.4.0.1 10.4.0.0/24",
                     "wlan1 10.5.0.1 10.5.0.0/24", "uplink 10.6.0.1 10.6.0.0/24"}));
  EXPECT_EQ(list[0].MAC, (HardwareAddr{0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E}));
  EXPECT_EQ(list[0].IP, IPv4Address(10, 1, 0, 5));
  EXPECT_EQ(list[0].Prefix, IPv4Prefix::Make(IPv4Address(10, 1, 0, 5), 16));
  EXPECT_FALSE(list[0].IsWireless);
  EXPECT_TRUE(list[3].IsWireless);
  EXPECT_TRUE(list[3].MAC.empty());
  EXPECT_FALSE(list[4].IsWireless);
  EXPECT_TRUE(list[5].IsWireless);
  EXPECT_TRUE(UsableInterfaces({}).empty());
}

TEST(UsableInterfaces, EachRecordKnowsTheInterfacesOtherAddressesInItsSubnet) {
  auto addr = [](std::string_view ip, std::string_view mask) {
    return SystemAddress{AddressBytes(ip), AddressBytes(mask)};
  };
  const std::vector<SystemInterface> system = {
      {"eth0",
       true,
       false,
       {},
       false,
       {addr("10.0.0.5", "255.255.255.0"), addr("10.0.0.200", "255.255.255.0"),
        addr("10.0.1.1", "255.255.255.0"), addr("10.0.0.7", "255.255.0.0")},
       {}},
      {"eth1", true, false, {}, false, {addr("10.0.0.9", "255.255.255.0")}, {}},
  };
  std::vector<std::string> got;
  for (const Interface& i : UsableInterfaces(system)) {
    std::string line = i.Name + " " + i.IP.String() + ":";
    for (const IPv4Address other : i.OtherAddressesInSubnet) line += " " + other.String();
    got.push_back(line);
  }
  EXPECT_EQ(
      got, (std::vector<std::string>{
               "eth0 10.0.0.5: 10.0.0.200 10.0.0.7", "eth0 10.0.0.200: 10.0.0.5 10.0.0.7",
               "eth0 10.0.1.1:", "eth0 10.0.0.7: 10.0.0.5 10.0.0.200 10.0.1.1", "eth1 10.0.0.9:"}));
}

// Enumeration needs a netlink socket: with no descriptors left it fails with the
// system's error, and List puts its context in front with that error attached. (Only
// the enumeration runs without descriptors: sanitizer runtimes need some themselves.)
TEST(List, EnumerationFailureCarriesContextAndCause) {
  rlimit saved{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = 0;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &none), 0);
  auto system = SystemInterfaces();
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &saved), 0);
  ASSERT_FALSE(system.has_value());
  EXPECT_EQ(system.error().Message(), "Too many open files");

  auto list = ListFrom(system);
  ASSERT_FALSE(list.has_value());
  EXPECT_EQ(list.error().Message(), "listing interfaces: Too many open files");
  ASSERT_NE(list.error().Cause(), nullptr);
  EXPECT_EQ(list.error().Cause()->Message(), "Too many open files");
}

}  // namespace
}  // namespace nic
