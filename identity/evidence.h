// What a device tells about itself during a scan, as typed values: the evidence the
// rule table (identity/classify.h) decides its kind, model and name from. Every text
// here was cleaned (base::CleanName) where it was read, and each list is bounded by
// its reader.
//
//   identity::Evidence evidence{.OpenPorts = {80, 9100}};
//   evidence.Services.push_back({.Type = "_ipp._tcp", .Instance = "Office printer"});
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace identity {

// One DNS-SD service instance of the device.
struct DnsSdService {
  std::string Type{};      // "_ipp._tcp"
  std::string Instance{};  // "Office printer": the instance label, without the type
  std::uint16_t Port = 0;  // from its SRV record; 0 when none was read
  std::vector<std::pair<std::string, std::string>> Txt{};  // key (as sent), value

  bool operator==(const DnsSdService&) const = default;
};

// One device of a UPnP description (the root device first, then embedded ones).
struct UpnpDevice {
  std::string DeviceType{};  // "urn:schemas-upnp-org:device:InternetGatewayDevice:1"
  std::string FriendlyName{};
  std::string Manufacturer{};
  std::string ModelName{};
  std::string ModelNumber{};

  bool operator==(const UpnpDevice&) const = default;
};

// The head and title of a device's web page (GET / on one port).
struct HttpPage {
  std::uint16_t Port = 0;
  int Status = 0;        // 200, 401, ...
  std::string Server{};  // the Server header
  std::string Realm{};   // the realm of a WWW-Authenticate challenge
  std::string Title{};   // the <title> text, white space collapsed

  bool operator==(const HttpPage&) const = default;
};

// What a NetBIOS node-status answer says the host does (its names' suffixes).
enum class NetbiosRole {
  kWorkstation,       // <00> unique
  kFileServer,        // <20>
  kDomainController,  // <1C> group
  kMasterBrowser,     // <1D> or <1B>
};

// Where a name of the device came from.
enum class NameSource {
  kDns,      // reverse DNS (PTR of its address)
  kMdns,     // its own multicast-DNS answer for its address
  kNetbios,  // its NetBIOS node-status answer
  kDnsSd,    // a DNS-SD instance name it advertises
  kUpnp,     // the friendlyName of its UPnP description
};

// One name of the device and where it came from.
struct SourcedName {
  NameSource Source = NameSource::kDns;
  std::string Name{};

  bool operator==(const SourcedName&) const = default;
};

struct Evidence {
  std::vector<UpnpDevice> Upnp{};
  std::vector<DnsSdService> Services{};
  std::vector<std::uint16_t> OpenPorts{};  // ascending
  std::vector<HttpPage> Pages{};
  std::vector<NetbiosRole> NetbiosRoles{};
  std::optional<std::uint8_t> EchoTtl{};  // the TTL of its echo reply
  std::string Hostname{};                 // the name the scan found (DNS, mDNS or NetBIOS)
  std::vector<SourcedName> Names{};       // every name the lookups learned, with its source
  std::string Vendor{};                   // from its MAC address
  bool IsGateway = false;                 // the scanned interface's default route leads to it

  bool operator==(const Evidence&) const = default;
};

}  // namespace identity
