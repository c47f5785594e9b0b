#include "service/device_list.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "identity/kind.h"
#include "testsupport/values.h"

namespace service {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

using testsupport::V4;

scanner::Device Bare(nic::IPv4Address ip, std::string iface = "") {
  scanner::Device d;
  d.IP = ip;
  d.Iface = std::move(iface);
  return d;
}

scanner::Device Device(const std::string& ip) {
  scanner::Device d = Bare(V4(ip), "eth0");
  d.MAC = nic::MacAddress({0x00, 0x03, 0x93, 1, 2, 3});
  d.Hostname = "h";
  d.Vendor = "Apple, Inc.";
  return d;
}

std::vector<std::string> Ips(const std::vector<DeviceInfo>& records) {
  std::vector<std::string> out;
  for (const auto& r : records) out.push_back(r.IP.String());
  return out;
}

TEST(BuildDeviceListTest, RecordsSayWhatTheirNameTells) {
  std::set<nic::IPv4Address> prev;
  scanner::Device printer = Device("10.0.0.5");
  printer.Hostname = "NPI8C7A2B.lan";
  scanner::Device espressif = Device("10.0.0.6");
  espressif.Hostname = "";
  espressif.Vendor = "Espressif Inc.";
  const auto records = BuildDeviceList({printer, espressif}, 1, prev);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].Kind, identity::Kind::kPrinter);
  EXPECT_THAT(records[0].IdentifiedBy, ElementsAre("name:NPI*"));
  // A vendor alone decides nothing.
  EXPECT_EQ(records[1].Kind, identity::Kind::kUnknown);
  EXPECT_TRUE(records[1].IdentifiedBy.empty());
}

// What the sweep itself learned counts too: the echo TTL, and the default route's
// gateway once its other evidence agrees.
TEST(BuildDeviceListTest, RecordsSayWhatTheScansEvidenceTells) {
  std::set<nic::IPv4Address> prev;
  scanner::Device windows = Device("10.0.0.5");
  windows.Hostname = "";
  windows.Evidence.EchoTtl = 128;
  scanner::Device router = Device("10.0.0.1");
  router.Hostname = "";
  router.Evidence = {.EchoTtl = 255, .IsGateway = true};
  scanner::Device gatewayOnly = Device("10.0.0.2");
  gatewayOnly.Hostname = "";
  gatewayOnly.Evidence = {.EchoTtl = 64, .IsGateway = true};
  const auto records = BuildDeviceList({windows, router, gatewayOnly}, 1, prev);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].Kind, identity::Kind::kRouter);
  EXPECT_THAT(records[0].IdentifiedBy, ElementsAre("ttl:255", "gateway"));
  EXPECT_EQ(records[1].Kind, identity::Kind::kUnknown) << "the gateway mark alone decides nothing";
  EXPECT_EQ(records[2].Kind, identity::Kind::kComputer);
  EXPECT_THAT(records[2].IdentifiedBy, ElementsAre("ttl:128"));
  EXPECT_EQ(Sightings({windows})[0].Kind, "computer");
}

TEST(ToRecordTest, NamesTheDeviceGaveItselfFollowTheLookupsNamesEachOnce) {
  using identity::NameSource;
  scanner::Device nas = Device("10.0.0.3");
  nas.Evidence.Names = {{NameSource::kMdns, "nas.local"}, {NameSource::kNetbios, "NAS"}};
  nas.Evidence.Services = {{.Type = "_smb._tcp", .Instance = "Family NAS"},
                           {.Type = "_afpovertcp._tcp", .Instance = "Family NAS"},
                           {.Type = "_http._tcp", .Instance = ""}};
  nas.Evidence.Upnp = {{.FriendlyName = "Family NAS"}, {.FriendlyName = ""}};
  const DeviceInfo record = ToRecord(nas);
  EXPECT_EQ(record.Names, (std::vector<identity::SourcedName>{
                              {NameSource::kMdns, "nas.local"},
                              {NameSource::kNetbios, "NAS"},
                              {NameSource::kDnsSd, "Family NAS"},
                              {NameSource::kUpnp, "Family NAS"},
                          }));
}

