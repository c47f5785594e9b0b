// The multicast-DNS (RFC 6762) reverse lookup: the name a device on this link gives
// itself, e.g. "kitchen-pi.local" for 192.168.1.23.
//
//   std::string name = resolver::QueryMdnsName("192.168.1.23");  // "" when none answers
#pragma once

#include <netinet/in.h>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "resolver/internal/mdns_message.h"

namespace resolver {

// How long one lookup listens at most. A responder delays a multicast answer by up to
// 500 ms, so this leaves room for it and for the network.
inline constexpr std::chrono::milliseconds kMdnsTimeLimit{1000};

// The PTR name of the IPv4 address `addr` (dotted text) without its trailing dot, or
// empty text when none arrives within kMdnsTimeLimit, the address is not on a subnet
// of this machine, or anything fails. Asks "d.c.b.a.in-addr.arpa" at once as a
// one-shot query to 224.0.0.251:5353 out of the interface whose subnet holds the
// address, and directly to the host's port 5353, and listens on port 5353 (shared with
// any responder that holds it) for answers sent by multicast. Answers must come from a
// link-local or local-subnet address. Ends early when the host refuses port 5353.
// Thread-safe: every call has its own sockets, all closed before it returns.
std::string QueryMdnsName(const std::string& addr);

namespace detail {

// Where and how one lookup asks. QueryMdnsName fills it from the machine's interfaces.
struct MdnsQuery {
  in_addr Host{};
  // Subnets that answers may come from (besides link-local addresses).
  std::vector<Subnet> Subnets;
  // Address of the interface to send the multicast query from; nullopt: no multicast
  // query and no listening on the shared port.
  std::optional<in_addr> MulticastInterface;
  std::uint16_t Port = kMdnsPort;  // the host's port, the group's port and the shared port
  std::chrono::nanoseconds TimeLimit = kMdnsTimeLimit;
};

// The subnet of `interfaces` that holds `host`, as a lookup needs it: every subnet for
// the source check and the first interface holding the host for the multicast query.
struct LocalInterface {
  in_addr Address{};
  Subnet Net;
};
MdnsQuery PlanMdnsQuery(in_addr host, const std::vector<LocalInterface>& interfaces);

// The exchange itself (platform unit). Lets tests ask a responder on loopback at any
// port without privileges.
std::string QueryMdnsNameForTesting(const MdnsQuery& query);

}  // namespace detail
}  // namespace resolver
