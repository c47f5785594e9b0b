// The gatherer against hosts of real kinds on a test LAN (see the host list in
// CMakeLists.txt): real daemons' ports, pages, DNS-SD services (Avahi) and UPnP
// descriptions (miniupnpd, minidlna), a host that drops all TCP, and an address where
// nobody is, all gathered at once on one loop as a scan does it, after its one search.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <stop_token>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/epoll_reactor_linux.h"
#include "identity/evidence.h"
#include "identity/gatherer.h"
#include "nic/ipv4_prefix.h"
#include "testlan/testlan.h"

namespace identity {
namespace {

using namespace std::chrono_literals;

}  // namespace

void PrintTo(const HttpPage& page, std::ostream* out) {
  *out << "{port " << page.Port << ", status " << page.Status << ", server \"" << page.Server
       << "\", realm \"" << page.Realm << "\", title \"" << page.Title << "\"}";
}

namespace {

nic::IPv4Address Host(int n) { return *nic::IPv4Address::Parse(testlan::HostAddr(n)); }

struct HostCase {
  const char* Label;
  int Host;
  std::vector<std::uint16_t> OpenPorts;
  std::vector<HttpPage> Pages;
  std::vector<std::string> ServiceTypes;  // of every DNS-SD service, sorted
  std::vector<std::string> Upnp;          // "TYPE FRIENDLYNAME / MODEL" of each device
};

const std::string kUpnpDevice = "urn:schemas-upnp-org:device:";

const std::vector<HostCase>& Hosts() {
  static const std::vector<HostCase> hosts = {
      {"RouterWithMiniupnpd",
       2,
       {53, 80, 49152},
       {{.Port = 80, .Status = 200, .Title = "Router Login"}},
       {},
       {kUpnpDevice + "InternetGatewayDevice:2 Home Router / Example Router HR-1000",
        kUpnpDevice + "WANDevice:2 WANDevice / WAN Device",
        kUpnpDevice + "WANConnectionDevice:2 WANConnectionDevice / MiniUPnPd"}},
      {"NasWithMinidlna",
       3,
       {139, 445, 548, 5000},
       {{.Port = 5000, .Status = 200, .Title = "NAS Manager"}},
       {"_afpovertcp._tcp", "_device-info._tcp", "_http._tcp", "_smb._tcp"},
       {kUpnpDevice + "MediaServer:1 Family NAS / Home Media Server"}},
      {"Printer",
       4,
       {80, 515, 631, 9100},
       {{.Port = 80, .Status = 200, .Title = "Printer Status"}},
       {"_http._tcp", "_ipp._tcp", "_pdl-datastream._tcp", "_printer._tcp"},
       {}},
      {"LaptopWithSsh", 7, {22}, {}, {"_device-info._tcp", "_ssh._tcp", "_workstation._tcp"}, {}},
      {"Camera",
       11,
       {80, 554},
       {{.Port = 80, .Status = 401, .Realm = "IP Camera", .Title = "401 Unauthorized"}},
       {},
       {}},
      {"NoListeners", 13, {}, {}, {}, {}},
      {"DropsAllTcp", 14, {}, {}, {}, {}},
      {"NobodyThere", 99, {}, {}, {}, {}},
  };
  return hosts;
}

// A gatherer on its own loop thread, as the scan's lookups run one.
class GathererLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BVX_REQUIRE_TEST_LAN();
    auto made = base::EpollReactor::Create();
    ASSERT_TRUE(made.has_value());
    loop_ = std::move(*made);
    thread_ = std::jthread([this](std::stop_token stop) { loop_->Run(stop); });
    const auto subnet = *nic::IPv4Prefix::Parse(testlan::Prefix() + ".0/24");
    std::optional<std::string> failed;
    OnLoop([&] {
      auto started = Gatherer::Start(*loop_, Host(1), subnet);
      if (started) {
        gatherer_ = std::move(*started);
      } else {
        failed = started.error().Message();
      }
    });
    ASSERT_FALSE(failed.has_value()) << *failed;
  }
  void TearDown() override {
    if (loop_) OnLoop([&] { gatherer_.reset(); });
    thread_ = std::jthread();
  }
  // Runs `task` on the loop's thread and waits for it.
  void OnLoop(const std::function<void()>& task) {
    std::mutex mu;
    std::condition_variable ran;
    bool done = false;
    loop_->Post([&] {
      task();
      std::lock_guard lock(mu);
      done = true;
      ran.notify_all();
    });
    std::unique_lock lock(mu);
    ran.wait(lock, [&] { return done; });
  }

  std::unique_ptr<base::EpollReactor> loop_;
  std::unique_ptr<Gatherer> gatherer_;  // loop thread only
  std::jthread thread_;                 // last: ends before the loop does
};

TEST_F(GathererLanTest, EveryHostAtOnceWithinItsDeadline) {
  std::mutex mu;
  std::condition_variable_any answered;
  std::map<int, Evidence> got;
  std::map<int, int> calls;
  OnLoop([&] {
    gatherer_->SearchUpnp();
    for (const HostCase& c : Hosts()) {
      const auto deadline = loop_->Now() + 3s;
      gatherer_->Gather(Host(c.Host), deadline, [&, n = c.Host](Evidence evidence) {
        std::lock_guard lock(mu);
        got[n] = std::move(evidence);
        ++calls[n];
        answered.notify_all();
      });
    }
  });
  {
    std::unique_lock lock(mu);
    // Far beyond the deadline: a device whose deadline did not end it is missing.
    answered.wait_for(lock, 15s, [&] { return got.size() == Hosts().size(); });
  }
  OnLoop([] {});  // any late second call has run
  std::lock_guard lock(mu);
  for (const HostCase& c : Hosts()) {
    SCOPED_TRACE(c.Label);
    ASSERT_TRUE(got.contains(c.Host));
    EXPECT_EQ(calls[c.Host], 1);
    EXPECT_EQ(got[c.Host].OpenPorts, c.OpenPorts);
    EXPECT_EQ(got[c.Host].Pages, c.Pages);
    std::vector<std::string> types;
    for (const DnsSdService& service : got[c.Host].Services) types.push_back(service.Type);
    EXPECT_EQ(types, c.ServiceTypes);
    std::vector<std::string> upnp;
    for (const UpnpDevice& device : got[c.Host].Upnp) {
      upnp.push_back(device.DeviceType + " " + device.FriendlyName + " / " + device.ModelName);
    }
    EXPECT_EQ(upnp, c.Upnp);
  }
}

}  // namespace
}  // namespace identity
