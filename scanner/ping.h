// The ping sweep: which addresses of a subnet answer an ICMP echo, found by running the
// system's ping command once per address, a bounded number at a time.
#pragma once

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "nic/ipv4_address.h"

namespace scanner {

struct PingResult {
  nic::IPv4Address IP;  // as passed in
  bool Alive = false;
  std::chrono::nanoseconds RTT{};  // wall time of the ping command, start-up included
};

// Pings every host, at most `concurrency` at once (100 when below 1), and returns a
// record for each address that answered, in the order the answers completed. Never
// fails: a ping that cannot run counts as no answer.
std::vector<PingResult> PingSweep(const std::vector<nic::IPv4Address>& hosts, int concurrency,
                                  std::chrono::nanoseconds timeout);

// Runs "ping -c 1 -W <wait> <addr>"; returns whether it exited with status 0 and the
// time it took.
std::pair<bool, std::chrono::nanoseconds> PingHost(const std::string& addr,
                                                   std::chrono::nanoseconds timeout);

// The whole-second wait value handed to ping: the timeout truncated, at least 1.
std::string PingWaitValue(std::chrono::nanoseconds timeout);

namespace detail {

using Pinger = std::function<std::pair<bool, std::chrono::nanoseconds>(const std::string&,
                                                                       std::chrono::nanoseconds)>;

// PingSweep with the ping of one address supplied.
std::vector<PingResult> PingSweepWith(const std::vector<nic::IPv4Address>& hosts, int concurrency,
                                      std::chrono::nanoseconds timeout, const Pinger& ping);

}  // namespace detail
}  // namespace scanner
