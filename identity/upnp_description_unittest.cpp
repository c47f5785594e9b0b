#include "identity/upnp_description.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "identity/evidence.h"

namespace identity {
namespace {

using ::testing::IsEmpty;
using ::testing::SizeIs;

// As miniupnpd describes itself: a gateway with embedded WAN devices.
constexpr const char* kGateway = R"(<?xml version="1.0"?>
<root xmlns="urn:schemas-upnp-org:device-1-0" configId="1337">
  <specVersion><major>1</major><minor>1</minor></specVersion>
  <device>
    <deviceType>urn:schemas-upnp-org:device:InternetGatewayDevice:1</deviceType>
    <friendlyName>  Home
      Router  </friendlyName>
    <manufacturer>ASUSTeK Computer Inc.</manufacturer>
    <modelName>RT-AX58U</modelName>
    <modelNumber>3.0.0.4</modelNumber>
    <serviceList><service><serviceType>urn:schemas-upnp-org:service:Layer3Forwarding:1</serviceType></service></serviceList>
    <deviceList>
      <device>
        <deviceType>urn:schemas-upnp-org:device:WANDevice:1</deviceType>
        <friendlyName>WANDevice</friendlyName>
        <deviceList>
          <device>
            <deviceType>urn:schemas-upnp-org:device:WANConnectionDevice:1</deviceType>
            <friendlyName>WANConnectionDevice</friendlyName>
          </device>
        </deviceList>
        <modelName>after the list</modelName>
      </device>
    </deviceList>
    <presentationURL>http://10.0.0.1/</presentationURL>
  </device>
</root>)";

TEST(UpnpDescriptionTest, ReadsTheRootAndEmbeddedDevices) {
  const auto devices = ReadUpnpDescription(kGateway);
  ASSERT_THAT(devices, SizeIs(3));
  EXPECT_EQ(devices[0],
            (UpnpDevice{.DeviceType = "urn:schemas-upnp-org:device:InternetGatewayDevice:1",
                        .FriendlyName = "Home Router",
                        .Manufacturer = "ASUSTeK Computer Inc.",
                        .ModelName = "RT-AX58U",
                        .ModelNumber = "3.0.0.4"}));
  EXPECT_EQ(devices[1].DeviceType, "urn:schemas-upnp-org:device:WANDevice:1");
  EXPECT_EQ(devices[1].ModelName, "after the list") << "a field after an embedded device";
  EXPECT_EQ(devices[2].FriendlyName, "WANConnectionDevice");
}

TEST(UpnpDescriptionTest, PrefixesEntitiesAndCleaning) {
  const auto devices = ReadUpnpDescription(
      "<u:root xmlns:u=\"urn:schemas-upnp-org:device-1-0\"><u:device>"
      "<u:deviceType>urn:schemas-upnp-org:device:MediaServer:1</u:deviceType>"
      "<u:friendlyName>Tom &amp; Anna&#x2019;s \xe2\x80\xae"
      "NAS</u:friendlyName>"
      "<u:modelName><![CDATA[ReadyNAS <Pro>]]></u:modelName>"
      "</u:device></u:root>");
  ASSERT_THAT(devices, SizeIs(1));
  EXPECT_EQ(devices[0].FriendlyName,
            "Tom & Anna\xe2\x80\x99s \xe2\x9f\xa8U+202E\xe2\x9f\xa9"
            "NAS");
  EXPECT_EQ(devices[0].ModelName, "ReadyNAS <Pro>");
}

TEST(UpnpDescriptionTest, RefusesWhatIsUnsafeOrMalformed) {
  const std::string laughs =
      "<?xml version=\"1.0\"?><!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
      "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><root><device><deviceType>&b;</deviceType>"
      "</device></root>";
  EXPECT_THAT(ReadUpnpDescription(laughs), IsEmpty());
  const std::string external =
      "<?xml version=\"1.0\"?><!DOCTYPE r SYSTEM \"file:///etc/passwd\"><root><device>"
      "<deviceType>x</deviceType></device></root>";
  EXPECT_THAT(ReadUpnpDescription(external), IsEmpty());
  EXPECT_THAT(ReadUpnpDescription("<root><device><deviceType>x</deviceType></device>"), IsEmpty());
  EXPECT_THAT(ReadUpnpDescription("not xml"), IsEmpty());
  EXPECT_THAT(ReadUpnpDescription(""), IsEmpty());

  std::string deep = "<root><device><deviceType>x</deviceType>";
  for (std::size_t i = 0; i < kMaxUpnpDepth; ++i) deep += "<a>";
  for (std::size_t i = 0; i < kMaxUpnpDepth; ++i) deep += "</a>";
  EXPECT_THAT(ReadUpnpDescription(deep + "</device></root>"), IsEmpty());

  std::string large = std::string(kGateway);
  large.insert(large.find("<root"), kMaxDescription, ' ');
  EXPECT_THAT(ReadUpnpDescription(large), IsEmpty());
}

TEST(UpnpDescriptionTest, CountsAndLengthsAreBounded) {
  std::string many = "<root>";
  for (std::size_t i = 0; i < kMaxUpnpDevices + 5; ++i) {
    many += "<device><deviceType>urn:x:device:D" + std::to_string(i) + ":1</deviceType></device>";
  }
  many += "</root>";
  EXPECT_THAT(ReadUpnpDescription(many), SizeIs(kMaxUpnpDevices));

  const auto longName =
      ReadUpnpDescription("<root><device><deviceType>t</deviceType><friendlyName>" +
                          std::string(5000, 'n') + "</friendlyName></device></root>");
  ASSERT_THAT(longName, SizeIs(1));
  EXPECT_EQ(longName[0].FriendlyName.size(), 256U);
  // A device inside a field, past the point where the list of devices grows: the field
  // takes its text, and it has no type of its own.
  std::string nested = "<root>";
  for (int i = 0; i < 3; ++i)
    nested += "<device><deviceType>t" + std::to_string(i) + "</deviceType></device>";
  nested +=
      "<device><friendlyName>a<device><deviceType>inner</deviceType></device>b</friendlyName>"
      "<deviceType>outer</deviceType></device></root>";
  const auto inside = ReadUpnpDescription(nested);
  ASSERT_THAT(inside, SizeIs(4));
  EXPECT_EQ(inside[3].FriendlyName, "ainnerb");
  EXPECT_EQ(inside[3].DeviceType, "outer");
  // A device without a type is left out.
  EXPECT_THAT(ReadUpnpDescription("<root><device><friendlyName>x</friendlyName></device></root>"),
              IsEmpty());
}

}  // namespace
}  // namespace identity
