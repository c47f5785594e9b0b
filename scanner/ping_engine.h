// The choice of how a sweep pings: an ICMP socket inside the process (unprivileged
// datagram or raw) or the system's ping command per address. Opens the engine once and
// sweeps with it, returning the sweep's usual PingResult records.
//
//   auto sweeper = scanner::PingSweeper::Open(scanner::PingEngine::kAuto, iface);
//   if (!sweeper) return sweeper.error();  // only a forced engine can fail
//   auto swept = sweeper->Sweep(iface.Hosts(), {.Concurrency = 128, .Timeout = 1s},
//                               [](const scanner::PingResult& r) { ... }, stop);
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "nic/nic.h"
#include "scanner/icmp_sweep.h"
#include "scanner/ping.h"

namespace scanner {

enum class PingEngine {
  kAuto,    // the first of socket, raw and system that opens
  kSocket,  // unprivileged ICMP datagram socket
  kRaw,     // raw ICMP socket (CAP_NET_RAW)
  kSystem,  // the ping command, once per address
};

// "auto", "socket", "raw", "system".
std::string_view PingEngineName(PingEngine engine);
std::optional<PingEngine> ParsePingEngine(std::string_view name);

// An opened engine. Copies share the socket; one sweep at a time across them.
class PingSweeper {
 public:
  // Opens `engine` for sweeping the subnet on interface `iface` (whose neighbour
  // settings pace the socket engines, and whose address and MAC send the ARP
  // requests). kAuto never fails: the system engine is its last choice. A forced engine
  // that cannot open fails with
  // "ping engine socket: opening an ICMP datagram socket: <reason>".
  static std::expected<PingSweeper, base::Error> Open(PingEngine engine, nic::Interface iface);
  // The same for an interface known by name only: the sweep then asks nothing at the
  // link (it has no address to ask from).
  static std::expected<PingSweeper, base::Error> Open(PingEngine engine, std::string iface);

  // The engine in use: never kAuto.
  PingEngine Engine() const { return engine_; }

  // A Sweeper: probes every host unless stopped first and calls `onProbed` as each
  // probe ends. The system engine is ProcessSweep (options.Concurrency pings at once,
  // the timeout rounded down to whole seconds, "no ping program found" without ping);
  // the socket engines pace by the neighbour table instead, wait options.Timeout per
  // address from its own send, call `onProbed` from the calling thread and never fail.
  //
  // A range larger than the neighbour table lets the sweep probe at once (its ceiling,
  // NeighbourCeiling) begins with an ARP sweep (SweepArp, waiting options.Timeout after
  // each address's second request) when an ARP socket opens on the interface (needs
  // CAP_NET_RAW and the interface's own address in the range's subnet); otherwise, and
  // for every smaller range, the engine probes every host. After the ARP sweep only the
  // addresses that answered it, and the interface's own address, are probed by the
  // engine, a batch at a time while the ARP sweep goes on (on a thread of its own,
  // joined before Sweep returns); every other address is reported to `onProbed` as not
  // answered, from the calling thread, as its ARP wait ends. Every address the ARP
  // sweep asked is reported to options.OnLinkProbed too.
  //
  // Without that ARP sweep, the addresses of options.LinkCheck are asked by ARP (on a
  // thread of its own, while the engine probes every host) when an ARP socket opens,
  // and reported to options.OnLinkProbed.
  //
  // Without CAP_NET_RAW either ARP sweep runs in the helper bvx-arp-sweep (ArpHelper)
  // when it starts, with its own rate and a 1 s wait; the addresses a helper that ended
  // early left open are probed by the engine.
  //
  // ARP requests and the socket engines' probes of new addresses go at the interface's
  // base::SendRate: kWirelessSendRate when nic::IsWireless says so, else kWiredSendRate.
  std::expected<void, base::Error> Sweep(const nic::HostRange& hosts, const SweepOptions& options,
                                         const ProbeCallback& onProbed, std::stop_token stop) const;

  // Begins sweeps of more than `hosts` addresses with the ARP sweep, instead of the
  // neighbour table's ceiling. Not thread-safe: call before sweeping.
  void PresweepAboveForTesting(std::uint64_t hosts) { presweepAbove_ = hosts; }
  // Runs `program` as the ARP helper instead of the one FindArpHelper finds. Not
  // thread-safe: call before sweeping.
  void ArpHelperForTesting(std::string program) { arpHelper_ = std::move(program); }

 private:
  PingSweeper(PingEngine engine, std::shared_ptr<EchoSocket> socket, nic::Interface iface)
      : engine_(engine), socket_(std::move(socket)), iface_(std::move(iface)) {}

  PingEngine engine_;
  std::shared_ptr<EchoSocket> socket_;          // empty for the system engine
  nic::Interface iface_;                        // only its Name when opened by name
  std::optional<std::uint64_t> presweepAbove_;  // the neighbour ceiling when empty
  std::optional<std::string> arpHelper_;        // FindArpHelper's when empty
};

}  // namespace scanner
