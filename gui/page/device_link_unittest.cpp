#include "gui/page/device_link.h"

#include <gtest/gtest.h>

#include <string>

#include "testsupport/values.h"

namespace page {
namespace {

using testsupport::V4;

TEST(DeviceLinkTest, TakesTheDevicesOwnPageAndWritesItBack) {
  struct Case {
    const char* Text;
    DeviceLink Link;
    const char* URL;
  };
  const Case cases[] = {
      {"http://10.0.0.7",
       {.Secure = false, .Host = V4("10.0.0.7"), .Port = 80},
       "http://10.0.0.7/"},
      {"http://10.0.0.7/",
       {.Secure = false, .Host = V4("10.0.0.7"), .Port = 80},
       "http://10.0.0.7/"},
      {"http://10.0.0.7:80/",
       {.Secure = false, .Host = V4("10.0.0.7"), .Port = 80},
       "http://10.0.0.7/"},
      {"http://10.0.0.7:8080/",
       {.Secure = false, .Host = V4("10.0.0.7"), .Port = 8080},
       "http://10.0.0.7:8080/"},
      {"https://192.168.1.254",
       {.Secure = true, .Host = V4("192.168.1.254"), .Port = 443},
       "https://192.168.1.254/"},
      {"https://10.0.0.7:5001/",
       {.Secure = true, .Host = V4("10.0.0.7"), .Port = 5001},
       "https://10.0.0.7:5001/"},
      {"http://10.0.0.7:65535",
       {.Secure = false, .Host = V4("10.0.0.7"), .Port = 65535},
       "http://10.0.0.7:65535/"},
  };
  for (const auto& c : cases) {
    const auto link = ParseDeviceLink(c.Text);
    ASSERT_TRUE(link.has_value()) << c.Text << ": " << link.error();
    EXPECT_EQ(*link, c.Link) << c.Text;
    EXPECT_EQ(link->URL(), c.URL) << c.Text;
  }
}

TEST(DeviceLinkTest, RefusesEverythingElseSayingWhy) {
  const std::pair<const char*, const char*> cases[] = {
      {"", "not an http or https address"},
      {"ftp://10.0.0.7/", "not an http or https address"},
      {"HTTP://10.0.0.7/", "not an http or https address"},
      {"javascript:alert(1)", "not an http or https address"},
      {"file:///etc/passwd", "not an http or https address"},
      {" http://10.0.0.7/", "not an http or https address"},
      {"http://printer.lan/", "the host must be an IPv4 address"},
      {"http://10.0.0.7.evil.example/", "the host must be an IPv4 address"},
      {"http://010.0.0.7/", "the host must be an IPv4 address"},
      {"http://[fe80::1]/", "the host must be an IPv4 address"},
      {"http:///", "the host must be an IPv4 address"},
      {"http://10.0.0.7:/", "the port must be a number from 1 to 65535"},
      {"http://10.0.0.7:0/", "the port must be a number from 1 to 65535"},
      {"http://10.0.0.7:080/", "the port must be a number from 1 to 65535"},
      {"http://10.0.0.7:65536/", "the port must be a number from 1 to 65535"},
      {"http://10.0.0.7:123456/", "the port must be a number from 1 to 65535"},
      {"http://10.0.0.7:+80/", "the port must be a number from 1 to 65535"},
      {"http://10.0.0.7:80:81/", "the port must be a number from 1 to 65535"},
      {"http://10.0.0.7/admin", "only the device's own page may be opened"},
      {"http://10.0.0.7//", "only the device's own page may be opened"},
      {"http://10.0.0.7/?next=http://evil/", "only the device's own page may be opened"},
      {"http://10.0.0.7#x", "only the device's own page may be opened"},
      {"http://user:pw@10.0.0.7/", "only the device's own page may be opened"},
      {"http://evil.example@10.0.0.7/", "only the device's own page may be opened"},
      {"http://10.0.0.7\\@evil/", "only the device's own page may be opened"},
  };
  for (const auto& [text, why] : cases) {
    const auto link = ParseDeviceLink(text);
    ASSERT_FALSE(link.has_value()) << text;
    EXPECT_EQ(link.error(), why) << text;
  }
}

}  // namespace
}  // namespace page