TEST(MarkThisDeviceTest, TheOwnRecordCarriesWhatTheMachineKnows) {
  std::vector<DeviceInfo> records = {{.IP = V4("10.0.0.1"), .Iface = "eth0"},
                                     {.IP = V4("10.0.0.2"), .Iface = "eth0"},
                                     {.IP = V4("10.0.0.3"), .IsGone = true}};
  const nic::HardwareAddr mac{0x00, 0x03, 0x93, 1, 2, 3};
  MarkThisDevice(records, V4("10.0.0.1"),
                 {.MAC = mac,
                  .Vendor = "Apple, Inc.",
                  .HostName = "work\x1b[2Jstation",
                  .Model = "Apple MacBookPro18,3"});
  EXPECT_EQ(records[0].MAC, testsupport::Mac("00:03:93:01:02:03"));
  EXPECT_EQ(records[0].Vendor, "Apple, Inc.");
  EXPECT_EQ(records[0].Hostname, "work[2Jstation");
  EXPECT_EQ(records[0].Model, "Apple MacBookPro18,3");
  EXPECT_EQ(records[0].Kind, identity::Kind::kComputer);
  EXPECT_THAT(records[0].IdentifiedBy, ElementsAre("self"));
  EXPECT_EQ(records[1], (DeviceInfo{.IP = V4("10.0.0.2"), .Iface = "eth0"}));

  // What the scan found stays; an interface without an Ethernet address gives none.
  records[1].Hostname = "found.lan";
  records[1].Model = "Found model";
  MarkThisDevice(records, V4("10.0.0.2"), {.HostName = "machine", .Model = "Own model"});
  EXPECT_EQ(records[1].MAC, std::nullopt);
  EXPECT_EQ(records[1].Hostname, "found.lan");
  EXPECT_EQ(records[1].Vendor, "");
  EXPECT_EQ(records[1].Model, "Found model");
  // A gone record at the address is not marked.
  MarkThisDevice(records, V4("10.0.0.3"), {.MAC = mac, .Vendor = "Apple, Inc.", .HostName = "m"});
  EXPECT_EQ(records[2], (DeviceInfo{.IP = V4("10.0.0.3"), .IsGone = true}));
}

TEST(BuildDeviceListTest, SortsByNumericAddressAcrossForms) {
  std::set<nic::IPv4Address> prev;
  std::vector<scanner::Device> devices;
  for (auto ip : {"200.0.0.1", "10.0.0.100", "192.168.1.5", "10.0.0.9", "100.0.0.1", "10.1.1.1",
                  "10.0.0.10"}) {
    devices.push_back(Device(ip));
  }
  const auto records = BuildDeviceList(devices, 1, prev);
  EXPECT_THAT(Ips(records), ElementsAre("10.0.0.9", "10.0.0.10", "10.0.0.100", "10.1.1.1",
                                        "100.0.0.1", "192.168.1.5", "200.0.0.1"));
}

TEST(BuildDeviceListTest, RecordsCarryTheValuesEmptyWhereMissing) {
  std::set<nic::IPv4Address> prev;
  const auto records = BuildDeviceList({Bare(V4("10.0.0.7"), "eth0"), Device("10.0.0.8")}, 1, prev);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0], (DeviceInfo{.IP = V4("10.0.0.7"), .Iface = "eth0"}));
  EXPECT_EQ(records[1], (DeviceInfo{.IP = V4("10.0.0.8"),
                                    .MAC = testsupport::Mac("00:03:93:01:02:03"),
                                    .Hostname = "h",
                                    .Vendor = "Apple, Inc.",
                                    .Iface = "eth0"}));
}

TEST(BuildDeviceListTest, NewAndGoneAcrossScans) {
  std::set<nic::IPv4Address> prev;
  const std::string a = "10.0.0.1", b = "10.0.0.2", c = "10.0.0.3";

  auto first = BuildDeviceList({Device(b), Device(a)}, 1, prev);
  EXPECT_THAT(Ips(first), ElementsAre(a, b));
  for (const auto& r : first) EXPECT_FALSE(r.IsNew || r.IsGone);

  auto second = BuildDeviceList({Device(c), Device(a)}, 2, prev);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_EQ(second[0].IP, V4(a));
  EXPECT_FALSE(second[0].IsNew);
  EXPECT_EQ(second[1].IP, V4(c));
  EXPECT_TRUE(second[1].IsNew);
  EXPECT_EQ(second[2], (DeviceInfo{.IP = V4(b), .IsGone = true}));  // every other field empty

  auto third = BuildDeviceList({Device(a), Device(c)}, 3, prev);
  EXPECT_THAT(Ips(third), ElementsAre(a, c));
  for (const auto& r : third) EXPECT_FALSE(r.IsNew || r.IsGone);

  auto fourth = BuildDeviceList({Device(a), Device(b), Device(c)}, 4, prev);
  ASSERT_EQ(fourth.size(), 3u);
  EXPECT_FALSE(fourth[0].IsNew);
  EXPECT_TRUE(fourth[1].IsNew);  // B came back
  EXPECT_FALSE(fourth[2].IsNew);
  EXPECT_THAT(prev, UnorderedElementsAre(V4(a), V4(b), V4(c)));
}

TEST(BuildDeviceListTest, GoneRecordsFollowLiveOnesWhateverTheirAddresses) {
  std::set<nic::IPv4Address> prev;
  BuildDeviceList({Device("10.0.0.1"), Device("10.0.0.2")}, 1, prev);
  auto records = BuildDeviceList({Device("192.168.9.9")}, 2, prev);
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].IP, V4("192.168.9.9"));
  EXPECT_TRUE(records[0].IsNew);
  EXPECT_TRUE(records[1].IsGone);
  EXPECT_TRUE(records[2].IsGone);
  EXPECT_THAT(Ips({records[1], records[2]}), UnorderedElementsAre("10.0.0.1", "10.0.0.2"));
}

