#include "identity/http_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

#include "identity/classify.h"
#include "identity/kind.h"
#include "identity/ssdp_message.h"
#include "identity/upnp_description.h"
#include "nic/ipv4_address.h"

namespace identity {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::Optional;

TEST(HttpUrlTest, OnlyHttpToAnIPv4Address) {
  EXPECT_THAT(ParseHttpUrl("http://10.0.0.1:49152/rootDesc.xml"),
              Optional(HttpUrl{.Host = {10, 0, 0, 1}, .Port = 49152, .Path = "/rootDesc.xml"}));
  EXPECT_THAT(ParseHttpUrl("HTTP://192.168.1.20"),
              Optional(HttpUrl{.Host = {192, 168, 1, 20}, .Port = 80, .Path = "/"}));
  EXPECT_THAT(ParseHttpUrl("http://10.0.0.1/desc.xml#top"),
              Optional(HttpUrl{.Host = {10, 0, 0, 1}, .Path = "/desc.xml"}));
  for (const char* bad :
       {"https://10.0.0.1/", "http://router.lan/desc.xml", "http://user:pw@10.0.0.1/",
        "http://[fe80::1]/", "http://10.0.0.1:0/", "http://10.0.0.1:65536/", "http://10.0.0.1:80x/",
        "ftp://10.0.0.1/", "http://10.0.0.1/a b", "http://10.0.0.1/\x01", "http://10.0.0.1.5/",
        "http://"}) {
    EXPECT_EQ(ParseHttpUrl(bad), std::nullopt) << bad;
  }
  EXPECT_EQ(ParseHttpUrl("http://10.0.0.1/" + std::string(kMaxPathLength, 'a')), std::nullopt);
}

TEST(HttpUrlTest, TheRequestCarriesNoCredentials) {
  const std::string request = HttpGetRequest({.Host = {10, 0, 0, 1}, .Port = 8080, .Path = "/x"});
  EXPECT_TRUE(request.starts_with("GET /x HTTP/1.1\r\nHost: 10.0.0.1:8080\r\n")) << request;
  EXPECT_TRUE(request.ends_with("Connection: close\r\n\r\n"));
  EXPECT_THAT(request, Not(HasSubstr("Authorization")));
  EXPECT_THAT(request, Not(HasSubstr("Cookie")));
  EXPECT_THAT(HttpGetRequest({.Host = {10, 0, 0, 1}}), HasSubstr("Host: 10.0.0.1\r\n"));
}

TEST(HttpPageTest, ReadsStatusServerRealmAndTitle) {
  const std::vector<std::tuple<std::string, int, std::string, std::string, std::string>> cases = {
      {"HTTP/1.1 200 OK\r\nServer: lighttpd/1.4.59\r\nContent-Type: text/html\r\n\r\n"
       "<!DOCTYPE html><html><head><meta charset=utf-8>\n<TITLE>\n  OpenWrt -\n LuCI "
       "</TITLE></head><body><title>second</title></body></html>",
       200, "lighttpd/1.4.59", "", "OpenWrt - LuCI"},
      {"HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"NETGEAR R7000\"\r\n"
       "Content-Length: 0\r\n\r\n",
       401, "", "NETGEAR R7000", ""},
      {"HTTP/1.1 401 Unauthorized\r\nwww-authenticate: Digest realm=IPCamera, nonce=\"1\"\r\n\r\n",
       401, "", "IPCamera", ""},
      {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
       "7\r\n<title>\r\n12;ext=1\r\nAT&amp;T &#x263A; \r\ne\r\nRouter</title>\r\n0\r\n\r\n",
       200, "", "", "AT&T \xe2\x98\xba Router"},
      {"HTTP/1.1 200 OK\r\nContent-Length: 20\r\n\r\n<title>cut short here</title>", 200, "", "",
       "cut short her"},
      {"HTTP/1.1 200 OK\r\n\r\n<titles>no</titles><title lang=en>Printer\xe2\x80\xae"
       "evil</title>",
       200, "", "",
       "Printer\xe2\x9f\xa8U+202E\xe2\x9f\xa9"
       "evil"},
      {"HTTP/1.1 302 Found\r\nLocation: http://example.com/\r\nServer: Boa\x1b[2J\r\n\r\n", 302,
       "Boa[2J", "", ""},
  };
  for (const auto& [bytes, status, server, realm, title] : cases) {
    const auto page = ReadHttpPage(bytes, 80);
    ASSERT_TRUE(page.has_value()) << bytes;
    EXPECT_EQ(page->Port, 80);
    EXPECT_EQ(page->Status, status) << bytes;
    EXPECT_EQ(page->Server, server) << bytes;
    EXPECT_EQ(page->Realm, realm) << bytes;
    EXPECT_EQ(page->Title, title) << bytes;
  }
}

TEST(HttpPageTest, BoundsAndMalformedAnswers) {
  for (const char* bad : {"", "HTTP/1.1 200 OK\r\n", "HTTP/1.1 200 OK\r\nServer: x\r\n",
                          "SSH-2.0-dropbear\r\n\r\n", "HTTP/1.1 2000 OK\r\n\r\n",
                          "HTTP/1.1 20x OK\r\n\r\n", "HTTP/1.1 200 OK\r\nno colon\r\n\r\n",
                          "HTTP/1.1 200 OK\r\n: empty name\r\n\r\n", "HTTP/2 200\r\n\r\n"}) {
    EXPECT_EQ(ReadHttpPage(bad, 80), std::nullopt) << bad;
  }
  std::string manyHeaders = "HTTP/1.1 200 OK\r\n";
  for (std::size_t i = 0; i <= kMaxHttpHeaders; ++i)
    manyHeaders += "X-" + std::to_string(i) + ": 1\r\n";
  EXPECT_EQ(ReadHttpPage(manyHeaders + "\r\n", 80), std::nullopt);

  // A title that never closes is read up to its bound; one past 64 KB is not read.
  const std::string longTitle = "HTTP/1.1 200 OK\r\n\r\n<title>" + std::string(10000, 'x');
  EXPECT_EQ(ReadHttpPage(longTitle, 80)->Title.size(), kMaxHttpText);
  const std::string late =
      "HTTP/1.1 200 OK\r\n\r\n" + std::string(kMaxHttpResponse, ' ') + "<title>late</title>";
  EXPECT_EQ(ReadHttpPage(late, 80)->Title, "");
  // Cutting keeps whole UTF-8 characters.
  std::string wide = "HTTP/1.1 200 OK\r\n\r\n<title>a";
  for (int i = 0; i < 200; ++i) wide += "\xe2\x98\xba";
  const std::string cut = ReadHttpPage(wide + "</title>", 80)->Title;
  EXPECT_LE(cut.size(), kMaxHttpText);
  EXPECT_EQ((cut.size() - 1) % 3, 0U);
}

TEST(SsdpReplyTest, ReadsTheLocationWeMayFetch) {
  const std::string answer =
      "HTTP/1.1 200 OK\r\nCACHE-CONTROL: max-age=120\r\nST: "
      "urn:schemas-upnp-org:device:InternetGatewayDevice:1\r\nUSN: uuid:1234::urn:x\r\nEXT:\r\n"
      "SERVER: Debian/12 UPnP/1.1 MiniUPnPd/2.3.3\r\nLOCATION: "
      "http://10.77.9.1:5000/rootDesc.xml\r\n"
      "\r\n";
  const auto reply = ReadSsdpReply(answer);
  ASSERT_TRUE(reply.has_value());
  EXPECT_THAT(reply->Location,
              Optional(HttpUrl{.Host = {10, 77, 9, 1}, .Port = 5000, .Path = "/rootDesc.xml"}));
  EXPECT_EQ(reply->Server, "Debian/12 UPnP/1.1 MiniUPnPd/2.3.3");
  EXPECT_EQ(reply->SearchTarget, "urn:schemas-upnp-org:device:InternetGatewayDevice:1");

  const auto elsewhere =
      ReadSsdpReply("HTTP/1.1 200 OK\r\nLOCATION: https://cloud.example.com/desc.xml\r\n\r\n");
  ASSERT_TRUE(elsewhere.has_value());
  EXPECT_EQ(elsewhere->Location, std::nullopt);

  EXPECT_EQ(ReadSsdpReply("NOTIFY * HTTP/1.1\r\nHOST: 239.255.255.250:1900\r\n\r\n"), std::nullopt);
  EXPECT_EQ(ReadSsdpReply(SsdpSearchRequest()), std::nullopt) << "our own search, looped back";
  EXPECT_EQ(ReadSsdpReply("HTTP/1.1 404 Not Found\r\n\r\n"), std::nullopt);
  EXPECT_EQ(ReadSsdpReply(answer + std::string(kSsdpMaxMessageSize, ' ')), std::nullopt);
}

TEST(SsdpReplyTest, TheSearchAsksEveryDeviceToAnswerWithinASecond) {
  const std::string_view search = SsdpSearchRequest();
  EXPECT_TRUE(search.starts_with("M-SEARCH * HTTP/1.1\r\n"));
  EXPECT_THAT(std::string(search), HasSubstr("MAN: \"ssdp:discover\"\r\n"));
  EXPECT_THAT(std::string(search), HasSubstr("MX: 1\r\n"));
  EXPECT_THAT(std::string(search), HasSubstr("ST: ssdp:all\r\n"));
  EXPECT_TRUE(search.ends_with("\r\n\r\n"));
}

}  // namespace
}  // namespace identity

