// The ping sweep: which addresses of a subnet answer an ICMP echo. A sweep is a
// streaming engine: it reports each address as its probe ends, so the scan can act on
// answers while the sweep still runs, and it ends early when asked to stop.
//
//   scanner::Sweeper sweep = scanner::ProcessSweeper();
//   auto swept = sweep(iface.Hosts(), {.Concurrency = 128, .Timeout = 1s},
//                      [](const scanner::PingResult& r) { if (r.Alive) ... }, stop);
//   if (!swept) ... swept.error().Message();  // "no ping program found"
//
// Today's engine runs the system's ping command once per address, a bounded number at
// a time; other engines plug in behind the same Sweeper type.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "base/error.h"
#include "nic/ipv4_address.h"
#include "nic/mac_address.h"
#include "nic/nic.h"

namespace scanner {

struct PingResult {
  nic::IPv4Address IP;  // as passed in
  bool Alive = false;
  // The socket engines' round trip; the ping command's wall time, start-up included.
  std::chrono::nanoseconds RTT{};
  // The echo reply's IP TTL: from the socket engines; empty for the ping command.
  std::optional<std::uint8_t> TTL{};
};

struct SweepOptions {
  int Concurrency = 128;  // probes at once; below 1 means 100
  std::chrono::nanoseconds Timeout{};
  // Addresses to ask at the link itself (ARP) as well, where the engine can: hosts the
  // neighbour table knew, whose echo alone cannot tell whether they are still there.
  std::vector<nic::IPv4Address> LinkCheck{};
  // Called once for each address the sweep asked at the link, as that ends: with the
  // MAC it answered with, or empty. Threading: called from a thread of the sweep,
  // while onProbed may run on another; may be empty.
  std::function<void(nic::IPv4Address, std::optional<nic::MacAddress>)> OnLinkProbed{};
};

// Called once for every address whose probe has ended, answered (Alive) or not.
// Threading: called from the sweep's worker threads, several at once; must be safe for
// that and should return quickly.
using ProbeCallback = std::function<void(const PingResult&)>;

// Probes every host of the range unless stop is requested first, calls onProbed as each
// probe ends and returns once every probe it started has ended (a stop ends them
// early). Fails when no probe could run at all, naming what is missing.
using Sweeper = std::function<std::expected<void, base::Error>(
    const nic::HostRange& hosts, const SweepOptions& options, const ProbeCallback& onProbed,
    std::stop_token stop)>;

// The sweep of the system's ping command, one process per address. Fails with "no ping
// program found" when ping is not on the search path, and with "starting ping: <why>"
// when no ping process could be started for another reason.
std::expected<void, base::Error> ProcessSweep(const nic::HostRange& hosts,
                                              const SweepOptions& options,
                                              const ProbeCallback& onProbed, std::stop_token stop);

// ProcessSweep over a list of addresses, in its order.
std::expected<void, base::Error> ProcessSweepAddresses(std::span<const nic::IPv4Address> hosts,
                                                       const SweepOptions& options,
                                                       const ProbeCallback& onProbed,
                                                       std::stop_token stop);

// Pings every host, at most `concurrency` at once (100 when below 1), and returns a
// record for each address that answered, in the order the answers completed. A ping
// that cannot run counts as no answer.
std::vector<PingResult> PingSweep(const std::vector<nic::IPv4Address>& hosts, int concurrency,
                                  std::chrono::nanoseconds timeout);

// Runs "ping -c 1 -W <wait> <ip>"; returns whether it exited with status 0 and the
// time it took.
std::pair<bool, std::chrono::nanoseconds> PingHost(nic::IPv4Address ip,
                                                   std::chrono::nanoseconds timeout);

// The whole-second wait value handed to ping: the timeout truncated, at least 1.
std::string PingWaitValue(std::chrono::nanoseconds timeout);

namespace detail {

using Pinger = std::function<std::pair<bool, std::chrono::nanoseconds>(nic::IPv4Address,
                                                                       std::chrono::nanoseconds)>;

// The ping of one address that may be stopped: whether it answered and the time it
// took; an error carrying NotStartedError when the probe could not be started, or
// another error when ping ran but could not probe at all (not a "no reply").
using StoppablePinger =
    std::function<std::expected<std::pair<bool, std::chrono::nanoseconds>, base::Error>(
        nic::IPv4Address, std::chrono::nanoseconds, std::stop_token)>;

// The ping command for one address, killed when stop is requested.
std::expected<std::pair<bool, std::chrono::nanoseconds>, base::Error> PingHostUnlessStopped(
    nic::IPv4Address ip, std::chrono::nanoseconds timeout, std::stop_token stop);

// ProcessSweep with the ping of one address supplied.
std::expected<void, base::Error> ProcessSweepWith(const nic::HostRange& hosts,
                                                  const SweepOptions& options,
                                                  const ProbeCallback& onProbed,
                                                  std::stop_token stop,
                                                  const StoppablePinger& ping);

// PingSweep with the ping of one address supplied.
std::vector<PingResult> PingSweepWith(const std::vector<nic::IPv4Address>& hosts, int concurrency,
                                      std::chrono::nanoseconds timeout, const Pinger& ping);

}  // namespace detail
}  // namespace scanner
