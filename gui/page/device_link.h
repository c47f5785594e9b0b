// A device's web page as the page asks to open it: http or https to the device's own
// IPv4 address and a port, nothing else (no name, user, path, query or fragment).
//
//   auto link = page::ParseDeviceLink("http://10.0.0.7:8080/");
//   link->Host;   // 10.0.0.7
//   link->URL();  // "http://10.0.0.7:8080/"
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "nic/ipv4_address.h"

namespace page {

struct DeviceLink {
  bool Secure = false;  // https
  nic::IPv4Address Host{};
  std::uint16_t Port = 80;

  // "http://10.0.0.7/", "https://10.0.0.7:8443/": the port written unless it is the
  // scheme's own.
  std::string URL() const;
  bool operator==(const DeviceLink&) const = default;
};

// Takes "http://" or "https://", an IPv4 address in dotted decimal, an optional ":PORT"
// (1 to 65535) and an optional "/". Fails with what is wrong ("not an http or https
// address", "the host must be an IPv4 address", "the port must be a number from 1 to
// 65535", "only the device's own page may be opened").
std::expected<DeviceLink, std::string> ParseDeviceLink(std::string_view text);

}  // namespace page
