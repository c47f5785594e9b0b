#include "gui/page/json.h"

#include <gtest/gtest.h>

#include <iterator>

#include "identity/kind.h"
#include "testsupport/values.h"

namespace page {
namespace {

using testsupport::Mac;
using testsupport::V4;

TEST(JSONTest, InterfaceRecordsKeepKeyOrder) {
  const std::vector<InterfaceInfo> list = {{.Name = "en0",
                                            .IP = V4("192.168.1.23"),
                                            .Subnet = testsupport::Prefix("192.168.1.0/24"),
                                            .MAC = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e},
                                            .IsWireless = true,
                                            .HostCount = 254}};
  EXPECT_EQ(DumpJSON(ToJSON(list)),
            R"([{"name":"en0","ip":"192.168.1.23","cidr":"192.168.1.0/24",)"
            R"("mac":"00:1a:2b:3c:4d:5e","isWireless":true,"hostCount":254,"ipv6Prefixes":[]}])");
}

TEST(JSONTest, InterfacePrefixesAreTheRoutableOnesElseTheLinkLocalOne) {
  const auto addr = [](const char* text, int length, bool temporary = false) {
    return nic::IPv6InterfaceAddress{
        .IP = *nic::IPv6Address::Parse(text), .PrefixLength = length, .Temporary = temporary};
  };
  InterfaceInfo info{.Name = "eth0"};
  info.IPv6 = {addr("fe80::1", 64)};
  EXPECT_EQ(IPv6PrefixTexts(info), (std::vector<std::string>{"fe80::/64"}));
  info.IPv6 = {addr("fe80::1", 64), addr("2001:db8:1:0:a::5", 64),
               addr("2001:db8:1:0:b::7", 64, true), addr("fd00:1::5", 48)};
  EXPECT_EQ(IPv6PrefixTexts(info), (std::vector<std::string>{"2001:db8:1::/64", "fd00:1::/48"}));
  EXPECT_EQ(DumpJSON(ToJSON(info)["ipv6Prefixes"]), R"(["2001:db8:1::/64","fd00:1::/48"])");
}

TEST(JSONTest, DeviceRecordsKeepKeyOrder) {
  const std::vector<DeviceInfo> list = {{.IP = V4("10.0.0.2"), .Iface = "eth0", .IsNew = true},
                                        {.IP = V4("10.0.0.3"), .IsGone = true}};
  EXPECT_EQ(DumpJSON(ToJSON(list)),
            R"([{"ip":"10.0.0.2","mac":"-","hostname":"-","vendor":"-","interface":"eth0",)"
            R"("isNew":true,"isGone":false,"ipv6":[],)"
            R"("kind":"unknown","model":"-","friendlyName":"-",)"
            R"("ports":[],"services":[],"identifiedBy":[],"names":[]},)"
            R"({"ip":"10.0.0.3","mac":"","hostname":"","vendor":"","interface":"",)"
            R"("isNew":false,"isGone":true,"ipv6":[],)"
            R"("kind":"unknown","model":"","friendlyName":"",)"
            R"("ports":[],"services":[],"identifiedBy":[],"names":[]}])");
}

TEST(JSONTest, IdentityKeysCarryKindModelPortsServicesAndEvidence) {
  const DeviceInfo printer{.IP = nic::IPv4Address(10, 0, 0, 5),
                           .Iface = "eth0",
                           .Kind = identity::Kind::kPrinter,
                           .Model = "HP LaserJet Pro M404",
                           .FriendlyName = "Office",
                           .Ports = {80, 631, 9100},
                           .Services = {"_ipp._tcp", "_printer._tcp"},
                           .IdentifiedBy = {"mdns:_ipp._tcp"}};
  const JSON json = ToJSON(printer);
  EXPECT_EQ(DumpJSON(json["kind"]), R"("printer")");
  EXPECT_EQ(DumpJSON(json["model"]), R"("HP LaserJet Pro M404")");
  EXPECT_EQ(DumpJSON(json["friendlyName"]), R"("Office")");
  EXPECT_EQ(DumpJSON(json["ports"]), "[80,631,9100]");
  EXPECT_EQ(DumpJSON(json["services"]), R"(["_ipp._tcp","_printer._tcp"])");
  EXPECT_EQ(DumpJSON(json["identifiedBy"]), R"(["mdns:_ipp._tcp"])");
  const DeviceTexts texts = TextsOf(printer);
  EXPECT_EQ(texts.Kind, "printer");
  EXPECT_EQ(texts.Model, "HP LaserJet Pro M404");
}

TEST(JSONTest, RecordsGainMemoryKeysOnlyWhileMemoryIsOn) {
  DeviceInfo info{.IP = nic::IPv4Address(10, 0, 0, 2), .Iface = "eth0"};
  EXPECT_EQ(DumpJSON(ToJSON(info)),
            R"({"ip":"10.0.0.2","mac":"-","hostname":"-","vendor":"-","interface":"eth0",)"
            R"("isNew":false,"isGone":false,"ipv6":[],)"
            R"("kind":"unknown","model":"-","friendlyName":"-",)"
            R"("ports":[],"services":[],"identifiedBy":[],"names":[]})");
  info.Memory = service::DeviceMemory{.Label = "Kitchen Pi",
                                      .FirstSeen = *ParseUTCText("2026-12-18T02:42:35Z"),
                                      .LastSeen = std::nullopt};
  EXPECT_EQ(DumpJSON(ToJSON(info)),
            R"({"ip":"10.0.0.2","mac":"-","hostname":"-","vendor":"-","interface":"eth0",)"
            R"("isNew":false,"isGone":false,"ipv6":[],)"
            R"("kind":"unknown","model":"-","friendlyName":"-",)"
            R"("ports":[],"services":[],"identifiedBy":[],"label":"Kitchen Pi",)"
            R"("firstSeen":"2026-12-18T02:42:35Z","lastSeen":"","names":[]})");
}

TEST(JSONTest, NamesComeLastWithTheirSourcesInTheOrderLearned) {
  DeviceInfo info{.IP = nic::IPv4Address(10, 0, 0, 2), .Iface = "eth0"};
  info.Names = {{.Source = identity::NameSource::kUpnp, .Name = "Living Room TV"},
                {.Source = identity::NameSource::kDnsSd, .Name = "Living Room"},
                {.Source = identity::NameSource::kMdns, .Name = "tv.local"},
                {.Source = identity::NameSource::kNetbios, .Name = "TV"},
                {.Source = identity::NameSource::kDns, .Name = "tv.lan"}};
  info.Memory = service::DeviceMemory{};
  const JSON json = ToJSON(info);
  EXPECT_EQ(json.items().begin().key(), "ip");
  EXPECT_EQ(std::prev(json.end()).key(), "names");
  EXPECT_EQ(
      DumpJSON(json["names"]),
      R"([{"source":"upnp","name":"Living Room TV"},{"source":"dns-sd","name":"Living Room"},)"
      R"({"source":"mdns","name":"tv.local"},{"source":"netbios","name":"TV"},)"
      R"({"source":"dns","name":"tv.lan"}])");
}

TEST(JSONTest, UTCTextRoundTripsAndRejectsOtherForms) {
  const auto t = ParseUTCText("2026-12-18T02:42:35Z");
  ASSERT_TRUE(t);
  EXPECT_EQ(t->time_since_epoch().count(), 1797561755);
  EXPECT_EQ(UTCText(*t), "2026-12-18T02:42:35Z");
  for (const char* bad : {"", "2026-12-18 02:42:35Z", "2026-12-18T02:42:35", "2026-02-30T00:00:00Z",
                          "2026-12-18T24:00:00Z", "2026-12-18T02:42:35+01:00",
                          "2026-1a-18T02:42:35Z", "0000-01-01T00:00:00Z", "1969-12-31T23:59:59Z"}) {
    EXPECT_FALSE(ParseUTCText(bad)) << bad;
  }
}

TEST(JSONTest, RememberedDevicesAsTextAreTheTreesIndentedDump) {
  memory::Device plain{.MAC = *nic::MacAddress::Parse("02:00:00:00:00:05"),
                       .Label = "Kitchen Pi",
                       .FirstSeen = *ParseUTCText("2026-12-18T02:42:35Z"),
                       .LastSeen = *ParseUTCText("2026-12-18T03:00:00Z"),
                       .LastIP = nic::IPv4Address(10, 0, 0, 5),
                       .Watch = true};
  memory::Device awkward = plain;
  awkward.LastIP.reset();
  awkward.Label = "say \"hi\" \\ caf\u00e9 \xff";
  awkward.Hostname = "tab\there";
  awkward.Watch = false;
  for (const auto& list :
       {std::vector<memory::Device>{}, std::vector{plain}, std::vector{plain, awkward}}) {
    EXPECT_EQ(DevicesText(list), ToJSON(list).dump(2, ' ', false, JSON::error_handler_t::replace));
  }
}

TEST(JSONTest, EmptyListsAreNull) {
  EXPECT_TRUE(ToJSON(std::vector<InterfaceInfo>{}).is_null());
  EXPECT_TRUE(ToJSON(std::vector<DeviceInfo>{}).is_null());
  EXPECT_EQ(DumpJSON(ToJSON(std::vector<DeviceInfo>{})), "null");
}

// Names from NetBIOS or DNS may hold any bytes: encoding must neither fail nor throw.
TEST(JSONTest, DumpReplacesInvalidUTF8AndEscapesToASCII) {
  struct Case {
    std::string Hostname;
    std::string WantEncoded;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"caf\xc3\xa9", R"("caf\u00e9")"},
      {"bad\xff", R"("bad\ufffd")"},
      {"\xc3", R"("\ufffd")"},                          // truncated sequence
      {"a\xed\xa0\x80z", R"("a\ufffd\ufffd\ufffdz")"},  // encoded surrogate
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"quote\"<tag>", R"("quote\"<tag>")"},
  };
  for (const auto& c : cases) {
    DeviceInfo device{.IP = V4("10.0.0.1"), .Hostname = c.Hostname};
    std::string out;
    ASSERT_NO_THROW(out = DumpJSON(ToJSON(std::vector<DeviceInfo>{device})));
    EXPECT_NE(out.find(c.WantEncoded), std::string::npos) << out;
    for (unsigned char ch : out) EXPECT_LT(ch, 0x80) << out;
    JSON parsed;
    EXPECT_NO_THROW(parsed = JSON::parse(out)) << out;
  }
}

TEST(JSONTest, IndentedDumpUsesTwoSpaces) {
  const std::vector<DeviceInfo> list = {{.IP = V4("10.0.0.2")}};
  const std::string out = DumpJSON(ToJSON(list), 2);
  EXPECT_EQ(out.substr(0, 13), "[\n  {\n    \"ip");
  EXPECT_EQ(out.back(), ']');
}

}  // namespace
}  // namespace page
