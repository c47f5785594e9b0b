#include "resolver/vendor.h"

#include <gtest/gtest.h>

#include <vector>

namespace resolver {
namespace {

using Bytes = std::vector<std::uint8_t>;

TEST(MacPrefix, FirstThreeBytesUpperCase) {
  EXPECT_EQ(MacPrefix(Bytes{0x00, 0x03, 0x93}), "00:03:93");
  EXPECT_EQ(MacPrefix(Bytes{0xb8, 0x27, 0xeb, 0x01, 0x02, 0x03}), "B8:27:EB");
  EXPECT_EQ(MacPrefix(Bytes{0xab, 0xcd}), "");
  EXPECT_EQ(MacPrefix(Bytes{}), "");
}

TEST(LookupVendor, Cases) {
  struct Case {
    Bytes Mac;
    const char* Vendor;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{0x00, 0x03, 0x93, 0x12, 0x34, 0x56}, "Apple, Inc."},
           {{0x00, 0x03, 0x93, 0xff, 0xff, 0xff}, "Apple, Inc."},
           {{0xB8, 0x27, 0xEB, 0, 0, 1}, "Raspberry Pi Foundation"},
           {{0x00, 0x00, 0x0C, 0, 0, 1}, "Cisco Systems, Inc"},
           {{0x00, 0x50, 0x56, 0, 0, 1}, "VMware, Inc."},
           {{0x00, 0x50, 0x56}, "VMware, Inc."},
           {{0x00, 0x50, 0x56, 1, 2, 3, 4, 5}, "VMware, Inc."},
           // Inside blocks of the registration authority: the small block's owner.
           {{0x70, 0xB3, 0xD5, 0xF2, 0xF0, 0x01}, "TELEPLATFORMS"},
           {{0x20, 0x85, 0x93, 0xB1, 0x23, 0x45}, "IOG Products LLC"},
           {{0x00, 0x50, 0xC2, 0x7D, 0x5A, 0xBC}, "DEUTA-WERKE GmbH"},
           {{0x02, 0x42, 0xAC, 0x11, 0, 2}, ""},  // locally administered, unregistered
           {{0x00, 0x50}, ""},
           {{0x00}, ""},
           {{}, ""}}) {
    EXPECT_EQ(LookupVendor(c.Mac), c.Vendor) << MacPrefix(c.Mac);
  }
}

// A locally administered address names no maker, even where an early MA-L block had the
// bit set (02:60:8C was 3Com's).
TEST(LookupVendor, RandomizedAddressesHaveNoVendor) {
  for (const Bytes& mac :
       {Bytes{0x02, 0x60, 0x8C, 0x12, 0x34, 0x56}, Bytes{0x02, 0x07, 0x01, 0, 0, 1},
        Bytes{0xDA, 0xA1, 0x19, 0x00, 0x00, 0x01}, Bytes{0x7A, 0xB3, 0xD5, 0xF2, 0xF0, 0x01},
        Bytes{0xAA, 0x00, 0x00}, Bytes{0xFE, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}}) {
    EXPECT_TRUE(IsLocallyAdministered(mac)) << MacPrefix(mac);
    EXPECT_EQ(LookupVendor(mac), "") << MacPrefix(mac);
  }
}

TEST(IsLocallyAdministered, SecondHexDigit) {
  for (std::uint8_t digit = 0; digit < 16; ++digit) {
    const bool local = digit == 0x2 || digit == 0x3 || digit == 0x6 || digit == 0x7 ||
                       digit == 0xA || digit == 0xB || digit == 0xE || digit == 0xF;
    for (std::uint8_t high : {0x00, 0x70, 0xF0}) {
      const Bytes mac = {static_cast<std::uint8_t>(high | digit), 0x11, 0x22, 0x33, 0x44, 0x55};
      EXPECT_EQ(IsLocallyAdministered(mac), local) << MacPrefix(mac);
    }
  }
  EXPECT_FALSE(IsLocallyAdministered(Bytes{}));
  EXPECT_TRUE(IsLocallyAdministered(Bytes{0x02}));
}

}  // namespace
}  // namespace resolver
