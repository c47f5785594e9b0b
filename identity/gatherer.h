// identity::Gatherer: the evidence a scan gathers from each device it found, on the
// scan's one event loop: open TCP ports, the title and head of its web page, its DNS-SD
// services (a unicast query to its port 5353), and its UPnP description (fetched from
// the LOCATION its answer to the scan's one SSDP search gave). Every probe goes only to
// the device asked about; everything is bounded in size, time and count.
//
//   auto gatherer = identity::Gatherer::Start(loop, iface.IP, iface.Subnet);  // on the loop
//   (*gatherer)->SearchUpnp();  // once, as the sweep starts
//   (*gatherer)->SweepEnded();  // once the sweep is over: probes at full pace
//   (*gatherer)->Gather(ip, deadline, [](identity::Evidence evidence) { ... });
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <vector>

#include "base/error.h"
#include "base/reactor.h"
#include "identity/evidence.h"
#include "identity/ssdp_message.h"
#include "nic/ipv4_address.h"
#include "nic/ipv4_prefix.h"

namespace identity {

// The TCP ports every found device is asked on.
inline const std::vector<std::uint16_t> kProbedPorts = {
    21,   22,   23,   53,   80,   135,  139,  443,  445,  515,  548,  554,   631,   1400,
    3389, 5000, 5001, 5357, 5900, 7000, 8008, 8009, 8080, 8443, 9100, 32400, 49152, 62078};

// The open ports whose page (GET /) is read.
inline const std::vector<std::uint16_t> kPagePorts = {80, 8080, 5000};

struct GatherSettings {
  std::vector<std::uint16_t> Ports = kProbedPorts;
  std::vector<std::uint16_t> PagePorts = kPagePorts;
  std::uint16_t DnsSdPort = 5353;
  std::uint16_t SsdpPort = 1900;
  // Where the SSDP search goes: the group, or a unicast address in tests.
  nic::IPv4Address SsdpDestination = kSsdpGroup;
};

// Threading: Start, every method, the destructor and every `done` run on the loop's
// thread (or after the loop has stopped, for the destructor).
class Gatherer {
 public:
  virtual ~Gatherer() = default;

  // Opens the scan's sockets on `loop` for the interface at `interfaceIP` in `subnet`;
  // fails when a socket cannot be opened ("gathering device evidence: ...").
  static std::expected<std::unique_ptr<Gatherer>, base::Error> Start(base::Reactor& loop,
                                                                     nic::IPv4Address interfaceIP,
                                                                     nic::IPv4Prefix subnet,
                                                                     GatherSettings settings = {});

  // Sends the scan's one SSDP search (ssdp:all, MX 1) from the interface.
  virtual void SearchUpnp() = 0;

  // Tells that the scan's sweep has ended. Until then the devices' probes start a few
  // devices at a time and their connects at a gentler pace (identity::kSweepConnectPace),
  // so that their questions and SYNs leave the link's queues to the sweep's ARP requests
  // and pings; from then on at the full pace (kConnectPace).
  virtual void SweepEnded() = 0;

  // Gathers what the device at `ip` (one that answered this scan, inside the subnet)
  // tells until `deadline`; `done` runs once, never inside Gather and no later than the
  // deadline, with Upnp, Services, OpenPorts and Pages filled as far as they were
  // learned (the caller adds names, TTL, vendor and gateway). It runs earlier once every
  // port, page and DNS-SD question is answered and, after a search, the time for SSDP
  // answers (MX 1) has passed and their descriptions are read. A second Gather of a
  // device being gathered joins it. `done` may end the gatherer; ending the gatherer
  // drops every `done` unrun and closes every socket.
  virtual void Gather(nic::IPv4Address ip, base::Reactor::Clock::time_point deadline,
                      std::function<void(Evidence)> done) = 0;
};

}  // namespace identity