TEST(BuildDeviceListTest, EmptyScans) {
  std::set<nic::IPv4Address> prev;
  EXPECT_TRUE(BuildDeviceList({}, 1, prev).empty());  // first scan, nothing found

  BuildDeviceList({Device("10.0.0.1"), Device("10.0.0.2")}, 2, prev);
  auto records = BuildDeviceList({}, 3, prev);
  ASSERT_EQ(records.size(), 2u);
  for (const auto& r : records) EXPECT_TRUE(r.IsGone);
  EXPECT_TRUE(prev.empty());
  EXPECT_TRUE(BuildDeviceList({}, 4, prev).empty());  // reported gone once only
}

TEST(BuildDeviceListTest, FirstScanReplacesRememberedSetWithoutMarks) {
  // Remembered addresses never make a first scan's records new or gone.
  std::set<nic::IPv4Address> prev = {V4("10.9.9.9")};
  auto records = BuildDeviceList({Device("10.0.0.1")}, 1, prev);
  ASSERT_EQ(records.size(), 1u);
  EXPECT_FALSE(records[0].IsNew);
  EXPECT_THAT(prev, ElementsAre(V4("10.0.0.1")));
}

}  // namespace
}  // namespace service

namespace service {
namespace {

TEST(BuildDeviceListTest, DevicesSeenOnlyOverIPv6FollowTheOthersAndAreNeverMarked) {
  const auto v6 = [](const char* text) { return *nic::IPv6Address::Parse(text); };
  const auto device = [](nic::IPv4Address ip, const char* mac, std::vector<nic::IPv6Address> ipv6) {
    scanner::Device d;
    d.IP = ip;
    d.MAC = nic::MacAddress::Parse(mac);
    d.Iface = "lan0";
    d.IPv6 = std::move(ipv6);
    return d;
  };
  std::set<nic::IPv4Address> previous = {V4("10.0.0.2")};
  const std::vector<scanner::Device> scan = {
      device({}, "02:00:00:00:00:09", {v6("fe80::9")}),
      device(V4("10.0.0.3"), "02:00:00:00:00:03", {v6("fe80::3"), v6("2001:db8::3")}),
      device({}, "02:00:00:00:00:01", {v6("fe80::1")}),
  };
  const auto records = BuildDeviceList(scan, 2, previous);
  ASSERT_EQ(records.size(), 4u);
  EXPECT_EQ(records[0].IP, V4("10.0.0.3"));
  EXPECT_EQ(records[0].IPv6, scan[1].IPv6);
  EXPECT_FALSE(records[1].HasIPv4());
  EXPECT_EQ(records[1].MAC, nic::MacAddress::Parse("02:00:00:00:00:01"));
  EXPECT_FALSE(records[1].IsNew);
  EXPECT_EQ(records[2].MAC, nic::MacAddress::Parse("02:00:00:00:00:09"));
  EXPECT_TRUE(records[3].IsGone);
  EXPECT_EQ(previous, (std::set<nic::IPv4Address>{V4("10.0.0.3")}));
  // Memory keeps IPv4 addresses: a device without one is not a sighting.
  const auto sightings = Sightings(scan);
  ASSERT_EQ(sightings.size(), 1u);
  EXPECT_EQ(sightings[0].IP, V4("10.0.0.3"));
}

TEST(SightingsTest, CarryTheKindWhereItIsKnown) {
  scanner::Device printer = Device("10.0.0.5");
  printer.Hostname = "BRN001BA9C0FFEE";
  const auto sightings = Sightings({printer, Device("10.0.0.6")});
  ASSERT_EQ(sightings.size(), 2u);
  EXPECT_EQ(sightings[0].Kind, "printer");
  EXPECT_EQ(sightings[1].Kind, "") << "unknown: what memory holds stays";
  EXPECT_EQ(sightings[1].Model, "");
}

// The list's records and memory's sightings decide from the same evidence: what the
// device advertised, with the hostname and vendor the scan settled on.
TEST(SightingsTest, DecideAsTheRecordsDoFromTheDevicesEvidence) {
  scanner::Device tv = Device("10.0.0.8");
  tv.Hostname = "living-room.lan";
  tv.Evidence.Services = {
      {.Type = "_airplay._tcp", .Instance = "Living Room", .Txt = {{"model", "AppleTV14,1"}}}};
  tv.Evidence.Hostname = "stale name";  // the device's own Hostname wins
  std::set<nic::IPv4Address> prev;
  const auto records = BuildDeviceList({tv}, 1, prev);
  const auto sightings = Sightings({tv});
  ASSERT_EQ(records.size(), 1u);
  ASSERT_EQ(sightings.size(), 1u);
  EXPECT_EQ(records[0].Kind, identity::Kind::kTv);
  EXPECT_EQ(sightings[0].Kind, "tv");
  EXPECT_EQ(sightings[0].Model, records[0].Model);
  EXPECT_EQ(records[0].Hostname, "living-room.lan");
  EXPECT_THAT(records[0].Services, ElementsAre("_airplay._tcp"));
}

}  // namespace
}  // namespace service
