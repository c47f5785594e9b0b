#include "cmd/scan/output.h"

#include <gtest/gtest.h>

namespace scancmd {
namespace {

using service::DeviceInfo;

std::vector<DeviceInfo> sample() {
  return {
      {.IP = "10.0.0.10",
       .MAC = "00:03:93:00:00:0a",
       .Hostname = "mac.lan",
       .Vendor = "Apple, Inc.",
       .Iface = "eth0",
       .IsNew = true},
      {.IP = "10.0.0.9", .MAC = "-", .Hostname = "-", .Vendor = "Say \"Hi\" Corp", .Iface = "eth0"},
      {.IP = "10.0.0.2", .IsGone = true},
  };
}

TEST(ExportTest, JSONHoldsLiveRecordsWithTwoSpaceIndentation) {
  EXPECT_EQ(ExportJSON(sample()),
            "[\n"
            "  {\n"
            "    \"ip\": \"10.0.0.10\",\n"
            "    \"mac\": \"00:03:93:00:00:0a\",\n"
            "    \"hostname\": \"mac.lan\",\n"
            "    \"vendor\": \"Apple, Inc.\",\n"
            "    \"interface\": \"eth0\",\n"
            "    \"isNew\": true,\n"
            "    \"isGone\": false\n"
            "  },\n"
            "  {\n"
            "    \"ip\": \"10.0.0.9\",\n"
            "    \"mac\": \"-\",\n"
            "    \"hostname\": \"-\",\n"
            "    \"vendor\": \"Say \\\"Hi\\\" Corp\",\n"
            "    \"interface\": \"eth0\",\n"
            "    \"isNew\": false,\n"
            "    \"isGone\": false\n"
            "  }\n"
            "]");
  EXPECT_EQ(ExportJSON({}), "[]");
  EXPECT_EQ(ExportJSON({{.IP = "10.0.0.2", .IsGone = true}}), "[]");
}

TEST(ExportTest, JSONKeepsUTF8AndReplacesInvalidBytes) {
  const auto out = ExportJSON({{.IP = "1.2.3.4", .Hostname = "caf\xc3\xa9\xff"}});
  EXPECT_NE(out.find("\"caf\xc3\xa9\xef\xbf\xbd\""), std::string::npos) << out;
  const auto csv = ExportCSV({{.IP = "1.2.3.4", .Hostname = "caf\xc3\xa9\xff"}});
  EXPECT_NE(csv.find("\"caf\xc3\xa9\xef\xbf\xbd\""), std::string::npos) << csv;
}

TEST(ExportTest, CSVQuotesEveryValueAndDoublesInnerQuotes) {
  EXPECT_EQ(ExportCSV(sample()),
            "IP,MAC,Hostname,Vendor\n"
            "\"10.0.0.10\",\"00:03:93:00:00:0a\",\"mac.lan\",\"Apple, Inc.\"\n"
            "\"10.0.0.9\",\"-\",\"-\",\"Say \"\"Hi\"\" Corp\"");
  EXPECT_EQ(ExportCSV({}), "IP,MAC,Hostname,Vendor\n");
  EXPECT_EQ(ExportCSV({{.IP = "10.0.0.2", .IsGone = true}}), "IP,MAC,Hostname,Vendor\n");
}

TEST(TableTest, DevicesSortedByAddressWithStatus) {
  EXPECT_EQ(DeviceTable(sample()),
            "IP         MAC                HOSTNAME  VENDOR         STATUS\n"
            "10.0.0.9   -                  -         Say \"Hi\" Corp  online\n"
            "10.0.0.10  00:03:93:00:00:0a  mac.lan   Apple, Inc.    new\n"
            "10.0.0.2   -                  -         -              gone\n");
}

TEST(TableTest, ControlCharactersFromTheNetworkAreNotPrinted) {
  const auto table =
      DeviceTable({{.IP = "10.0.0.1", .MAC = "-", .Hostname = "evil\x1b[2Jname", .Vendor = "-"}});
  EXPECT_EQ(table.find('\x1b'), std::string::npos);
  EXPECT_NE(table.find("evil?[2Jname"), std::string::npos);
}

TEST(TableTest, Interfaces) {
  EXPECT_EQ(InterfaceTable({{.Name = "eth0",
                             .IP = "10.0.0.5",
                             .CIDR = "10.0.0.0/24",
                             .MAC = "00:03:93:00:00:01",
                             .IsWireless = false,
                             .HostCount = 254},
                            {.Name = "wlan0",
                             .IP = "192.168.1.23",
                             .CIDR = "192.168.1.0/24",
                             .MAC = "-",
                             .IsWireless = true,
                             .HostCount = 254}}),
            "NAME   ADDRESS       CIDR            MAC                WIRELESS  HOSTS\n"
            "eth0   10.0.0.5      10.0.0.0/24     00:03:93:00:00:01  no        254\n"
            "wlan0  192.168.1.23  192.168.1.0/24  -                  yes       254\n");
}

TEST(ChangesTest, ListsNewAndGoneOnly) {
  EXPECT_EQ(Changes(sample()),
            "new   10.0.0.10  00:03:93:00:00:0a  mac.lan  Apple, Inc.\n"
            "gone  10.0.0.2\n");
}

}  // namespace
}  // namespace scancmd
