// The real service on the test LAN: listing, scans with names and vendors, new and
// gone devices as hosts come and go, and a continuous run.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <map>
#include <optional>
#include <string>

#include "service/app.h"
#include "testlan/testlan.h"
#include "testsupport/recording_observer.h"

namespace service {
namespace {

using ::testing::AnyOf;
using ::testing::Contains;

class AppLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BVX_REQUIRE_TEST_LAN();
    app_->Startup(ctx_);
  }

  std::string Host(int n) { return testlan::HostAddr(n); }
  static std::optional<nic::MacAddress> MAC(const std::string& text) {
    return nic::MacAddress::Parse(text);
  }

  static std::map<std::string, DeviceInfo> ByIP(const std::vector<DeviceInfo>& list) {
    std::map<std::string, DeviceInfo> out;
    for (const auto& d : list) out[d.IP.String()] = d;
    return out;
  }

  std::shared_ptr<testsupport::RecordingObserver> ctx_ =
      std::make_shared<testsupport::RecordingObserver>();
  std::shared_ptr<App> app_ = NewApp();
};

TEST_F(AppLanTest, ListsTheLanInterface) {
  auto infos = app_->GetInterfaces();
  ASSERT_TRUE(infos.has_value()) << infos.error().Message();
  bool found = false;
  for (const auto& i : *infos) {
    if (i.Name != testlan::Iface()) continue;
    found = true;
    EXPECT_EQ(i.IP.String(), testlan::Prefix() + ".1");
    EXPECT_EQ(i.Subnet.String(), testlan::Prefix() + ".0/24");
    EXPECT_EQ(i.HostCount, 254);
    EXPECT_EQ(i.MAC.size(), 6u);
  }
  EXPECT_TRUE(found);
}

TEST_F(AppLanTest, ScansFindNamesVendorsAndChanges) {
  auto first = app_->ScanNetwork(testlan::Iface());
  ASSERT_TRUE(first.has_value()) << first.error().Message();
  auto devices = ByIP(*first);
  ASSERT_TRUE(devices.contains(Host(2)));
  ASSERT_TRUE(devices.contains(Host(3)));
  ASSERT_TRUE(devices.contains(Host(4))) << "a silent host is found through the ARP cache";
  ASSERT_TRUE(devices.contains(Host(5)));

  for (int n : {2, 3, 4}) {
    const auto& d = devices[Host(n)];
    ASSERT_TRUE(d.MAC.has_value());
    EXPECT_EQ(d.MAC, MAC(testlan::DefaultMAC(n)));
    EXPECT_EQ(d.Vendor,
              app_->ResolveVendor(nic::HardwareAddr(d.MAC->Bytes().begin(), d.MAC->Bytes().end())));
    EXPECT_THAT(d.Vendor, AnyOf("Apple, Inc.", "Raspberry Pi Foundation", "VMware, Inc.",
                                "Cisco Systems, Inc"));
    EXPECT_EQ(d.Iface, testlan::Iface());
    EXPECT_FALSE(d.IsNew || d.IsGone);
  }
  EXPECT_EQ(devices[Host(2)].Hostname, "alpha.lan");
  EXPECT_EQ(devices[Host(3)].Hostname, "BRAVO");
  EXPECT_EQ(devices[Host(4)].Hostname, "");
  EXPECT_EQ(devices[Host(5)].MAC, MAC("02:00:00:00:00:05"));
  EXPECT_EQ(devices[Host(5)].Vendor, "");

  const auto events = ctx_->Recorded();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(std::get<ScanStarted>(events[0]),
            (ScanStarted{.Interface = testlan::Iface(), .Hosts = 254}));
  EXPECT_EQ(std::get<ScanComplete>(events[1]),
            (ScanComplete{.Count = static_cast<std::int64_t>(first->size()), .ScanCount = 1}));

  ASSERT_TRUE(testlan::DelHost(4));
  ASSERT_TRUE(testlan::AddHost("6"));
  auto second = app_->ScanNetwork(testlan::Iface());
  ASSERT_TRUE(second.has_value()) << second.error().Message();
  auto now = ByIP(*second);
  ASSERT_TRUE(now.contains(Host(6)));
  EXPECT_TRUE(now[Host(6)].IsNew);
  EXPECT_EQ(now[Host(6)].MAC, MAC(testlan::DefaultMAC(6)));
  ASSERT_TRUE(now.contains(Host(4)));
  EXPECT_EQ(now[Host(4)],
            (DeviceInfo{.IP = nic::IPv4Address::Parse(Host(4)).value(), .IsGone = true}));
  EXPECT_FALSE(now[Host(2)].IsNew);
  EXPECT_TRUE(second->back().IsGone) << "gone records come last";
}

TEST_F(AppLanTest, ContinuousRunScansUntilStopped) {
  ASSERT_TRUE(app_->StartContinuousScan(testlan::Iface(), 3).has_value());
  ASSERT_TRUE(ctx_->WaitFor<ScanResults>(1, std::chrono::seconds(60)));
  app_->StopContinuousScan();
  ASSERT_TRUE(ctx_->WaitFor<ScanStopped>(1, std::chrono::seconds(60)));
  EXPECT_FALSE(app_->IsContinuous());
  auto events = ctx_->Events();
  ASSERT_GE(events.size(), 4u);
  EXPECT_EQ(events[0], "ScanStarted");
  EXPECT_EQ(events[1], "ScanComplete");
  EXPECT_EQ(events[2], "ScanResults");
  EXPECT_EQ(events.back(), "ScanStopped");
  const auto results = std::get<ScanResults>(ctx_->Recorded()[2]).Devices;
  ASSERT_FALSE(results.empty());
  EXPECT_THAT(results, Contains(::testing::Field(&DeviceInfo::IP,
                                                 nic::IPv4Address::Parse(Host(2)).value())));
}

}  // namespace
}  // namespace service
