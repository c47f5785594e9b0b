#include "gui/notify/new_devices.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace notify {
namespace {

using service::DeviceInfo;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

nic::IPv4Address V4(const std::string& ip) { return nic::IPv4Address::Parse(ip).value(); }

DeviceInfo Live(const std::string& ip, std::string hostname = "", bool isNew = false) {
  return DeviceInfo{.IP = V4(ip),
                    .MAC = nic::MacAddress::Parse("02:00:00:00:00:01"),
                    .Hostname = std::move(hostname),
                    .Iface = "lan0",
                    .IsNew = isNew};
}
DeviceInfo Fresh(const std::string& ip, std::string hostname = "") {
  return Live(ip, std::move(hostname), true);
}
DeviceInfo Gone(const std::string& ip) { return DeviceInfo{.IP = V4(ip), .IsGone = true}; }

TEST(DescribeNewDevicesTest, NamesDevicesByHostnameElseAddress) {
  struct Case {
    const char* Label;
    std::vector<DeviceInfo> Fresh;
    Notice Want;
  };
  const std::vector<Case> cases = {
      {"one by address", {Fresh("10.0.0.7")}, {"1 new device on wlan0", "10.0.0.7"}},
      {"hostname when known",
       {Fresh("10.0.0.2", "alpha.lan"), Fresh("10.0.0.3"), Fresh("10.0.0.4", "")},
       {"3 new devices on wlan0", "alpha.lan, 10.0.0.3, 10.0.0.4"}},
      {"five named, the rest counted",
       {Fresh("10.0.0.1"), Fresh("10.0.0.2"), Fresh("10.0.0.3"), Fresh("10.0.0.4"),
        Fresh("10.0.0.5"), Fresh("10.0.0.6"), Fresh("10.0.0.7")},
       {"7 new devices on wlan0", "10.0.0.1, 10.0.0.2, 10.0.0.3, 10.0.0.4, 10.0.0.5 and 2 more"}},
      {"names from the network stay literal",
       {Fresh("10.0.0.9", "<b>X</b>&amp;")},
       {"1 new device on wlan0", "&lt;b&gt;X&lt;/b&gt;&amp;amp;"}},
      // A name that is not UTF-8 must not cost the others their place in the notice.
      {"names are cleaned: bad UTF-8, controls, reordering",
       {Fresh("10.0.0.2", "caf\xe9"), Fresh("10.0.0.3", "x\u009b\x1b[2Jy"),
        Fresh("10.0.0.4", "invoice\u202egpj.exe"), Fresh("10.0.0.5", "alpha.lan")},
       {"4 new devices on wlan0", "caf\ufffd, x[2Jy, invoice\u27e8U+202E\u27e9gpj.exe, alpha.lan"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Label);
    EXPECT_EQ(DescribeNewDevices("wlan0", c.Fresh), c.Want);
  }
  EXPECT_EQ(DescribeNewDevices("", std::vector{Fresh("10.0.0.7")}).Summary, "1 new device");
  EXPECT_EQ(DescribeNewDevices("wl\xff", std::vector{Fresh("10.0.0.7")}).Summary,
            "1 new device on wl\ufffd");
}

class AnnouncerTest : public ::testing::Test {
 protected:
  std::vector<Notice> sent_;
  NewDeviceAnnouncer announcer_{[this](const Notice& notice) { sent_.push_back(notice); }};

  void Tick(std::vector<DeviceInfo> devices) {
    announcer_.OnScanStarted(service::ScanStarted{.Interface = "lan0", .Hosts = 254});
    announcer_.OnScanComplete(service::ScanComplete{});
    announcer_.OnScanResults(service::ScanResults{.Devices = std::move(devices)});
  }
};

TEST_F(AnnouncerTest, LaterTicksAnnounceTheirNewLiveDevicesOnce) {
  // The first tick's marks compare with a scan from before the run: not announced.
  Tick({Live("10.0.0.1"), Fresh("10.0.0.2")});
  EXPECT_THAT(sent_, IsEmpty());
  Tick({Live("10.0.0.1"), Live("10.0.0.2"), Fresh("10.0.0.3", "charlie.lan"), Fresh("10.0.0.4")});
  Tick({Live("10.0.0.1"), Live("10.0.0.2"), Live("10.0.0.3"), Live("10.0.0.4")});
  Tick({Live("10.0.0.1"), Gone("10.0.0.2"), Gone("10.0.0.3")});
  Tick({});  // skipped or empty
  EXPECT_THAT(sent_, ElementsAre(Notice{"2 new devices on lan0", "charlie.lan, 10.0.0.4"}));
}

TEST_F(AnnouncerTest, ANewRunStartsWithASilentTickAgain) {
  Tick({Live("10.0.0.1")});
  announcer_.OnScanStopped(service::ScanStopped{});
  Tick({Fresh("10.0.0.5")});
  EXPECT_THAT(sent_, IsEmpty());
  Tick({Fresh("10.0.0.6")});
  EXPECT_THAT(sent_, ElementsAre(Notice{"1 new device on lan0", "10.0.0.6"}));
}

TEST_F(AnnouncerTest, NothingWhileFocusedOrTurnedOff) {
  Tick({});
  announcer_.SetFocused(true);
  Tick({Fresh("10.0.0.2")});
  announcer_.SetFocused(false);
  announcer_.SetEnabled(false);
  EXPECT_FALSE(announcer_.IsEnabled());
  Tick({Fresh("10.0.0.3")});
  EXPECT_THAT(sent_, IsEmpty());
  announcer_.SetEnabled(true);
  EXPECT_TRUE(announcer_.IsEnabled());
  Tick({Fresh("10.0.0.4")});
  EXPECT_THAT(sent_, ElementsAre(Notice{"1 new device on lan0", "10.0.0.4"}));
}

TEST_F(AnnouncerTest, WatchedDevicesGoingOfflineOrComingBackGetANoticeEachOnAnyTick) {
  const auto mac = *nic::MacAddress::Parse("00:1e:c2:9e:28:6b");
  const service::WatchedChange offline{.MAC = mac,
                                       .Label = "Kitchen <Pi>",
                                       .Hostname = "pi.lan",
                                       .IP = nic::IPv4Address(10, 0, 0, 7),
                                       .Online = false};
  service::WatchedChange back = offline;
  back.Online = true;
  back.Label = "";
  // The first tick of a run too: memory compared it with the interface's previous scan.
  announcer_.OnScanResults(
      service::ScanResults{.Devices = {Fresh("10.0.0.2")}, .Watched = {offline}});
  announcer_.SetFocused(true);
  announcer_.OnScanResults(service::ScanResults{.Devices = {}, .Watched = {back}});
  announcer_.SetFocused(false);
  announcer_.OnScanResults(service::ScanResults{.Devices = {}, .Watched = {back}});
  EXPECT_THAT(
      sent_,
      ElementsAre(Notice{"Kitchen <Pi> is offline", "00:1e:c2:9e:28:6b, last at 10.0.0.7 (pi.lan)"},
                  Notice{"pi.lan is back online", "00:1e:c2:9e:28:6b, at 10.0.0.7"}));
  EXPECT_EQ(DescribeWatched(service::WatchedChange{.MAC = mac, .Online = false}),
            (Notice{"00:1e:c2:9e:28:6b is offline", "00:1e:c2:9e:28:6b"}));
}

// The window flips focus and the toggle on its own thread while the run delivers
// ticks on another (TSan checks the sharing).
TEST(AnnouncerThreadsTest, WindowStateChangesWhileTicksArrive) {
  std::atomic<int> sent = 0;
  NewDeviceAnnouncer announcer([&sent](const Notice&) { ++sent; });
  constexpr int kTicks = 200;
  std::jthread window([&announcer] {
    for (int i = 0; i < kTicks; ++i) {
      announcer.SetFocused(i % 2 == 0);
      announcer.SetEnabled(i % 3 != 0);
      (void)announcer.IsEnabled();
    }
  });
  for (int i = 0; i < kTicks; ++i)
    announcer.OnScanResults(service::ScanResults{.Devices = {Fresh("10.0.0.2")}});
  window.join();
  announcer.SetFocused(false);
  announcer.SetEnabled(true);
  const int before = sent;
  announcer.OnScanResults(service::ScanResults{.Devices = {Fresh("10.0.0.3")}});
  EXPECT_LT(before, kTicks);
  EXPECT_EQ(sent, before + 1);
}

}  // namespace
}  // namespace notify
