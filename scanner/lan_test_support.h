// Test helpers for the scanner's LAN tests: the test LAN's interface as the scan sees it.
//
//   iface_ = scanner::lan_testing::TestLanInterface();
//   ASSERT_EQ(iface_.Name, testlan::Iface());  // empty when it is not listed
#pragma once

#include <gtest/gtest.h>

#include "nic/nic.h"
#include "testlan/testlan.h"

namespace scanner::lan_testing {

// The interface testlan::Iface() (lan0) as nic::List gives it; an empty one when it is
// not listed, or when the listing fails, which then fails the test.
inline nic::Interface TestLanInterface() {
  auto list = nic::List();
  EXPECT_TRUE(list.has_value()) << list.error().Message();
  if (!list) return {};
  for (const nic::Interface& i : *list) {
    if (i.Name == testlan::Iface()) return i;
  }
  return {};
}

}  // namespace scanner::lan_testing
