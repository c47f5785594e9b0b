#include "nic/ipv6_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace nic {
namespace {

TEST(IPv6AddressText, ParsesAndWritesTheRfc5952Form) {
  struct Case {
    std::string Text;
    std::optional<std::string> Canonical;  // nullopt: rejected
  };
  const std::vector<Case> cases = {
      // Lower case, no leading zeros.
      {"2001:0DB8:0000:0000:0000:ff00:0042:8329", "2001:db8::ff00:42:8329"},
      {"2001:db8:0:0:1:0:0:1", "2001:db8::1:0:0:1"},     // the first of equal runs
      {"2001:db8:0:1:0:0:0:1", "2001:db8:0:1::1"},       // the longest run
      {"2001:db8:0:1:1:1:1:1", "2001:db8:0:1:1:1:1:1"},  // one zero group stays "0"
      {"2001:db8::", "2001:db8::"},
      {"::", "::"},
      {"::1", "::1"},
      {"1::", "1::"},
      {"fe80::0210:5aff:fe11:2233", "fe80::210:5aff:fe11:2233"},
      {"FE80:0:0:0:0:0:0:1", "fe80::1"},
      {"0:0:0:0:0:0:0:0", "::"},
      {"1:0:0:2:0:0:0:3", "1:0:0:2::3"},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.1"},
      {"::FFFF:c000:0201", "::ffff:192.0.2.1"},
      {"64:ff9b::192.0.2.33", "64:ff9b::c000:221"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"1:2:3:4:5:6:1.2.3.4", "1:2:3:4:5:6:102:304"},
      {"", std::nullopt},
      {":", std::nullopt},
      {":::", std::nullopt},
      {"1:::2", std::nullopt},
      {"1::2::3", std::nullopt},
      {":1::2", std::nullopt},
      {"1::2:", std::nullopt},
      {"1:2:3:4:5:6:7", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"1:2:3:4::5:6:7:8", std::nullopt},  // "::" must stand for a group
      {"12345::", std::nullopt},
      {"g::1", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {"[fe80::1]", std::nullopt},
      {"2001:db8::/64", std::nullopt},
      {" ::1", std::nullopt},
      {"::1.2.3", std::nullopt},
      {"::1.2.3.4:5", std::nullopt},
      {"1.2.3.4::", std::nullopt},
      {"::256.0.0.1", std::nullopt},
      {"10.0.0.1", std::nullopt},
      {std::string("::1\0", 4), std::nullopt},
  };
  for (const Case& c : cases) {
    const auto ip = IPv6Address::Parse(c.Text);
    if (!c.Canonical) {
      EXPECT_FALSE(ip.has_value()) << c.Text;
      continue;
    }
    ASSERT_TRUE(ip.has_value()) << c.Text;
    EXPECT_EQ(ip->String(), *c.Canonical) << c.Text;
    EXPECT_EQ(IPv6Address::Parse(*c.Canonical), ip) << c.Text;  // the text reads back
  }
}

TEST(IPv6AddressText, BytesAreNetworkOrder) {
  const auto ip = IPv6Address::Parse("2001:db8::102");
  ASSERT_TRUE(ip);
  EXPECT_EQ(ip->Bytes()[0], 0x20);
  EXPECT_EQ(ip->Bytes()[1], 0x01);
  EXPECT_EQ(ip->Bytes()[14], 0x01);
  EXPECT_EQ(ip->Bytes()[15], 0x02);
  EXPECT_EQ(IPv6Address::FromBytes(ip->Bytes()), ip);
  const std::vector<std::uint8_t> four = {10, 0, 0, 1};
  EXPECT_FALSE(IPv6Address::FromBytes(four));
}

TEST(IPv6AddressOrder, IsTheOrderOfTheNumber) {
  std::vector<std::string> texts = {"fe80::1",     "2001:db8::10", "::1",
                                    "2001:db8::2", "fd00::1",      "2001:db8::1:0"};
  std::vector<IPv6Address> ips;
  for (const auto& text : texts) ips.push_back(*IPv6Address::Parse(text));
  std::sort(ips.begin(), ips.end());
  std::vector<std::string> sorted;
  for (const auto& ip : ips) sorted.push_back(ip.String());
  EXPECT_EQ(sorted, (std::vector<std::string>{"::1", "2001:db8::2", "2001:db8::10", "2001:db8::1:0",
                                              "fd00::1", "fe80::1"}));
  EXPECT_EQ(std::hash<IPv6Address>{}(*IPv6Address::Parse("fe80::1")),
            std::hash<IPv6Address>{}(*IPv6Address::Parse("fe80:0::1")));
}

TEST(IPv6AddressKind, FromTheAddressAndTheKernelsFlag) {
  struct Case {
    std::string Text;
    bool Temporary;
    IPv6Kind Kind;
  };
  const std::vector<Case> cases = {
      {"fe80::1", false, IPv6Kind::kLinkLocal},
      {"febf:ffff::1", false, IPv6Kind::kLinkLocal},
      {"fe80::1", true, IPv6Kind::kLinkLocal},  // the flag never makes a link-local temporary
      {"fd12:3456::1", false, IPv6Kind::kUniqueLocal},
      {"fc00::1", false, IPv6Kind::kUniqueLocal},
      {"2001:db8::1", false, IPv6Kind::kGlobal},
      {"fec0::1", false, IPv6Kind::kGlobal},  // the retired site-local range is not fe80::/10
      {"2001:db8::1", true, IPv6Kind::kTemporary},
      {"fd00::1", true, IPv6Kind::kTemporary},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(KindOf(*IPv6Address::Parse(c.Text), c.Temporary), c.Kind) << c.Text;
  }
  EXPECT_TRUE(IPv6Address::Parse("ff02::1")->IsMulticast());
  EXPECT_FALSE(IPv6Address::Parse("ff02::1")->IsRoutableUnicast());
  EXPECT_FALSE(IPv6Address::Parse("::1")->IsRoutableUnicast());
  EXPECT_FALSE(IPv6Address().IsRoutableUnicast());
  EXPECT_FALSE(IPv6Address::Parse("fe80::1")->IsRoutableUnicast());
  EXPECT_TRUE(IPv6Address::Parse("2001:db8::1")->IsRoutableUnicast());
}

TEST(IPv6InterfaceAddress, NetworkKeepsThePrefix) {
  const IPv6InterfaceAddress addr{.IP = *IPv6Address::Parse("2001:db8:1:2:a:b:c:d"),
                                  .PrefixLength = 64};
  EXPECT_EQ(addr.Network().String(), "2001:db8:1:2::");
  EXPECT_EQ(IPv6Address::Parse("2001:db8:ffff::")->Masked(36).String(), "2001:db8:f000::");
  EXPECT_EQ(IPv6Address::Parse("2001:db8::1")->Masked(0).String(), "::");
  EXPECT_EQ(IPv6Address::Parse("2001:db8::1")->Masked(128).String(), "2001:db8::1");
}

}  // namespace
}  // namespace nic
