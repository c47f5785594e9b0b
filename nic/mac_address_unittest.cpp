#include "nic/mac_address.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace nic {
namespace {

using Bytes = std::vector<std::uint8_t>;

static_assert(MacAddress() < MacAddress({0, 0, 0, 0, 0, 1}));
static_assert(MacAddress({0xb8, 0x27, 0xeb, 0, 0, 0}).Bytes()[0] == 0xb8);

// Both syntaxes on one table: the separated forms are accepted by both, the bare
// digits only when asked for; every form has one separator throughout.
TEST(ParseHardwareAddr, Forms) {
  const Bytes six = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  const Bytes eight = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70};
  struct Case {
    std::string Text;
    std::optional<Bytes> Separated;  // nullopt: rejected
    std::optional<Bytes> OrBare;
  };
  const std::vector<Case> cases = {
      {"00:1a:2b:3c:4d:5e", six, six},
      {"00:1A:2B:3C:4D:5E", six, six},
      {"00-1a-2b-3c-4d-5e", six, six},
      {"001a.2b3c.4d5e", six, six},
      {"001a2b3c4d5e", std::nullopt, six},
      {"001a2b3c4d5e6f70", std::nullopt, eight},
      {"00:1a:2b:3c:4d:5e:6f:70", eight, eight},
      {"001a.2b3c.4d5e.6f70", eight, eight},
      {"00:00:00:00:fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:01",
       Bytes{0, 0, 0, 0, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x5e, 0x10, 0, 0, 0, 1},
       Bytes{0, 0, 0, 0, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x5e, 0x10, 0, 0, 0, 1}},
      {"", std::nullopt, std::nullopt},
      {"-", std::nullopt, std::nullopt},
      {"00:1a:2b:3c:4d", std::nullopt, std::nullopt},
      {"00:1a:2b:3c:4d:5e:6f", std::nullopt, std::nullopt},
      {"00:1a:2b:3c:4d:5g", std::nullopt, std::nullopt},
      {"00:1a-2b:3c:4d:5e", std::nullopt, std::nullopt},
      {"0:1a:2b:3c:4d:5e:", std::nullopt, std::nullopt},
      {"00:1a:2b:3c:4d:5e:", std::nullopt, std::nullopt},
      {"001a.2b3c", std::nullopt, std::nullopt},
      {"001a.2b3c.4d5", std::nullopt, std::nullopt},
      {"001a2b3c4d5", std::nullopt, std::nullopt},
      {"001a2b3c4d", std::nullopt, std::nullopt},
      {"00 1a 2b 3c 4d 5e", std::nullopt, std::nullopt},
      {"00::1a:2b:3c:4d:5e", std::nullopt, std::nullopt},
      {"001a:2b3c:4d5e", std::nullopt, std::nullopt},
      {"00.1a.2b.3c.4d.5e", std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    for (auto [syntax, want] : {std::pair{MacSyntax::kSeparated, c.Separated},
                                std::pair{MacSyntax::kSeparatedOrBare, c.OrBare}}) {
      auto got = ParseHardwareAddr(c.Text, syntax);
      if (!want) {
        ASSERT_FALSE(got.has_value()) << c.Text;
        EXPECT_EQ(got.error().Message(), "address " + c.Text + ": invalid MAC");
      } else {
        ASSERT_TRUE(got.has_value()) << c.Text;
        EXPECT_EQ(*got, *want) << c.Text;
      }
    }
  }
}

TEST(HardwareAddrString, LowerCasePairs) {
  EXPECT_EQ(HardwareAddrString(Bytes{0x00, 0x1A, 0x2b, 0xC3, 0x4d, 0xfe}), "00:1a:2b:c3:4d:fe");
  EXPECT_EQ(HardwareAddrString(Bytes{0xAB, 0x01}), "ab:01");
  EXPECT_EQ(HardwareAddrString(Bytes{}), "");
}

TEST(MacAddress, ParseIsSixBytesOnly) {
  auto mac = MacAddress::Parse("B8-27-EB-0A-0b-0C");
  ASSERT_TRUE(mac.has_value());
  EXPECT_EQ(mac->String(), "b8:27:eb:0a:0b:0c");
  EXPECT_EQ(MacAddress::Parse(mac->String()), mac);
  EXPECT_EQ(MacAddress::Parse("b827.eb0a.0b0c"), mac);
  EXPECT_FALSE(MacAddress::Parse("b827eb0a0b0c"));
  EXPECT_EQ(MacAddress::Parse("b827eb0a0b0c", MacSyntax::kSeparatedOrBare), mac);
  EXPECT_FALSE(MacAddress::Parse("00:1a:2b:3c:4d:5e:6f:70"));  // valid hardware text, 8 bytes
  EXPECT_FALSE(MacAddress::Parse("0:1a:2b:3c:4d:5e"));
  EXPECT_EQ(MacAddress::FromBytes(Bytes{0xb8, 0x27, 0xeb, 0x0a, 0x0b, 0x0c}), mac);
  EXPECT_FALSE(MacAddress::FromBytes(Bytes{1, 2, 3, 4, 5}));
  EXPECT_FALSE(MacAddress::FromBytes(Bytes(8, 1)));
}

TEST(MacAddress, OrderAndHash) {
  std::vector<MacAddress> macs = {*MacAddress::Parse("ff:00:00:00:00:00"),
                                  *MacAddress::Parse("00:00:00:00:01:00"),
                                  *MacAddress::Parse("00:00:00:00:00:ff")};
  std::sort(macs.begin(), macs.end());
  EXPECT_EQ(macs.front().String(), "00:00:00:00:00:ff");
  EXPECT_EQ(macs.back().String(), "ff:00:00:00:00:00");

  std::unordered_map<MacAddress, std::string> names;
  names[*MacAddress::Parse("00:03:93:AA:BB:CC")] = "a";
  names[*MacAddress::Parse("0003.93aa.bbcc")] = "b";  // same address, other text
  names[*MacAddress::Parse("00:03:93:aa:bb:cd")] = "c";
  EXPECT_EQ(names.size(), 2u);
  EXPECT_EQ(names[MacAddress({0x00, 0x03, 0x93, 0xaa, 0xbb, 0xcc})], "b");
}

}  // namespace
}  // namespace nic
