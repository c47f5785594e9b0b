// Watching a scanned link's IPv6 neighbours while a scan runs: two ICMPv6 echo requests
// to the all-nodes group ff02::1 out of the scanned interface, 250 ms apart (the first
// from its link-local address, the second from its first global one when it has one, so
// that hosts answer from their global addresses too), their replies, and the kernel's
// IPv6 neighbour table as the watch begins, as it changes, and once more at the end.
// Nothing else is sent: no address of a prefix is probed one by one.
//
//   auto watch = scanner::WatchIPv6(iface, linkIndex);   // starts its own thread
//   ... the sweep ...
//   scanner::IPv6Sightings seen = watch->Finish(stop);     // joins it
#pragma once

#include <memory>
#include <stop_token>

#include "nic/nic.h"
#include "scanner/ipv6_neighbours.h"

namespace scanner {

// Gap between the two echo requests.
inline constexpr auto kICMPv6EchoGap = std::chrono::milliseconds(250);

class IPv6Watch {
 public:
  virtual ~IPv6Watch() = default;
  // Ends the watch (after both requests went out and the table was read once more)
  // and returns what it saw; a stop request ends it at once with what it saw until
  // then. Called once, from the thread that started the watch.
  virtual IPv6Sightings Finish(std::stop_token stop) = 0;
};

// Starts watching interface `iface` (index `ifIndex`) on a thread the watch owns and
// joins. An echo socket is the unprivileged ICMPv6 datagram socket where
// net.ipv4.ping_group_range allows it, else a raw one; without either (or without an
// IPv6 address on the interface) only the table is followed, and without rtnetlink
// only the replies count. Never fails.
std::unique_ptr<IPv6Watch> WatchIPv6(const nic::Interface& iface, int ifIndex);

}  // namespace scanner
