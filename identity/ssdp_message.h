// SSDP of a device's identity: the one M-SEARCH a scan sends to the group from the
// scanned interface, and the reader of a device's unicast answer to it.
//
//   std::string_view search = identity::SsdpSearchRequest();  // to 239.255.255.250:1900
//   std::optional<identity::SsdpReply> reply = identity::ReadSsdpReply(datagram);
//   reply->Location;  // http://10.0.0.1:49152/rootDesc.xml, when it is one we may fetch
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "identity/http_message.h"
#include "nic/ipv4_address.h"

namespace identity {

inline constexpr std::uint16_t kSsdpPort = 1900;
inline constexpr nic::IPv4Address kSsdpGroup{239, 255, 255, 250};
// Longest answer read; SSDP answers fit one datagram of the link.
inline constexpr std::size_t kSsdpMaxMessageSize = 2048;

// "M-SEARCH * HTTP/1.1" for ssdp:all, MX 1.
std::string_view SsdpSearchRequest();

struct SsdpReply {
  std::optional<HttpUrl> Location{};  // none when absent or not a URL we may fetch
  std::string Server{};               // cleaned, at most kMaxHttpText bytes
  std::string SearchTarget{};         // ST: "urn:schemas-upnp-org:device:InternetGatewayDevice:1"

  bool operator==(const SsdpReply&) const = default;
};

// The answer in `datagram`; none unless it is "HTTP/1.1 200" with a complete head.
// Only a LOCATION that is an http URL with an IPv4 host is kept (ParseHttpUrl); the
// caller fetches it only when that host is the answering address.
std::optional<SsdpReply> ReadSsdpReply(std::string_view datagram);

}  // namespace identity
