// The choice of how a sweep pings: an ICMP socket inside the process (unprivileged
// datagram or raw) or the system's ping command per address. Opens the engine once and
// sweeps with it, returning the sweep's usual PingResult records.
//
//   auto sweeper = scanner::PingSweeper::Open(scanner::PingEngine::kAuto, "eth0");
//   if (!sweeper) return sweeper.error();  // only a forced engine can fail
//   std::vector<scanner::PingResult> live = sweeper->Sweep(hosts, 128, 1s);
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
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
  // settings pace the socket engines). kAuto never fails: the system engine is its last
  // choice. A forced engine that cannot open fails with
  // "ping engine socket: opening an ICMP datagram socket: <reason>".
  static std::expected<PingSweeper, base::Error> Open(PingEngine engine, std::string iface);

  // The engine in use: never kAuto.
  PingEngine Engine() const { return engine_; }

  // Pings every host and returns a record for each that answered, in the order the
  // answers came, each with the IP as passed in. The system engine runs `concurrency`
  // pings at once and waits `timeout` rounded down to whole seconds; the socket engines
  // pace by the neighbour table instead, wait `timeout` per address from its own send,
  // and call `onTick` (when set) about once a second.
  std::vector<PingResult> Sweep(const std::vector<nic::IPv4Address>& hosts, int concurrency,
                                std::chrono::nanoseconds timeout,
                                const std::function<void()>& onTick = {}) const;

 private:
  PingSweeper(PingEngine engine, std::shared_ptr<EchoSocket> socket, std::string iface)
      : engine_(engine), socket_(std::move(socket)), iface_(std::move(iface)) {}

  PingEngine engine_;
  std::shared_ptr<EchoSocket> socket_;  // empty for the system engine
  std::string iface_;
};

}  // namespace scanner
