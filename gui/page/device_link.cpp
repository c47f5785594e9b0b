#include "gui/page/device_link.h"

#include <cstddef>

namespace page {

std::string DeviceLink::URL() const {
  std::string url = Secure ? "https://" : "http://";
  url += Host.String();
  if (Port != (Secure ? 443 : 80)) url += ":" + std::to_string(Port);
  return url + "/";
}

std::expected<DeviceLink, std::string> ParseDeviceLink(std::string_view text) {
  DeviceLink link;
  if (text.starts_with("https://")) {
    link.Secure = true;
    link.Port = 443;
    text.remove_prefix(8);
  } else if (text.starts_with("http://")) {
    text.remove_prefix(7);
  } else {
    return std::unexpected("not an http or https address");
  }
  if (text.ends_with('/')) text.remove_suffix(1);
  // Anything after the address and port (a path, a query, a user before an '@') means a
  // page other than the device's own.
  if (text.find_first_of("/?#@\\") != std::string_view::npos) {
    return std::unexpected("only the device's own page may be opened");
  }
  const std::size_t colon = text.find(':');
  const auto host = nic::IPv4Address::Parse(text.substr(0, colon));
  if (!host) return std::unexpected("the host must be an IPv4 address");
  link.Host = *host;
  if (colon != std::string_view::npos) {
    const std::string_view port = text.substr(colon + 1);
    unsigned value = 0;
    bool ok = !port.empty() && port.size() <= 5 && port.front() != '0';
    for (const char c : port) {
      ok = ok && c >= '0' && c <= '9';
      if (ok) value = value * 10 + static_cast<unsigned>(c - '0');
    }
    if (!ok || value < 1 || value > 65535) {
      return std::unexpected("the port must be a number from 1 to 65535");
    }
    link.Port = static_cast<std::uint16_t>(value);
  }
  return link;
}

}  // namespace page
