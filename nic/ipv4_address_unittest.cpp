#include "nic/ipv4_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace nic {
namespace {

// The value is usable at compile time: parsing, arithmetic and ordering.
static_assert(IPv4Address::Parse("192.168.1.7") == IPv4Address(192, 168, 1, 7));
static_assert(IPv4Address::Parse("192.168.1.7")->ToUint32() == 0xC0A80107u);
static_assert(IPv4Address::FromUint32(0x0A000001) == IPv4Address(10, 0, 0, 1));
static_assert(IPv4Address(10, 0, 0, 2) < IPv4Address(10, 0, 0, 10));
static_assert(!IPv4Address::Parse("10.0.0.256"));
static_assert(IPv4Address() == IPv4Address(0, 0, 0, 0));

TEST(IPv4AddressParse, StrictDottedDecimal) {
  struct Case {
    std::string Text;
    std::optional<std::uint32_t> Value;  // nullopt: rejected
  };
  const std::vector<Case> cases = {
      {"0.0.0.0", 0},
      {"10.0.0.1", 0x0A000001},
      {"192.168.1.7", 0xC0A80107},
      {"255.255.255.255", 0xFFFFFFFF},
      {"1.22.133.4", 0x01168504},
      {"", std::nullopt},
      {"10.0.0", std::nullopt},
      {"10.0.0.1.2", std::nullopt},
      {"10.0.0.256", std::nullopt},
      {"10.0.0.1000", std::nullopt},
      {"10.0.0.01", std::nullopt},  // leading zero (octal in some parsers)
      {"010.0.0.1", std::nullopt},
      {"10.0.0.00", std::nullopt},
      {"10..0.1", std::nullopt},
      {".10.0.0.1", std::nullopt},
      {"10.0.0.1.", std::nullopt},
      {"10.0.0.", std::nullopt},
      {" 10.0.0.1", std::nullopt},
      {"10.0.0.1 ", std::nullopt},
      {"+10.0.0.1", std::nullopt},
      {"10.0.0.-1", std::nullopt},
      {"0x0a.0.0.1", std::nullopt},
      {"167772161", std::nullopt},  // a bare number
      {"fe80::1", std::nullopt},
      {"::ffff:10.0.0.1", std::nullopt},
      {std::string("10.0.0.1\0junk", 13), std::nullopt},
  };
  for (const Case& c : cases) {
    auto ip = IPv4Address::Parse(c.Text);
    if (!c.Value) {
      EXPECT_FALSE(ip.has_value()) << c.Text;
      continue;
    }
    ASSERT_TRUE(ip.has_value()) << c.Text;
    EXPECT_EQ(ip->ToUint32(), *c.Value) << c.Text;
    EXPECT_EQ(ip->String(), c.Text);  // round trip
  }
}

TEST(IPv4Address, FromBytesTakesFourBytesOrTheMappedForm) {
  using Bytes = std::vector<std::uint8_t>;
  struct Case {
    Bytes In;
    std::optional<IPv4Address> Want;
  };
  const std::vector<Case> cases = {
      {{10, 0, 0, 7}, IPv4Address(10, 0, 0, 7)},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 7}, IPv4Address(10, 0, 0, 7)},
      // Other IPv6 addresses carry no IPv4 address: documentation, compatible, NAT64.
      {{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0xff, 0xff, 10, 0, 0, 7}, std::nullopt},
      {{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 7}, std::nullopt},
      {{0, 0x64, 0xff, 0x9b, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 7}, std::nullopt},
      {{}, std::nullopt},
      {{10, 0, 0}, std::nullopt},
      {{10, 0, 0, 7, 0}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(IPv4Address::FromBytes(c.In), c.Want) << c.In.size();
}

TEST(IPv4Address, OrderIsNumericAndHashKeysByValue) {
  std::vector<IPv4Address> ips = {IPv4Address(200, 0, 0, 1), IPv4Address(10, 0, 0, 100),
                                  IPv4Address(10, 0, 0, 9), IPv4Address(10, 0, 0, 10),
                                  IPv4Address(9, 255, 255, 255)};
  std::sort(ips.begin(), ips.end());
  std::vector<std::string> text;
  for (const auto& ip : ips) text.push_back(ip.String());
  EXPECT_EQ(text, (std::vector<std::string>{"9.255.255.255", "10.0.0.9", "10.0.0.10", "10.0.0.100",
                                            "200.0.0.1"}));
  EXPECT_TRUE(std::is_sorted(ips.begin(), ips.end(), [](IPv4Address a, IPv4Address b) {
    return a.ToUint32() < b.ToUint32();
  }));

  // Equal values meet under one key, whichever way they were made.
  std::unordered_map<IPv4Address, int> counts;
  ++counts[*IPv4Address::Parse("10.0.0.7")];
  ++counts[IPv4Address::FromUint32(0x0A000007)];
  ++counts[IPv4Address(10, 0, 0, 7)];
  ++counts[IPv4Address(10, 0, 0, 8)];
  EXPECT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[IPv4Address(10, 0, 0, 7)], 3);

  std::map<IPv4Address, int> ordered = {{IPv4Address(10, 0, 1, 0), 1},
                                        {IPv4Address(10, 0, 0, 255), 2}};
  EXPECT_EQ(ordered.begin()->second, 2);
}

}  // namespace
}  // namespace nic
