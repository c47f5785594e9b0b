// The small HTTP/1.1 of a device's identity: the GET request for a device's page or
// UPnP description, the reader of its answer (status, headers, a body of at most
// kMaxHttpResponse bytes, chunked or not), what a page tells (its Server header,
// WWW-Authenticate realm and <title>), and the http URLs a device may point at.
//
//   auto request = identity::HttpGetRequest({.Host = device, .Port = 80, .Path = "/"});
//   ... send it, read at most kMaxHttpResponse bytes until the device closes ...
//   std::optional<identity::HttpPage> page = identity::ReadHttpPage(bytes, 80);
//   page->Title;  // "RT-AX58U - Login"
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "identity/evidence.h"
#include "nic/ipv4_address.h"

namespace identity {

// The most of an answer that is read: the head and the body together.
inline constexpr std::size_t kMaxHttpResponse = 64 * 1024;
inline constexpr std::size_t kMaxHttpHeaders = 64;
inline constexpr std::size_t kMaxPathLength = 1024;
// Texts taken from an answer (Server, realm, title) are cut to this many bytes.
inline constexpr std::size_t kMaxHttpText = 256;

// An http URL whose host is an IPv4 address: http://10.0.0.1:49152/rootDesc.xml.
struct HttpUrl {
  nic::IPv4Address Host{};
  std::uint16_t Port = 80;
  std::string Path = "/";  // printable ASCII, no space, starts with '/'

  bool operator==(const HttpUrl&) const = default;
};

// The URL in `text`; none unless it is "http://" with an IPv4 address, an optional port
// of 1..65535 and an optional path of at most kMaxPathLength printable bytes (a
// fragment is dropped). Names, user info, https and IPv6 give none: nothing is looked
// up or followed elsewhere.
std::optional<HttpUrl> ParseHttpUrl(std::string_view text);

// "GET /path HTTP/1.1" with Host, no credentials, no cookies, Connection: close.
std::string HttpGetRequest(const HttpUrl& url);

struct HttpResponse {
  int Status = 0;
  std::vector<std::pair<std::string, std::string>> Headers{};  // names lower case
  std::string Body{};  // de-chunked; what arrived of it, at most kMaxHttpResponse bytes

  // The first header of this (lower-case) name; none when absent.
  std::optional<std::string_view> Header(std::string_view name) const;
};

// The answer in `bytes` (cut at kMaxHttpResponse); none unless it starts with an
// HTTP/1.x status line and a complete head of at most kMaxHttpHeaders header lines.
std::optional<HttpResponse> ReadHttpResponse(std::string_view bytes);

// What the page answered on `port` says: the status, the Server header, the realm of a
// WWW-Authenticate challenge and the text of its first <title>, entities decoded, white
// space collapsed, cleaned (base::CleanName) and cut to kMaxHttpText bytes.
std::optional<HttpPage> ReadHttpPage(std::string_view bytes, std::uint16_t port);

}  // namespace identity
