// bvx-scan --json on a test LAN of real kinds of devices, the hosts of
// bench/kinds_lan.hosts (the same LAN the identity benchmark scans): real Avahi, minidlna,
// miniupnpd, nmbd, wsdd, dropbear, busybox httpd and plain listeners. Each device gets its
// kind, its model wherever it advertises one, and the ports and DNS-SD services it
// offers; the host with a randomized MAC is known by its DNS name alone and the silent one
// by ARP alone. With --no-probes the same scan is a plain sweep with names: nothing is
// asked of a device's ports, so no ports and no services.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "cmd/scan/scan_lantest_support.h"
#include "testlan/testlan.h"

namespace {

using nlohmann::json;

using scancmd::scan_testing::Outcome;
using scancmd::scan_testing::RunScan;

// What each host of bench/kinds_lan.hosts is, and exactly the ports (of the scanner's
// list) and DNS-SD types (of its Avahi service file) it offers.
struct Want {
  int Host;
  const char* Kind;
  const char* Model;  // "-": it advertises none
  std::vector<std::uint16_t> Ports;
  std::vector<std::string> Services;
  const char* Hostname = nullptr;  // checked where given
};

std::vector<Want> KindsLan() {
  return {
      {2, "router", "Example Router HR-1000", {53, 80, 49152}, {}},
      {3,
       "nas",
       "Home Media Server",
       {139, 445, 548, 5000},
       {"_afpovertcp._tcp", "_device-info._tcp", "_http._tcp", "_smb._tcp"}},
      {4,
       "printer",
       "Example LaserJet 400 M401dn",
       {80, 515, 631, 9100},
       {"_http._tcp", "_ipp._tcp", "_pdl-datastream._tcp", "_printer._tcp"}},
      {5, "tv", "Chromecast", {8008, 8009}, {"_googlecast._tcp"}},
      {6, "tv", "AppleTV11,1", {7000}, {"_airplay._tcp", "_raop._tcp"}},
      {7,
       "computer",
       "MacBookPro18,3",
       {22},
       {"_device-info._tcp", "_ssh._tcp", "_workstation._tcp"}},
      {8, "phone", "iPhone14,2", {62078}, {"_companion-link._tcp"}},
      {9, "computer", "-", {135, 139, 445, 3389, 5357}, {}, "DESKTOP-7Q2K9"},
      {10, "speaker", "-", {1400}, {"_sonos._tcp", "_spotify-connect._tcp"}},
      {11, "camera", "-", {80, 554}, {}},
      // A randomized MAC, no vendor: its DNS name alone says what it is.
      {12, "phone", "-", {}, {}, "pixel-7.lan"},
      // Silent to echo and every port: present by ARP alone, nothing known of it.
      {13, "unknown", "-", {}, {}, "-"},
  };
}

class IdentityLanTest : public ::testing::Test {
 protected:
  void SetUp() override { BVX_REQUIRE_TEST_LAN(); }

  // The devices of one bvx-scan --json run, by address.
  static std::map<std::string, json> Scan(const std::vector<std::string>& extra) {
    std::vector<std::string> args = {"-i", testlan::Iface(), "--json"};
    args.insert(args.end(), extra.begin(), extra.end());
    const Outcome run = RunScan(args);
    EXPECT_EQ(run.Status, 0) << run.Err;
    std::map<std::string, json> byIP;
    if (run.Status != 0) return byIP;
    for (const json& device : json::parse(run.Out)) byIP[device["ip"]] = device;
    return byIP;
  }
};

TEST_F(IdentityLanTest, EachDeviceIsWhatItIs) {
  auto found = Scan({});
  ASSERT_EQ(found.size(), KindsLan().size() + 1) << "the hosts and the scanner itself";
  EXPECT_EQ(found[testlan::HostAddr(1)]["kind"], "computer");
  for (const Want& want : KindsLan()) {
    const std::string ip = testlan::HostAddr(want.Host);
    SCOPED_TRACE(ip);
    ASSERT_TRUE(found.contains(ip));
    const json& device = found[ip];
    EXPECT_EQ(device["kind"], std::string(want.Kind)) << device.dump();
    EXPECT_EQ(device["model"], std::string(want.Model)) << device.dump();
    if (std::string(want.Kind) != "unknown") {
      EXPECT_FALSE(device["identifiedBy"].empty()) << device.dump();
    }
    EXPECT_EQ(device["ports"].get<std::vector<std::uint16_t>>(), want.Ports);
    EXPECT_EQ(device["services"].get<std::vector<std::string>>(), want.Services);
    if (want.Hostname != nullptr) {
      EXPECT_EQ(device["hostname"], std::string(want.Hostname));
    }
  }
  // Devices that name themselves.
  EXPECT_EQ(found[testlan::HostAddr(2)]["friendlyName"], std::string("Home Router"));
  EXPECT_EQ(found[testlan::HostAddr(5)]["friendlyName"], std::string("Living Room TV"));
  EXPECT_EQ(found[testlan::HostAddr(4)]["friendlyName"], std::string("Office Printer"));
  // A randomized MAC names no vendor (the table says "(randomized)", the JSON "-").
  EXPECT_EQ(found[testlan::HostAddr(12)]["vendor"], std::string("-"));
}

TEST_F(IdentityLanTest, WithoutProbesOnlyTheSweepAndTheNamesAreLeft) {
  auto found = Scan({"--no-probes"});
  ASSERT_EQ(found.size(), KindsLan().size() + 1);
  for (const auto& [ip, device] : found) {
    SCOPED_TRACE(ip);
    EXPECT_TRUE(device["ports"].empty()) << device.dump();
    EXPECT_TRUE(device["services"].empty()) << device.dump();
  }
  // The names and NetBIOS roles of the name race still tell.
  EXPECT_EQ(found[testlan::HostAddr(9)]["kind"], "computer");
  EXPECT_EQ(found[testlan::HostAddr(9)]["hostname"], "DESKTOP-7Q2K9");
  EXPECT_EQ(found[testlan::HostAddr(12)]["kind"], "phone");
  EXPECT_EQ(found[testlan::HostAddr(5)]["hostname"], "3f1a0c55-7b5e-4c1d-9a2e-tvstick.local");
}

}  // namespace