namespace identity {
namespace {

std::string CapturedText(const std::string& path) {
  std::ifstream in("fuzz/corpus/" + path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// What busybox httpd, minidlna and miniupnpd sent on the test LAN, read and classified.
TEST(CapturedAnswersTest, ReadAndClassifiedAsTheDevicesMeantThem) {
  const auto page = ReadHttpPage(CapturedText("http_page/busybox-title"), 80);
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->Status, 200);
  EXPECT_EQ(page->Title, "Printer Status");
  EXPECT_EQ(Classify({.Pages = {*page}}).DeviceKind, Kind::kPrinter);

  const auto login = ReadHttpPage(CapturedText("http_page/busybox-realm"), 80);
  ASSERT_TRUE(login.has_value());
  EXPECT_EQ(login->Status, 401);
  EXPECT_EQ(login->Realm, "IP Camera");
  EXPECT_EQ(Classify({.Pages = {*login}}).DeviceKind, Kind::kCamera);

  const auto ssdp = ReadSsdpReply(CapturedText("ssdp_reply/minidlna-rootdevice"));
  ASSERT_TRUE(ssdp.has_value());
  EXPECT_EQ(ssdp->Server, "Debian DLNADOC/1.50 UPnP/1.0 MiniDLNA/1.3.0");
  ASSERT_TRUE(ssdp->Location.has_value());
  EXPECT_EQ(ssdp->Location->Port, 8200);
  EXPECT_EQ(ssdp->Location->Path, "/rootDesc.xml");

  const auto devices = ReadUpnpDescription(CapturedText("upnp_description/miniupnpd-igd2.xml"));
  ASSERT_EQ(devices.size(), 3U);
  const Identity router = Classify({.Upnp = devices});
  EXPECT_EQ(router.DeviceKind, Kind::kRouter);
  EXPECT_EQ(router.Model, "Example Router HR-1000");
  EXPECT_EQ(router.FriendlyName, "Home Router");
  EXPECT_EQ(router.IdentifiedBy, std::vector<std::string>{"upnp:InternetGatewayDevice"});
}

}  // namespace
}  // namespace identity
