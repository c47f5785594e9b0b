// A /22 holding 200 hosts that answer no name query (hosts 2..201 of the test LAN, whose
// scanner address is widened to a /22 for the test): every host is listed once with its
// MAC and without a name, and the scan starts no process.
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <string>

#include "nic/nic.h"
#include "scanner/discovery.h"
#include "scanner/lan_test_support.h"
#include "testlan/testlan.h"
#include "testsupport/process_counters.h"

namespace scanner {
namespace {

class WideLanTest : public testing::Test {
 protected:
  void SetUp() override {
    BVX_REQUIRE_TEST_LAN();
    const std::string own = testlan::HostAddr(1);
    ASSERT_EQ(Run("ip addr del " + own + "/24 dev lan0"), 0);
    widened_ = Run("ip addr add " + own + "/22 dev lan0") == 0;
    ASSERT_TRUE(widened_);
    iface_ = lan_testing::TestLanInterface();
    ASSERT_EQ(iface_.HostCount(), 1022);
  }
  void TearDown() override {
    const std::string own = testlan::HostAddr(1);
    if (widened_) (void)Run("ip addr del " + own + "/22 dev lan0");
    (void)Run("ip addr add " + own + "/24 dev lan0");
  }
  static int Run(const std::string& command) {
    return std::system((command + " 2>/dev/null").c_str());
  }

  nic::Interface iface_;
  bool widened_ = false;
};

TEST_F(WideLanTest, TwoHundredNamelessHostsAreListedWithTheirMACs) {
  ASSERT_EQ(Run("ip neigh flush dev lan0"), 0);
  auto devices = Scan(DefaultConfig(iface_));
  ASSERT_TRUE(devices.has_value()) << devices.error().Message();
  std::map<std::string, Device> found;
  for (const Device& d : *devices) {
    EXPECT_TRUE(found.emplace(d.IP.String(), d).second) << d.IP.String() << " twice";
  }
  EXPECT_EQ(found.size(), 201u) << "200 hosts and the scanner itself";
  for (int n = 2; n <= 201; ++n) {
    const auto it = found.find(testlan::HostAddr(n));
    ASSERT_NE(it, found.end()) << n;
    ASSERT_TRUE(it->second.MAC.has_value()) << n;
    EXPECT_EQ(it->second.MAC->String(), testlan::DefaultMAC(n)) << n;
    EXPECT_EQ(it->second.Hostname, "") << n;
  }
  EXPECT_EQ(testsupport::ZombieChildCount(), 0);
}

}  // namespace
}  // namespace scanner
