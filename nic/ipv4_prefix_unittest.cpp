#include "nic/ipv4_prefix.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace nic {
namespace {

static_assert(
    IPv4Prefix::FromMask(IPv4Address(10, 0, 0, 7), IPv4Address(255, 255, 255, 0))->Length() == 24);
static_assert(!IPv4Prefix::Make(IPv4Address(), 33));

TEST(IPv4Prefix, ParseIsStrictAndRoundTrips) {
  struct Case {
    std::string_view Text;
    bool Valid;
  };
  for (const Case& c :
       {Case{"192.168.1.23/24", true}, Case{"0.0.0.0/0", true}, Case{"10.0.0.1/32", true},
        Case{"10.0.0.0/8", true}, Case{"10.0.0.0/33", false}, Case{"10.0.0.0/08", false},
        Case{"10.0.0.0/-1", false}, Case{"10.0.0.0/+8", false}, Case{"10.0.0.0/", false},
        Case{"10.0.0.0", false}, Case{"/24", false}, Case{"10.0.0/24", false},
        Case{"10.0.0.0/24 ", false}, Case{"10.0.0.0/2a", false}, Case{"10.0.0.0/244", false}}) {
    const auto parsed = IPv4Prefix::Parse(c.Text);
    ASSERT_EQ(parsed.has_value(), c.Valid) << c.Text;
    if (parsed) {
      EXPECT_EQ(parsed->String(), c.Text);
    }
  }
}

TEST(IPv4Prefix, NetworkMaskAndMembership) {
  const auto prefix = IPv4Prefix::Parse("192.168.1.23/22");
  ASSERT_TRUE(prefix);
  EXPECT_EQ(prefix->Address(), IPv4Address(192, 168, 1, 23));
  EXPECT_EQ(prefix->Network(), IPv4Address(192, 168, 0, 0));
  EXPECT_EQ(prefix->Mask(), IPv4Address(255, 255, 252, 0));
  EXPECT_EQ(prefix->Masked().String(), "192.168.0.0/22");
  EXPECT_EQ(prefix->AddressCount(), 1024u);
  EXPECT_TRUE(prefix->Contains(IPv4Address(192, 168, 0, 0)));
  EXPECT_TRUE(prefix->Contains(IPv4Address(192, 168, 3, 255)));
  EXPECT_FALSE(prefix->Contains(IPv4Address(192, 168, 4, 0)));
  EXPECT_FALSE(prefix->Contains(IPv4Address(192, 167, 255, 255)));

  // The ends: /0 holds everything, /32 one address.
  const auto all = IPv4Prefix::Make(IPv4Address(10, 1, 2, 3), 0);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->Mask(), IPv4Address());
  EXPECT_TRUE(all->Contains(IPv4Address(255, 255, 255, 255)));
  EXPECT_EQ(all->AddressCount(), std::uint64_t{1} << 32);
  const auto one = IPv4Prefix::Make(IPv4Address(10, 1, 2, 3), 32);
  ASSERT_TRUE(one);
  EXPECT_TRUE(one->Contains(IPv4Address(10, 1, 2, 3)));
  EXPECT_FALSE(one->Contains(IPv4Address(10, 1, 2, 4)));
  EXPECT_EQ(one->AddressCount(), 1u);
}

TEST(IPv4Prefix, FromMaskTakesContiguousMasksOnly) {
  const IPv4Address ip(10, 0, 0, 7);
  struct Case {
    IPv4Address Mask;
    std::optional<int> Length;
  };
  for (const Case& c :
       {Case{IPv4Address(255, 255, 255, 255), 32}, Case{IPv4Address(255, 255, 255, 254), 31},
        Case{IPv4Address(255, 255, 128, 0), 17}, Case{IPv4Address(0, 0, 0, 0), 0},
        Case{IPv4Address(255, 0, 255, 0), std::nullopt},
        Case{IPv4Address(0, 0, 0, 255), std::nullopt},
        Case{IPv4Address(255, 255, 255, 253), std::nullopt}}) {
    const auto prefix = IPv4Prefix::FromMask(ip, c.Mask);
    ASSERT_EQ(prefix.has_value(), c.Length.has_value()) << c.Mask.String();
    if (prefix) {
      EXPECT_EQ(prefix->Length(), *c.Length) << c.Mask.String();
      EXPECT_EQ(prefix->Mask(), c.Mask);
    }
  }
}

}  // namespace
}  // namespace nic
