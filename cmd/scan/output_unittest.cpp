#include "cmd/scan/output.h"

#include <gtest/gtest.h>

#include <string>

#include "gui/page/json.h"
#include "testsupport/values.h"

namespace scancmd {
namespace {

using service::DeviceInfo;

using testsupport::Mac;
using testsupport::V4;

std::vector<DeviceInfo> Sample() {
  return {
      {.IP = V4("10.0.0.10"),
       .MAC = Mac("00:03:93:00:00:0a"),
       .Hostname = "mac.lan",
       .Vendor = "Apple, Inc.",
       .Iface = "eth0",
       .IsNew = true},
      {.IP = V4("10.0.0.9"), .Vendor = "Say \"Hi\" Corp", .Iface = "eth0"},
      {.IP = V4("10.0.0.2"), .IsGone = true},
  };
}

TEST(ExportTest, JSONHoldsLiveRecordsWithTwoSpaceIndentation) {
  EXPECT_EQ(ExportJSON(Sample()),
            "[\n"
            "  {\n"
            "    \"ip\": \"10.0.0.10\",\n"
            "    \"mac\": \"00:03:93:00:00:0a\",\n"
            "    \"hostname\": \"mac.lan\",\n"
            "    \"vendor\": \"Apple, Inc.\",\n"
            "    \"interface\": \"eth0\",\n"
            "    \"isNew\": true,\n"
            "    \"isGone\": false,\n"
            "    \"ipv6\": [],\n"
            "    \"kind\": \"unknown\",\n"
            "    \"model\": \"-\",\n"
            "    \"friendlyName\": \"-\",\n"
            "    \"ports\": [],\n"
            "    \"services\": [],\n"
            "    \"identifiedBy\": [],\n"
            "    \"names\": []\n"
            "  },\n"
            "  {\n"
            "    \"ip\": \"10.0.0.9\",\n"
            "    \"mac\": \"-\",\n"
            "    \"hostname\": \"-\",\n"
            "    \"vendor\": \"Say \\\"Hi\\\" Corp\",\n"
            "    \"interface\": \"eth0\",\n"
            "    \"isNew\": false,\n"
            "    \"isGone\": false,\n"
            "    \"ipv6\": [],\n"
            "    \"kind\": \"unknown\",\n"
            "    \"model\": \"-\",\n"
            "    \"friendlyName\": \"-\",\n"
            "    \"ports\": [],\n"
            "    \"services\": [],\n"
            "    \"identifiedBy\": [],\n"
            "    \"names\": []\n"
            "  }\n"
            "]");
  EXPECT_EQ(ExportJSON({}), "[]");
  EXPECT_EQ(ExportJSON({{.IP = V4("10.0.0.2"), .IsGone = true}}), "[]");
}

TEST(ExportTest, JSONKeepsUTF8AndReplacesInvalidBytes) {
  const auto out = ExportJSON({{.IP = V4("1.2.3.4"), .Hostname = "caf\xc3\xa9\xff"}});
  EXPECT_NE(out.find("\"caf\xc3\xa9\xef\xbf\xbd\""), std::string::npos) << out;
  const auto csv = ExportCSV({{.IP = V4("1.2.3.4"), .Hostname = "caf\xc3\xa9\xff"}});
  EXPECT_NE(csv.find("\"caf\xc3\xa9\xef\xbf\xbd\""), std::string::npos) << csv;
}

TEST(ExportTest, CSVQuotesEveryValueAndDoublesInnerQuotes) {
  EXPECT_EQ(ExportCSV(Sample()),
            "IP,MAC,Hostname,Vendor\n"
            "\"10.0.0.10\",\"00:03:93:00:00:0a\",\"mac.lan\",\"Apple, Inc.\"\n"
            "\"10.0.0.9\",\"-\",\"-\",\"Say \"\"Hi\"\" Corp\"");
  EXPECT_EQ(ExportCSV({}), "IP,MAC,Hostname,Vendor\n");
  EXPECT_EQ(ExportCSV({{.IP = V4("10.0.0.2"), .IsGone = true}}), "IP,MAC,Hostname,Vendor\n");
}

TEST(TableTest, DevicesSortedByAddressWithStatus) {
  EXPECT_EQ(DeviceTable(Sample()),
            "IP         MAC                HOSTNAME  VENDOR         KIND     MODEL  STATUS\n"
            "10.0.0.9   -                  -         Say \"Hi\" Corp  unknown  -      online\n"
            "10.0.0.10  00:03:93:00:00:0a  mac.lan   Apple, Inc.    unknown  -      new\n"
            "10.0.0.2   -                  -         -              unknown  -      gone\n");
}

// A device with a locally administered MAC has no vendor: the table says why, the
// exports keep the record's placeholder exactly as for any device without a vendor.
TEST(TableTest, RandomizedMACsAreNamedInTheTableOnly) {
  const std::vector<DeviceInfo> devices = {
      {.IP = V4("10.0.0.1"), .MAC = Mac("da:a1:19:00:00:01"), .Iface = "eth0"},
      {.IP = V4("10.0.0.2"), .MAC = Mac("02:60:8C:12:34:56"), .Iface = "eth0"},
      {.IP = V4("10.0.0.3"), .MAC = Mac("00:00:5e:00:53:01"), .Iface = "eth0"},
      {.IP = V4("10.0.0.4"), .MAC = Mac("7a:00:00:00:00:04"), .Vendor = "", .Iface = "eth0"},
      {.IP = V4("10.0.0.5"), .Iface = "eth0"},
      {.IP = V4("10.0.0.6"), .MAC = Mac("0e:00:00:00:00:06"), .Vendor = "Acme", .Iface = "eth0"},
      {.IP = V4("10.0.0.7"), .MAC = Mac("f2-00-00-00-00-07"), .Iface = "eth0"},
      {.IP = V4("10.0.0.9"), .IsGone = true},
  };
  EXPECT_EQ(DeviceTable(devices),
            "IP        MAC                HOSTNAME  VENDOR        KIND     MODEL  STATUS\n"
            "10.0.0.1  da:a1:19:00:00:01  -         (randomized)  unknown  -      online\n"
            "10.0.0.2  02:60:8c:12:34:56  -         (randomized)  unknown  -      online\n"
            "10.0.0.3  00:00:5e:00:53:01  -         -             unknown  -      online\n"
            "10.0.0.4  7a:00:00:00:00:04  -         (randomized)  unknown  -      online\n"
            "10.0.0.5  -                  -         -             unknown  -      online\n"
            "10.0.0.6  0e:00:00:00:00:06  -         Acme          unknown  -      online\n"
            "10.0.0.7  f2:00:00:00:00:07  -         (randomized)  unknown  -      online\n"
            "10.0.0.9  -                  -         -             unknown  -      gone\n");

  const std::string csv = ExportCSV(devices);
  EXPECT_EQ(csv.find("randomized"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\"10.0.0.1\",\"da:a1:19:00:00:01\",\"-\",\"-\"\n"), std::string::npos) << csv;
  EXPECT_NE(csv.find("\"10.0.0.4\",\"7a:00:00:00:00:04\",\"-\",\"-\"\n"), std::string::npos) << csv;
  const std::string json = ExportJSON(devices);
  EXPECT_EQ(json.find("randomized"), std::string::npos) << json;
  EXPECT_NE(
      json.find(
          "\"mac\": \"da:a1:19:00:00:01\",\n    \"hostname\": \"-\",\n    \"vendor\": \"-\","),
      std::string::npos)
      << json;
  EXPECT_EQ(Changes({{.IP = V4("10.0.0.1"), .MAC = Mac("da:a1:19:00:00:01"), .IsNew = true}}),
            "new   10.0.0.1  da:a1:19:00:00:01  -  -\n");
}

// Names as hostile hosts send them, and as every output shows them: C0 and C1 controls
// (U+009B is CSI, U+0085 NEL) are dropped, bidirectional and hiding characters show as
// escapes, bytes that are not UTF-8 as U+FFFD.
struct HostileName {
  std::string Sent;
  std::string Shown;
};
const HostileName kHostileNames[] = {
    {"evil\x1b[2Jname", "evil[2Jname"},
    {"a\xc2\x80\xc2\x85\xc2\x9b\xc2\x9f"
     "b",
     "ab"},
    {"invoice\xe2\x80\xaegpj.exe", "invoice\u27e8U+202E\u27e9gpj.exe"},
    {"\xe2\x80\xaa\xe2\x81\xa6x\xe2\x81\xa9",
     "\u27e8U+202A\u27e9\u27e8U+2066\u27e9x\u27e8U+2069\u27e9"},
    {"pay\xe2\x80\x8bpal", "pay\u27e8U+200B\u27e9pal"},
    {"caf\xe9\xff", "caf\ufffd\ufffd"},
    // Characters next to them stay: U+00A0 and U+00E9 are neither.
    {"\xc2\xa0\xc3\xa9", "\xc2\xa0\xc3\xa9"},
};

TEST(OutputTest, HostileNamesShowTheSameCleanTextEverywhere) {
  for (const auto& [sent, shown] : kHostileNames) {
    const DeviceInfo d{.IP = V4("10.0.0.1"),
                       .Hostname = "a" + sent,
                       .Vendor = sent + "V",
                       .IsNew = true,
                       .Model = sent + "M",
                       .FriendlyName = sent + "F",
                       .Services = {"_" + sent + "._tcp"}};
    const auto table = DeviceTable({d});
    EXPECT_NE(table.find(" a" + shown + " "), std::string::npos) << table;
    EXPECT_NE(table.find(" " + shown + "M "), std::string::npos) << table;
    EXPECT_NE(table.find(" " + shown + "V "), std::string::npos) << table;
    EXPECT_EQ(Changes({d}), "new   10.0.0.1  -  a" + shown + "  " + shown + "V\n");

    const auto csv = ExportCSV({d});
    EXPECT_EQ(csv,
              "IP,MAC,Hostname,Vendor\n\"10.0.0.1\",\"-\",\"a" + shown + "\",\"" + shown + "V\"")
        << csv;

    const auto json = ExportJSON({d});
    const auto parsed = page::JSON::parse(json);
    EXPECT_EQ(parsed[0]["hostname"], "a" + shown) << json;
    EXPECT_EQ(parsed[0]["vendor"], shown + "V") << json;
    EXPECT_EQ(parsed[0]["model"], shown + "M") << json;
    EXPECT_EQ(parsed[0]["friendlyName"], shown + "F") << json;
    EXPECT_EQ(parsed[0]["services"][0], "_" + shown + "._tcp") << json;
    EXPECT_NE(json.find("\"a" + shown + "\""), std::string::npos) << json;
  }
  // A name of controls only is no name: every output shows the placeholder.
  const DeviceInfo blank{.IP = V4("10.0.0.2"), .Hostname = "\x1b\xc2\x9b", .Vendor = "\x07"};
  EXPECT_NE(DeviceTable({blank}).find("10.0.0.2  -    -         -       unknown  -      online"),
            std::string::npos)
      << DeviceTable({blank});
  EXPECT_EQ(ExportCSV({blank}), "IP,MAC,Hostname,Vendor\n\"10.0.0.2\",\"-\",\"-\",\"-\"");
  const auto parsed = page::JSON::parse(ExportJSON({blank}));
  EXPECT_EQ(parsed[0]["hostname"], "-");
  EXPECT_EQ(parsed[0]["vendor"], "-");
}

TEST(ExportTest, CSVValuesThatLookLikeFormulasGetAQuote) {
  struct Case {
    std::string Value;
    std::string Field;
  };
  const Case cases[] = {
      {"=cmd|'/C calc'!A1", "\"'=cmd|'/C calc'!A1\""},
      {"+1+1", "\"'+1+1\""},
      {"-2+3", "\"'-2+3\""},
      {"@SUM(A1)", "\"'@SUM(A1)\""},
      {"\t=1", "\"'=1\""},  // the tab is a control: dropped
      {"\r=1", "\"'=1\""},
      {"=\"q\"", "\"'=\"\"q\"\"\""},
      {"-", "\"-\""},  // the placeholder
      {"--", "\"'--\""},
      {"a=b", "\"a=b\""},
      {" =1", "\" =1\""},
      {"", "\"-\""},  // no value
  };
  for (const Case& c : cases) {
    const auto csv = ExportCSV({{.IP = V4("1.2.3.4"), .Hostname = c.Value, .Vendor = c.Value}});
    EXPECT_EQ(csv, "IP,MAC,Hostname,Vendor\n\"1.2.3.4\",\"-\"," + c.Field + "," + c.Field)
        << c.Value;
  }
}

TEST(TableTest, Interfaces) {
  EXPECT_EQ(InterfaceTable({{.Name = "eth0",
                             .IP = V4("10.0.0.5"),
                             .Subnet = testsupport::Prefix("10.0.0.0/24"),
                             .MAC = {0x00, 0x03, 0x93, 0x00, 0x00, 0x01},
                             .IsWireless = false,
                             .HostCount = 254},
                            {.Name = "wlan0",
                             .IP = V4("192.168.1.23"),
                             .Subnet = testsupport::Prefix("192.168.1.0/24"),
                             .IsWireless = true,
                             .HostCount = 254}}),
            "NAME   ADDRESS       CIDR            MAC                WIRELESS  HOSTS\n"
            "eth0   10.0.0.5      10.0.0.0/24     00:03:93:00:00:01  no        254\n"
            "wlan0  192.168.1.23  192.168.1.0/24  -                  yes       254\n");
}

TEST(ChangesTest, ListsNewAndGoneOnly) {
  EXPECT_EQ(Changes(Sample()),
            "new   10.0.0.10  00:03:93:00:00:0a  mac.lan  Apple, Inc.\n"
            "gone  10.0.0.2\n");
}

TEST(WatchedLinesTest, OneLinePerWatchedDeviceThatWentOrCameBack) {
  const auto mac = *nic::MacAddress::Parse("00:1e:c2:9e:28:6b");
  EXPECT_EQ(WatchedLines({}), "");
  EXPECT_EQ(
      WatchedLines(
          {service::WatchedChange{.MAC = mac,
                                  .Label = "Kitchen\x1b[2J Pi",
                                  .Hostname = "pi.lan",
                                  .IP = nic::IPv4Address(10, 0, 0, 7),
                                  .Online = false},
           service::WatchedChange{
               .MAC = mac, .Label = "", .Hostname = "pi.lan", .IP = std::nullopt, .Online = true}}),
      "off   10.0.0.7  00:1e:c2:9e:28:6b  Kitchen[2J Pi\n"
      "back  -  00:1e:c2:9e:28:6b  pi.lan\n");
}

TEST(IPv6OutputTest, TheTableShowsOneAddressEachAndTheExportsKeepTheirIPv4Lines) {
  const auto v6 = [](const char* text) { return *nic::IPv6Address::Parse(text); };
  std::vector<DeviceInfo> devices = Sample();
  devices[0].IPv6 = {v6("fe80::203:93ff:fe00:a"), v6("2001:db8::a")};
  devices[1].IPv6 = {v6("fe80::9")};
  DeviceInfo only{.MAC = Mac("b8:27:eb:00:00:06"), .Vendor = "Raspberry Pi", .Iface = "eth0"};
  only.IPv6 = {v6("fe80::6"), v6("2001:db8::6")};
  devices.insert(devices.begin(), only);
  EXPECT_EQ(
      DeviceTable(devices),
      "IP         MAC                HOSTNAME  VENDOR         KIND     MODEL  STATUS  IPV6\n"
      "10.0.0.9   -                  -         Say \"Hi\" Corp  unknown  -      online  fe80::9\n"
      "10.0.0.10  00:03:93:00:00:0a  mac.lan   Apple, Inc.    unknown  -      new     2001:db8::a\n"
      "-          b8:27:eb:00:00:06  -         Raspberry Pi   unknown  -      online  2001:db8::6\n"
      "10.0.0.2   -                  -         -              unknown  -      gone    -\n");
  const auto json = page::JSON::parse(ExportJSON(devices));
  EXPECT_EQ(json[0]["ip"], "-");
  EXPECT_EQ(json[0]["ipv6"], page::JSON::parse(R"(["fe80::6","2001:db8::6"])"));
  EXPECT_EQ(json[1]["ipv6"], page::JSON::parse(R"(["fe80::203:93ff:fe00:a","2001:db8::a"])"));
  // The CSV keeps its header and its IPv4 lines exactly.
  const std::string csv = ExportCSV(devices);
  const std::string before = ExportCSV(Sample());
  EXPECT_NE(csv.find(before.substr(before.find('\n') + 1)), std::string::npos) << csv;
  EXPECT_EQ(csv.substr(0, csv.find('\n')), "IP,MAC,Hostname,Vendor");
}

TEST(InterfaceTableTest, AnIPv6ColumnOnlyWhenAnInterfaceHasIPv6) {
  service::InterfaceInfo eth0{.Name = "eth0",
                              .IP = V4("10.0.0.5"),
                              .Subnet = testsupport::Prefix("10.0.0.0/24"),
                              .HostCount = 254};
  eth0.IPv6 = {{.IP = *nic::IPv6Address::Parse("fe80::5"), .PrefixLength = 64},
               {.IP = *nic::IPv6Address::Parse("2001:db8:1::5"), .PrefixLength = 64}};
  const service::InterfaceInfo eth1{.Name = "eth1",
                                    .IP = V4("10.1.0.5"),
                                    .Subnet = testsupport::Prefix("10.1.0.0/24"),
                                    .HostCount = 254};
  EXPECT_EQ(InterfaceTable({eth0, eth1}),
            "NAME  ADDRESS   CIDR         MAC  WIRELESS  HOSTS  IPV6\n"
            "eth0  10.0.0.5  10.0.0.0/24  -    no        254    2001:db8:1::/64\n"
            "eth1  10.1.0.5  10.1.0.0/24  -    no        254    -\n");
}

}  // namespace
}  // namespace scancmd
