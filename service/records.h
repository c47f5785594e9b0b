// The records the service hands out: interfaces to choose from and the devices of a
// scan. They carry values, empty where a value is missing; their text forms (and the
// "-" placeholders) are made where they are shown: the page binding and bvx-scan.
//
//   service::DeviceInfo device{.IP = nic::IPv4Address(10, 0, 0, 7), .Iface = "eth0"};
//   device.MAC = nic::MacAddress::Parse("00:1e:c2:9e:28:6b");
//   device.Hostname.empty();  // no name found
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "identity/evidence.h"
#include "identity/kind.h"
#include "nic/ipv4_address.h"
#include "nic/ipv4_prefix.h"
#include "nic/ipv6_address.h"
#include "nic/mac_address.h"

namespace service {

// One usable IPv4 address of one interface.
struct InterfaceInfo {
  std::string Name{};
  nic::IPv4Address IP{};
  nic::IPv4Prefix Subnet{};  // the network: 192.168.1.0/24
  nic::HardwareAddr MAC{};   // as the system reports it; empty when the interface has none
  bool IsWireless = false;
  std::int64_t HostCount = 0;
  // The interface's IPv6 addresses with their prefixes, in the kernel's order.
  std::vector<nic::IPv6InterfaceAddress> IPv6{};

  bool operator==(const InterfaceInfo&) const = default;
};

// What device memory adds to a record while it is on. Gone records and devices
// without a MAC address carry it empty.
struct DeviceMemory {
  std::string Label{};  // empty: none
  std::optional<std::chrono::sys_seconds> FirstSeen{};
  std::optional<std::chrono::sys_seconds> LastSeen{};

  bool operator==(const DeviceMemory&) const = default;
};

// One device of a scan: live, or gone (the IP alone, every other field empty).
struct DeviceInfo {
  nic::IPv4Address IP{};                 // 0.0.0.0 for a device seen only over IPv6 (HasIPv4 false)
  std::optional<nic::MacAddress> MAC{};  // none when the scan learned none
  std::string Hostname{};                // empty when none was found
  std::string Vendor{};                  // empty when the vendor is not listed
  std::string Iface{};                   // the scanned interface's name
  bool IsNew = false;
  bool IsGone = false;
  // What the device is (identity::Classify over what the scan learned of it); a gone
  // record's is unknown and empty.
  identity::Kind Kind = identity::Kind::kUnknown;
  std::string Model{};                      // empty: unknown
  std::string FriendlyName{};               // its own name for itself; empty: unknown
  std::vector<std::uint16_t> Ports{};       // open TCP ports, ascending
  std::vector<std::string> Services{};      // DNS-SD types it offers, sorted: "_ipp._tcp"
  std::vector<std::string> IdentifiedBy{};  // the evidence that decided Kind: "mdns:_ipp._tcp"
  // Every name the scan learned of it, with its source, in the order learned.
  std::vector<identity::SourcedName> Names{};
  // Set on every record of a scan while device memory is on, and only then.
  std::optional<DeviceMemory> Memory{};
  // Its IPv6 addresses on the link: link-local first, then unique local and global.
  std::vector<nic::IPv6Address> IPv6{};

  bool HasIPv4() const { return IP != nic::IPv4Address(); }
  bool operator==(const DeviceInfo&) const = default;
};

}  // namespace service
