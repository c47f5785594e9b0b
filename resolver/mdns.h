// Where a multicast-DNS (RFC 6762) reverse lookup asks: the plan the name-lookup loop
// follows for one address, from this machine's interfaces.
//
//   auto plan = resolver::detail::PlanMdnsQuery(host, resolver::detail::LocalInterfaces());
//   if (plan.MulticastInterface) ... ask the group out of that interface ...
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "nic/ipv4_address.h"
#include "nic/ipv4_prefix.h"
#include "resolver/internal/mdns_message.h"

namespace resolver {

// How long one lookup listens at most. A responder delays a multicast answer by up to
// 500 ms, so this leaves room for it and for the network.
inline constexpr std::chrono::milliseconds kMdnsTimeLimit{1000};

namespace detail {

// Where one lookup asks: the host directly (when it lies on this link) and, by the
// interface that holds it, the group.
struct MdnsQuery {
  nic::IPv4Address Host;
  // This machine's subnets: a host outside all of them (and outside 169.254/16) is not
  // on the link and is not asked at all.
  std::vector<nic::IPv4Prefix> Subnets;
  // Address of the interface to send the multicast query from; nullopt: no multicast
  // query and no listening on the shared port.
  std::optional<nic::IPv4Address> MulticastInterface;
};

// The subnet of `interfaces` that holds `host`, as a lookup needs it: every subnet for
// the source check and the first interface holding the host for the multicast query.
struct LocalInterface {
  nic::IPv4Address Address;
  nic::IPv4Prefix Net;  // the subnet, 192.168.1.0/24
};
MdnsQuery PlanMdnsQuery(nic::IPv4Address host, const std::vector<LocalInterface>& interfaces);

// This machine's IPv4 interfaces with their subnets; empty when they cannot be listed.
std::vector<LocalInterface> LocalInterfaces();

}  // namespace detail
}  // namespace resolver
