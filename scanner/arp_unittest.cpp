#include "scanner/arp.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "scanner/neighbour.h"

namespace scanner {
namespace {

using Bytes = std::vector<std::uint8_t>;

struct Expected {
  std::string Ip;  // dotted text; empty for an entry without an IPv4 address
  Bytes Mac;
};

std::vector<Expected> Simplify(const std::vector<ARPEntry>& entries) {
  std::vector<Expected> out;
  for (const ARPEntry& e : entries) out.push_back({e.IP ? e.IP->String() : "", e.MAC});
  return out;
}

bool operator==(const Expected& a, const Expected& b) { return a.Ip == b.Ip && a.Mac == b.Mac; }
void PrintTo(const Expected& e, std::ostream* os) {
  *os << "{" << e.Ip << ", " << e.Mac.size() << " bytes}";
}

TEST(ParseARPLinuxTest, OneLine) {
  struct Case {
    std::string Name;
    std::string Line;
    std::optional<Expected> Entry;
  };
  const Bytes apple = {0x00, 0x03, 0x93, 0x77, 0x00, 0xc8};
  const std::vector<Case> cases = {
      // Linux net-tools shapes.
      {"linux ether", "? (10.77.0.5) at 0a:77:00:77:00:05 [ether] on lan0",
       Expected{"10.77.0.5", {0x0a, 0x77, 0x00, 0x77, 0x00, 0x05}}},
      {"linux incomplete", "? (10.77.0.12) at <incomplete> on lan0", std::nullopt},
      {"linux permanent", "? (10.77.0.200) at 00:03:93:77:00:c8 [ether] PERM on lan0",
       Expected{"10.77.0.200", apple}},
      {"linux published", "? (10.77.0.250) at <from_interface> PERM PUB on lan0", std::nullopt},
      {"linux named host", "router.lan (10.77.0.1) at 00:03:93:77:00:C8 [ether] on lan0",
       Expected{"10.77.0.1", apple}},
      // BSD shapes.
      {"short groups", "? (192.168.1.1) at 0:1e:c2:9e:28:6b on en0 ifscope [ethernet]",
       Expected{"192.168.1.1", {0x00, 0x1e, 0xc2, 0x9e, 0x28, 0x6b}}},
      {"bsd incomplete", "? (192.168.1.5) at (incomplete) on en0 ifscope [ethernet]", std::nullopt},
      {"broadcast kept", "? (192.168.1.255) at ff:ff:ff:ff:ff:ff on en0 ifscope [ethernet]",
       Expected{"192.168.1.255", Bytes(6, 0xff)}},
      {"all zero short", "? (192.168.1.9) at 0:0:0:0:0:0 on en0",
       Expected{"192.168.1.9", Bytes(6, 0)}},
      {"dash form", "? (192.168.1.7) at 00-1e-c2-9e-28-6b on en0",
       Expected{"192.168.1.7", {0x00, 0x1e, 0xc2, 0x9e, 0x28, 0x6b}}},
      {"short dash form", "? (192.168.1.7) at 0-1e-c2-9e-28-6b on en0", std::nullopt},
      {"dotted form", "? (192.168.1.8) at 001e.c29e.286b on en0",
       Expected{"192.168.1.8", {0x00, 0x1e, 0xc2, 0x9e, 0x28, 0x6b}}},
      {"surrounding space", "  \t? (10.0.0.2) at 1:2:3:4:5:6 on en0 \r",
       Expected{"10.0.0.2", {1, 2, 3, 4, 5, 6}}},
      {"ipv6 address", "? (fe80::1) at 00:11:22:33:44:55 on en0",
       Expected{"", {0x00, 0x11, 0x22, 0x33, 0x44, 0x55}}},
      // Lines that do not fit the shape.
      {"empty", "", std::nullopt},
      {"white space", " \t ", std::nullopt},
      {"parens reversed", "? )10.0.0.2( at 00:11:22:33:44:55", std::nullopt},
      {"no close paren", "? (10.0.0.2 at 00:11:22:33:44:55", std::nullopt},
      {"no open paren", "? 10.0.0.2) at 00:11:22:33:44:55", std::nullopt},
      {"bad address", "? (10.0.0.300) at 00:11:22:33:44:55 on en0", std::nullopt},
      {"no at", "? (10.0.0.2) 00:11:22:33:44:55 on en0", std::nullopt},
      {"nothing after at", "? (10.0.0.2) at  ", std::nullopt},
      {"garbage mac", "? (10.0.0.2) at zz:11:22:33:44:55 on en0", std::nullopt},
      {"long group", "? (10.0.0.2) at 001:1:22:33:44:55 on en0", std::nullopt},
  };
  for (const Case& c : cases) {
    std::vector<Expected> want;
    if (c.Entry) want.push_back(*c.Entry);
    EXPECT_EQ(Simplify(ParseARPLinux(c.Line)), want) << c.Name;
  }
}

TEST(ParseARPLinuxTest, WholeOutputKeepsOrderAndDuplicates) {
  const std::string output =
      "? (10.77.0.5) at 0a:77:00:77:00:05 [ether] on lan0\n"
      "? (10.77.0.12) at <incomplete> on lan0\n"
      "? (10.77.0.5) at 0a:77:00:77:00:06 [ether] on eth1\n"
      "? (10.77.0.3) at 0a:77:00:77:00:03 [ether] on lan0\n";
  EXPECT_THAT(Simplify(ParseARPLinux(output)),
              ::testing::ElementsAre(Expected{"10.77.0.5", {0x0a, 0x77, 0, 0x77, 0, 5}},
                                     Expected{"10.77.0.5", {0x0a, 0x77, 0, 0x77, 0, 6}},
                                     Expected{"10.77.0.3", {0x0a, 0x77, 0, 0x77, 0, 3}}));
  EXPECT_TRUE(ParseARPLinux("").empty());
  EXPECT_TRUE(ParseARPLinux("\n\n").empty());
}

TEST(ParseProcNetARPTest, SkipsHeaderIncompleteAndEmptyEntries) {
  const std::string table =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "10.77.0.5        0x1         0x2         0a:77:00:77:00:05     *        lan0\n"
      "10.77.0.12       0x1         0x0         00:00:00:00:00:00     *        lan0\n"
      "10.77.0.200      0x1         0x6         00:03:93:77:00:c8     *        lan0\n"
      "10.77.0.250      0x1         0xc         00:00:00:00:00:00     *        lan0\n"
      "10.77.0.7        0x1         0x2         garbage               *        lan0\n";
  EXPECT_THAT(Simplify(ParseProcNetARP(table)),
              ::testing::ElementsAre(Expected{"10.77.0.5", {0x0a, 0x77, 0, 0x77, 0, 5}},
                                     Expected{"10.77.0.200", {0, 3, 0x93, 0x77, 0, 0xc8}}));
  EXPECT_TRUE(ParseProcNetARP("IP address HW type Flags HW address Mask Device\n").empty());
}

TEST(ParseProcNetArpNeighboursTest, KeepsTheDevicesCompleteEntriesAsPermanentOrStale) {
  const std::string table =
      "IP address       HW type     Flags       HW address            Mask     Device\n"
      "10.77.0.5        0x1         0x2         0a:77:00:77:00:05     *        lan0\n"
      "10.77.0.6        0x1         0x2         0a:77:00:77:00:06     *        lan1\n"
      "10.77.0.12       0x1         0x0         00:00:00:00:00:00     *        lan0\n"
      "10.77.0.200      0x1         0x6         00:03:93:77:00:c8     *        lan0\n"
      "10.77.0.250      0x1         0xc         00:00:00:00:00:00     *        lan0\n"
      "10.77.0.7        0x1         0x2         garbage               *        lan0\n"
      "10.77.0.8        0x1         0xzz        0a:77:00:77:00:08     *        lan0\n"
      "10.77.0.9        0x1         0x2         0a:77:00:77:00:09\n";
  EXPECT_THAT(ParseProcNetArpNeighbours(table, "lan0", 4),
              ::testing::ElementsAre(Neighbour{.IP = nic::IPv4Address(10, 77, 0, 5),
                                               .MAC = nic::MacAddress({0x0a, 0x77, 0, 0x77, 0, 5}),
                                               .State = NeighbourState::kStale,
                                               .IfIndex = 4},
                                     Neighbour{.IP = nic::IPv4Address(10, 77, 0, 200),
                                               .MAC = nic::MacAddress({0, 3, 0x93, 0x77, 0, 0xc8}),
                                               .State = NeighbourState::kPermanent,
                                               .IfIndex = 4}))
      << "another device's line, incomplete, all-zero, bad and short lines are skipped";
  EXPECT_TRUE(ParseProcNetArpNeighbours("", "lan0", 4).empty());
}

// The hardware address forms the cache reader accepts.
TEST(ParseHardwareAddrTest, StrictForms) {
  struct Case {
    std::string Text;
    std::size_t Bytes;  // 0: rejected
  };
  const std::vector<Case> cases = {
      {"00:1e:c2:9e:28:6b", 6},
      {"00-1E-C2-9E-28-6B", 6},
      {"00:1e:c2:9e:28:6b:00:01", 8},
      {"00:01:02:03:04:05:06:07:08:09:0a:0b:0c:0d:0e:0f:10:11:12:13", 20},
      {"001e.c29e.286b", 6},
      {"001e.c29e.286b.0001", 8},
      {"0001.0203.0405.0607.0809.0a0b.0c0d.0e0f.1011.1213", 20},
      {"0:1e:c2:9e:28:6b", 0},
      {"00:1e:c2:9e:28", 0},
      {"00:1e:c2:9e:28:6b:00", 0},
      {"00:1e-c2:9e:28:6b", 0},
      {"00:1e:c2:9e:28:6g", 0},
      {"001e.c29e", 0},
      {"001e:c29e:286b", 0},
      {"00.1e.c2.9e.28.6b", 0},
      {"", 0},
  };
  for (const Case& c : cases) {
    auto mac = nic::ParseHardwareAddr(c.Text);
    if (c.Bytes == 0) {
      EXPECT_FALSE(mac.has_value()) << c.Text;
    } else {
      ASSERT_TRUE(mac.has_value()) << c.Text;
      EXPECT_EQ(mac->size(), c.Bytes) << c.Text;
    }
  }
  EXPECT_EQ(nic::ParseHardwareAddr("00:1E:c2:9e:28:6b").value(),
            (Bytes{0x00, 0x1e, 0xc2, 0x9e, 0x28, 0x6b}));
  EXPECT_EQ(nic::ParseHardwareAddr("0102.0304.0506").value(), (Bytes{1, 2, 3, 4, 5, 6}));
}

TEST(ParseShortMacTest, PadsSingleDigitGroupsOnly) {
  struct Case {
    std::string Text;
    std::optional<Bytes> Want;
  };
  const std::vector<Case> cases = {
      {"0:1e:c2:9e:8:6b", Bytes{0x00, 0x1e, 0xc2, 0x9e, 0x08, 0x6b}},
      {"0:0:0:0:0:0", Bytes(6, 0)},
      {"00:1e:c2:9e:28:6b", Bytes{0x00, 0x1e, 0xc2, 0x9e, 0x28, 0x6b}},
      {"0::c2:9e:8:6b", std::nullopt},
      {"0:1e:c2:9e:8:6b:1", std::nullopt},
      {"0:1e:c2:9e:8", std::nullopt},
      {"0:1ee:c2:9e:8:6b", std::nullopt},
      {"0-1e-c2-9e-8-6b", std::nullopt},
      {"g:1e:c2:9e:8:6b", std::nullopt},
      {":::::001e.c29e.286b.0001", std::nullopt},
      {":::::001e.c29e.286b", std::nullopt},
      // Empty parts stay empty: leading ones must not vanish and leave the dotted form.
      {":::::0000.0000.0000", std::nullopt},
      {":0:1e:c2:9e:8", std::nullopt},
      {"0:1e:c2:9e:8:", std::nullopt},
  };
  for (const Case& c : cases) {
    auto mac = ParseShortMac(c.Text);
    if (!c.Want) {
      ASSERT_FALSE(mac.has_value()) << c.Text;
      EXPECT_EQ(mac.error().Message(), "address " + c.Text + ": invalid MAC");
    } else {
      ASSERT_TRUE(mac.has_value()) << c.Text;
      EXPECT_EQ(*mac, *c.Want) << c.Text;
    }
  }
}

}  // namespace
}  // namespace scanner
