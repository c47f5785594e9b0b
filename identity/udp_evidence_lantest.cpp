// The DNS-SD probe and the SSDP search against the test LAN's real daemons (see the host
// list in CMakeLists.txt): avahi-daemon publishing a printer's, a TV stick's, an AirPlay
// TV's, a NAS's, a laptop's, a phone's and a speaker's services, minidlna and miniupnpd
// answering the search, hosts with no responder (their port 5353 refuses), one that
// drops what comes to that port and an address with no host.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "base/epoll_reactor_linux.h"
#include "identity/dns_sd_probe.h"
#include "identity/evidence.h"
#include "identity/probe_test_support.h"
#include "identity/ssdp_search.h"
#include "nic/ipv4_address.h"
#include "nic/ipv4_prefix.h"
#include "testlan/testlan.h"

namespace identity {
namespace {

using namespace std::chrono_literals;
using ::testing::AllOf;
using ::testing::Contains;
using ::testing::Field;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::Pair;

nic::IPv4Address LanHost(int n) { return *nic::IPv4Address::Parse(testlan::HostAddr(n)); }

using Services = std::vector<DnsSdService>;

auto Service(const std::string& type, std::uint16_t port) {
  return AllOf(Field(&DnsSdService::Type, type), Field(&DnsSdService::Port, port));
}

auto ServiceWithTxt(const std::string& type, std::uint16_t port, const std::string& key,
                    const std::string& value) {
  return AllOf(Field(&DnsSdService::Type, type), Field(&DnsSdService::Port, port),
               Field(&DnsSdService::Txt, Contains(Pair(key, value))));
}

TEST(DnsSdProbeLanTest, EveryDeviceAskedAtOnceTellsItsOwnServices) {
  BVX_REQUIRE_TEST_LAN();
  probe_testing::LoopThread loop;
  ASSERT_TRUE(loop.Made());
  loop.Start();
  const std::vector<int> hosts = {2, 3, 4, 5, 6, 7, 8, 10, 11, 13, 250};
  std::unique_ptr<DnsSdProbe> probe;
  std::mutex mu;
  std::condition_variable changed;
  std::map<int, Services> told;
  std::map<int, std::chrono::milliseconds> took;
  loop.Run([&] {
    auto opened = DnsSdProbe::Open(loop.Reactor());
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    probe = std::move(*opened);
    const auto start = loop.Reactor().Now();
    for (const int n : hosts) {
      // The deadline a scan gives a device, less what its name race took.
      probe->Ask(LanHost(n), start + 3s, [&, n, start](Services services) {
        std::lock_guard lock(mu);
        told[n] = std::move(services);
        took[n] = std::chrono::duration_cast<std::chrono::milliseconds>(
            std::chrono::steady_clock::now() - start);
        changed.notify_all();
      });
    }
  });
  {
    std::unique_lock lock(mu);
    ASSERT_TRUE(changed.wait_for(lock, 30s, [&] { return told.size() == hosts.size(); }));
  }
  loop.Run([&] { probe.reset(); });
  for (const auto& [n, ms] : took) {
    std::printf("host %d: %zu services in %lld ms\n", n, told[n].size(),
                static_cast<long long>(ms.count()));
  }

  EXPECT_THAT(
      told[4],  // the printer: its answers of 512 bytes at most must not lose any
      AllOf(Contains(ServiceWithTxt("_ipp._tcp", 631, "ty", "Example LaserJet 400 M401dn")),
            Contains(ServiceWithTxt("_ipp._tcp", 631, "product", "(Example LaserJet 400 M401dn)")),
            Contains(ServiceWithTxt("_printer._tcp", 515, "rp", "queue")),
            Contains(Service("_pdl-datastream._tcp", 9100)),
            Contains(ServiceWithTxt("_http._tcp", 80, "path", "/"))));
  EXPECT_THAT(told[4], Contains(Field(&DnsSdService::Instance, "Office Printer")));
  EXPECT_THAT(told[6],
              AllOf(Contains(ServiceWithTxt("_airplay._tcp", 7000, "model", "AppleTV11,1")),
                    Contains(ServiceWithTxt("_raop._tcp", 7000, "am", "AppleTV11,1"))));
  EXPECT_THAT(told[3],
              AllOf(Contains(Service("_smb._tcp", 445)), Contains(Service("_afpovertcp._tcp", 548)),
                    Contains(ServiceWithTxt("_device-info._tcp", 9, "model", "Xserve")),
                    Contains(Service("_http._tcp", 5000))));
  EXPECT_THAT(told[5],
              AllOf(Contains(ServiceWithTxt("_googlecast._tcp", 8009, "md", "Chromecast")),
                    Contains(ServiceWithTxt("_googlecast._tcp", 8009, "fn", "Living Room TV"))));
  EXPECT_THAT(told[7],
              AllOf(Contains(Service("_workstation._tcp", 9)), Contains(Service("_ssh._tcp", 22)),
                    Contains(ServiceWithTxt("_device-info._tcp", 9, "model", "MacBookPro18,3"))));
  EXPECT_THAT(told[8],
              Contains(ServiceWithTxt("_companion-link._tcp", 49153, "rpMd", "iPhone14,2")));
  EXPECT_THAT(told[10], AllOf(Contains(ServiceWithTxt("_sonos._tcp", 1443, "vers", "3")),
                              Contains(Service("_spotify-connect._tcp", 1400))));
  // No responder (the router and the camera refuse the port), a host that drops the
  // questions, no host at all: nothing, by the deadline at the latest.
  for (const int n : {2, 11, 13, 250}) EXPECT_THAT(told[n], IsEmpty()) << "host " << n;
  // Each device's answers stay its own.
  for (const auto& [n, services] : told) {
    if (n == 3 || n == 4) continue;  // both offer _http
    EXPECT_THAT(services, Not(Contains(Field(&DnsSdService::Type, "_http._tcp")))) << n;
  }
}

TEST(SsdpSearchLanTest, MinidlnaAndMiniupnpdTellTheirOwnDescriptions) {
  BVX_REQUIRE_TEST_LAN();
  probe_testing::LoopThread loop;
  ASSERT_TRUE(loop.Made());
  loop.Start();
  const nic::IPv4Address self = LanHost(1);
  std::unique_ptr<SsdpSearch> search;
  std::mutex mu;
  std::condition_variable changed;
  std::vector<std::pair<nic::IPv4Address, HttpUrl>> told;
  loop.Run([&] {
    auto opened = SsdpSearch::Open(
        loop.Reactor(), {.InterfaceIP = self, .Subnet = *nic::IPv4Prefix::Make(self, 24)},
        [&](nic::IPv4Address device, const HttpUrl& location) {
          std::lock_guard lock(mu);
          told.emplace_back(device, location);
          changed.notify_all();
        });
    ASSERT_TRUE(opened.has_value()) << opened.error().Message();
    search = std::move(*opened);
    const auto sent = search->Send();
    EXPECT_TRUE(sent.has_value()) << sent.error().Message();
  });
  auto toldBy = [&](nic::IPv4Address device) {
    return std::ranges::any_of(told, [&](const auto& t) { return t.first == device; });
  };
  {
    // MX 1: every answer comes within about a second.
    std::unique_lock lock(mu);
    EXPECT_TRUE(
        changed.wait_for(lock, 10s, [&] { return toldBy(LanHost(2)) && toldBy(LanHost(3)); }));
  }
  std::vector<HttpUrl> router;
  std::vector<HttpUrl> nas;
  loop.Run([&] {
    router = search->LocationsOf(LanHost(2));
    nas = search->LocationsOf(LanHost(3));
    search.reset();
  });
  for (const auto& [device, url] : told) {
    std::printf("%s: http://%s:%u%s\n", device.String().c_str(), url.Host.String().c_str(),
                url.Port, url.Path.c_str());
  }
  EXPECT_THAT(router, Contains(AllOf(Field(&HttpUrl::Host, LanHost(2)),
                                     Field(&HttpUrl::Port, 49152))));  // miniupnpd
  EXPECT_THAT(nas, Contains(AllOf(Field(&HttpUrl::Host, LanHost(3)),
                                  Field(&HttpUrl::Port, 8200))));  // minidlna
  for (const auto& [device, url] : told) {
    EXPECT_EQ(url.Host, device);
    EXPECT_TRUE(device == LanHost(2) || device == LanHost(3)) << device.String();
  }
}

}  // namespace
}  // namespace identity
