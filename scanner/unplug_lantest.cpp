// Hosts unplugged from the switch between two scans: their entries in the kernel's table
// are still REACHABLE when the second scan begins, and the scan's own check at the link
// shows them gone at once. Hosts in CMakeLists.txt: 2 and 4 answer, 3 drops echo.
#include <gtest/gtest.h>

#include <cstdlib>
#include <set>
#include <string>

#include "nic/nic.h"
#include "scanner/discovery.h"
#include "testlan/testlan.h"

namespace scanner {
namespace {

std::string SwitchPort(int n, const std::string& state) {
  const char* id = std::getenv("BVX_LAN_ID");
  return "ip -n bvx" + std::string(id ? id : "0") + "-sw link set h" + std::to_string(n) + " " +
         state;
}

std::set<std::string> ScanOnce(const nic::Interface& iface) {
  auto devices = Scan(DefaultConfig(iface));
  EXPECT_TRUE(devices.has_value()) << devices.error().Message();
  std::set<std::string> found;
  if (devices) {
    for (const Device& d : *devices) found.insert(d.IP.String());
  }
  return found;
}

class UnplugLanTest : public testing::Test {
 protected:
  void SetUp() override {
    BVX_REQUIRE_TEST_LAN();
    auto list = nic::List();
    ASSERT_TRUE(list.has_value()) << list.error().Message();
    for (const nic::Interface& i : *list) {
      if (i.Name == testlan::Iface()) iface_ = i;
    }
    ASSERT_EQ(iface_.Name, testlan::Iface());
  }
  void TearDown() override {
    for (int n : {2, 3}) (void)!std::system((SwitchPort(n, "up") + " 2>/dev/null").c_str());
  }
  nic::Interface iface_;
};

TEST_F(UnplugLanTest, AnUnpluggedHostIsGoneAtTheNextScan) {
  const std::string scanner = testlan::HostAddr(1);
  EXPECT_EQ(ScanOnce(iface_), (std::set<std::string>{scanner, testlan::HostAddr(2),
                                                     testlan::HostAddr(3), testlan::HostAddr(4)}));
  for (int n : {2, 3}) ASSERT_EQ(std::system(SwitchPort(n, "down").c_str()), 0);
  EXPECT_EQ(ScanOnce(iface_), (std::set<std::string>{scanner, testlan::HostAddr(4)}))
      << "the answering and the silent host are gone, though the table still says REACHABLE";
  for (int n : {2, 3}) ASSERT_EQ(std::system(SwitchPort(n, "up").c_str()), 0);
  EXPECT_EQ(ScanOnce(iface_), (std::set<std::string>{scanner, testlan::HostAddr(2),
                                                     testlan::HostAddr(3), testlan::HostAddr(4)}))
      << "plugged in again, both are back";
}

}  // namespace
}  // namespace scanner
