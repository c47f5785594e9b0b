#include "service/mac.h"

#include <gtest/gtest.h>

#include "service/app.h"
#include "service/app_deps.h"

namespace service {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(ParseMACTest, AcceptedForms) {
  const Bytes six = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
  struct Case {
    std::string Text;
    Bytes Want;
  };
  const Case cases[] = {
      {"00:1a:2b:3c:4d:5e", six},
      {"00:1A:2B:3C:4D:5E", six},
      {"00-1a-2b-3c-4d-5e", six},
      {"001a.2b3c.4d5e", six},
      {"001a2b3c4d5e", six},
      {"00:1a:2b:3c:4d:5e:6f:70", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}},
      {"001a.2b3c.4d5e.6f70", {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e, 0x6f, 0x70}},
      {"00:00:00:00:fe:80:00:00:00:00:00:00:02:00:5e:10:00:00:00:01",
       {0, 0, 0, 0, 0xfe, 0x80, 0, 0, 0, 0, 0, 0, 0x02, 0x00, 0x5e, 0x10, 0, 0, 0, 1}},
  };
  for (const auto& c : cases) {
    auto got = ParseMAC(c.Text);
    ASSERT_TRUE(got.has_value()) << c.Text;
    EXPECT_EQ(*got, c.Want) << c.Text;
  }
}

TEST(ParseMACTest, RejectedForms) {
  for (std::string text :
       {"", "-", "00:1a:2b:3c:4d", "00:1a:2b:3c:4d:5e:6f", "00:1a:2b:3c:4d:5g", "00:1a-2b:3c:4d:5e",
        "0:1a:2b:3c:4d:5e:", "00:1a:2b:3c:4d:5e:", "001a.2b3c", "001a.2b3c.4d5", "001a2b3c4d5",
        "001a2b3c4d", "00 1a 2b 3c 4d 5e", "00::1a:2b:3c:4d:5e", "001a:2b3c:4d5e"}) {
    EXPECT_FALSE(ParseMAC(text).has_value()) << text;
  }
}

TEST(ResolveVendorTest, ParsesThenLooksUp) {
  auto app = NewApp();
  struct Case {
    std::string Mac;
    std::string Want;
  };
  const Case cases[] = {
      {"", ""},
      {"-", ""},
      {"00:03:93:12:34:56", "Apple, Inc."},
      {"B8:27:EB:AA:BB:CC", "Raspberry Pi Foundation"},
      {"b8:27:eb:aa:bb:cc", "Raspberry Pi Foundation"},
      {"b8-27-eb-aa-bb-cc", "Raspberry Pi Foundation"},
      {"0050.56aa.bbcc", "VMware, Inc."},
      {"00000c123456", "Cisco Systems, Inc"},
      {"00:03:93:12:34", ""},     // five pairs
      {"02:00:00:00:00:01", ""},  // unregistered
      {"not a mac", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(app->ResolveVendor(c.Mac), c.Want) << c.Mac;
}

}  // namespace
}  // namespace service
