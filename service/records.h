// The records the service hands out: interfaces to choose from and the devices of a scan.
#pragma once

#include <cstdint>
#include <string>

namespace service {

// One usable IPv4 address of one interface.
struct InterfaceInfo {
  std::string Name{};
  std::string IP{};    // dotted decimal
  std::string CIDR{};  // "192.168.1.0/24"
  std::string MAC{};   // lower-case pairs joined by ":", "-" when none
  bool IsWireless = false;
  std::int64_t HostCount = 0;

  bool operator==(const InterfaceInfo&) const = default;
};

// One device of a scan: live (placeholders "-" for missing values) or gone (every
// text but IP empty).
struct DeviceInfo {
  std::string IP{};
  std::string MAC{};
  std::string Hostname{};
  std::string Vendor{};
  std::string Iface{};
  bool IsNew = false;
  bool IsGone = false;

  bool operator==(const DeviceInfo&) const = default;
};

}  // namespace service
