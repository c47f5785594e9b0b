// identity::SsdpSearch: the scan's one SSDP search from the scanned interface and the
// LOCATIONs its answers give. Send() sends "M-SEARCH * HTTP/1.1" (ssdp:all, MX 1) to
// 239.255.255.250:1900 from a socket bound to the interface's address (multicast TTL 2,
// not looped back); the answers come by unicast to that socket. An answer counts only
// from an address inside the subnet, read by identity::ReadSsdpReply, and its LOCATION
// only when it is an http URL whose host is that same answering address. It fetches
// nothing: the caller fetches the description of each location it is told.
//
//   auto search = identity::SsdpSearch::Open(loop, {.InterfaceIP = iface.IP,
//                                                   .Subnet = iface.Subnet},
//       [](nic::IPv4Address device, const identity::HttpUrl& location) {
//         ... http://10.0.0.1:49152/rootDesc.xml, fetch it if `device` is being gathered ...
//       });
//   (*search)->Send();                      // as the sweep starts
//   (*search)->LocationsOf(device);         // what `device` said so far, for a later look
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/reactor.h"
#include "identity/http_message.h"
#include "identity/ssdp_message.h"
#include "nic/ipv4_address.h"
#include "nic/ipv4_prefix.h"

namespace identity {

struct SsdpSearchSettings {
  nic::IPv4Address InterfaceIP{};  // the scanned interface's own address
  nic::IPv4Prefix Subnet{};        // answers count only from addresses inside it
  // Where the search goes: the SSDP group, or a unicast address and port in tests.
  nic::IPv4Address Destination = kSsdpGroup;
  std::uint16_t Port = kSsdpPort;
};

inline constexpr int kSsdpMulticastTTL = 2;  // UPnP 1.1's default
inline constexpr std::size_t kSsdpMaxLocationsPerDevice = 4;
inline constexpr std::size_t kSsdpMaxDevices = 256;  // answering addresses kept per scan
inline constexpr int kSsdpSendsPerScan = 3;          // Send() beyond this sends nothing

// Threading: Open, every method, the destructor and every `onLocation` run on the
// loop's thread (the destructor also after the loop has stopped).
class SsdpSearch {
 public:
  // A location new for `device`: at most kSsdpMaxLocationsPerDevice per address and
  // kSsdpMaxDevices addresses. It may call the search's methods and may drop it.
  using OnLocation = std::function<void(nic::IPv4Address device, const HttpUrl& location)>;

  // Opens the search's socket on the interface's address and watches it on `loop`,
  // which must outlive the search; fails when the socket cannot be opened or bound
  // ("searching for UPnP devices: ...").
  static std::expected<std::unique_ptr<SsdpSearch>, base::Error> Open(base::Reactor& loop,
                                                                      SsdpSearchSettings settings,
                                                                      OnLocation onLocation);

  virtual ~SsdpSearch() = default;  // stops reading; `onLocation` is not called again

  // Sends the search once; answers are read from then on, until the search is dropped.
  // Fails when the datagram cannot leave ("searching for UPnP devices: sending: ...").
  virtual std::expected<void, base::Error> Send() = 0;

  // The locations `device` gave so far, in the order they came.
  virtual std::vector<HttpUrl> LocationsOf(nic::IPv4Address device) const = 0;
};

}  // namespace identity
