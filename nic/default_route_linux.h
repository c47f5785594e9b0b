// The default routes one routing-netlink route message describes, read from its bytes;
// nic::DefaultGateway (nic/nic.h) asks the kernel's dump and picks among them.
//
//   for (const nic::detail::DefaultRoute& route : nic::detail::ReadDefaultRoutes(message, 3))
//     ... route.Gateway ... route.Metric ...
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "nic/ipv4_address.h"

namespace nic::detail {

struct DefaultRoute {
  IPv4Address Gateway;
  std::uint32_t Metric = 0;  // the route's priority: lower wins

  bool operator==(const DefaultRoute&) const = default;
};

// The IPv4 default routes of the main table out of interface `ifindex` via a gateway that
// one RTM_NEWROUTE message (its netlink header first) holds: none for another family,
// table, type or destination, a route without a gateway, or a malformed message; one per
// hop out of `ifindex` for a multipath route.
std::vector<DefaultRoute> ReadDefaultRoutes(std::span<const std::uint8_t> message, int ifindex);

}  // namespace nic::detail
