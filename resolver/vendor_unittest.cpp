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
    Bytes mac;
    const char* vendor;
  };
  for (const Case& c : std::initializer_list<Case>{
           {{0x00, 0x03, 0x93, 0x12, 0x34, 0x56}, "Apple, Inc."},
           {{0x00, 0x03, 0x93, 0xff, 0xff, 0xff}, "Apple, Inc."},
           {{0xB8, 0x27, 0xEB, 0, 0, 1}, "Raspberry Pi Foundation"},
           {{0x00, 0x00, 0x0C, 0, 0, 1}, "Cisco Systems, Inc"},
           {{0x00, 0x50, 0x56, 0, 0, 1}, "VMware, Inc."},
           {{0x00, 0x50, 0x56}, "VMware, Inc."},
           {{0x00, 0x50, 0x56, 1, 2, 3, 4, 5}, "VMware, Inc."},
           {{0x02, 0x42, 0xAC, 0x11, 0, 2}, ""},  // locally administered, unregistered
           {{0x00, 0x50}, ""},
           {{0x00}, ""},
           {{}, ""}}) {
    EXPECT_EQ(LookupVendor(c.mac), c.vendor) << MacPrefix(c.mac);
  }
}

}  // namespace
}  // namespace resolver
