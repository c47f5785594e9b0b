// One loop on the calling thread: send what the neighbour table has room for and the
// send rate allows, wait for replies until the next deadline (or a short pacing step),
// match, expire, repeat.
// Every probe has the same timeout, so deadlines fall in send order and a queue holds them.
#include "scanner/icmp_sweep.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <random>
#include <unordered_map>
#include <unordered_set>

namespace scanner {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kEchoReply = 0;
// How often a sweep with addresses still to send looks at the table again.
constexpr auto kTableLookEvery = std::chrono::milliseconds(20);
constexpr auto kLongestWait = std::chrono::seconds(1);

struct EchoInFlight {
  std::uint16_t Sequence = 0;
  Clock::time_point Sent;
  Clock::time_point Deadline;
};

}  // namespace

std::vector<EchoAnswer> SweepEcho(EchoSocket& socket, NeighbourPacer& pacer,
                                  std::span<const nic::IPv4Address> addrs,
                                  const EchoSweepOptions& options) {
  std::vector<nic::IPv4Address> targets;
  targets.reserve(addrs.size());
  {
    std::unordered_set<nic::IPv4Address> seen;
    seen.reserve(addrs.size());
    for (const nic::IPv4Address addr : addrs) {
      if (seen.insert(addr).second) targets.push_back(addr);
    }
  }
  std::vector<EchoAnswer> answers;
  if (targets.empty()) return answers;

  const std::uint16_t identifier = socket.Identifier();
  const auto timeout = std::max(options.Timeout, std::chrono::nanoseconds(0));
  // A random first sequence number keeps a reply to an earlier sweep's probe of the
  // same address from matching this one's.
  auto sequence = static_cast<std::uint16_t>(std::random_device{}());

  std::unordered_map<nic::IPv4Address, EchoInFlight> inFlight;
  inFlight.reserve(std::min<std::size_t>(targets.size(), 4096));
  std::deque<nic::IPv4Address> byDeadline;  // addresses in send order
  std::size_t next = 0;
  base::TokenBucket bucket(options.Rate, Clock::now());
  // Ends a wait for replies as soon as the stop comes.
  const base::StopWake stopped(options.Stop);
  const auto ended = [&options](nic::IPv4Address addr, const std::optional<EchoAnswer>& answer) {
    if (options.OnProbeEnded) options.OnProbeEnded(addr, answer);
  };

  while (next < targets.size() || !inFlight.empty()) {
    if (options.Stop.stop_requested()) break;
    auto now = Clock::now();
    while (!byDeadline.empty()) {
      auto probe = inFlight.find(byDeadline.front());
      if (probe != inFlight.end() && probe->second.Deadline > now) break;
      if (probe != inFlight.end()) {
        inFlight.erase(probe);
        ended(byDeadline.front(), std::nullopt);
      }
      byDeadline.pop_front();
    }
    if (next == targets.size() && inFlight.empty()) break;

    bool sendBlocked = false;
    if (next < targets.size()) {
      std::size_t room = std::min(pacer.Room(now, inFlight.size()), bucket.Available(now));
      std::size_t sent = 0;
      for (; room > 0 && next < targets.size(); --room) {
        const nic::IPv4Address addr = targets[next];
        const auto sentAt = Clock::now();
        const int error = socket.Send(addr, sequence);
        if (error == ENOBUFS || error == EAGAIN || error == EWOULDBLOCK) {
          sendBlocked = true;  // the same address goes again after a pause
          break;
        }
        ++next;
        ++sent;
        if (error == 0) {
          inFlight.insert_or_assign(addr, EchoInFlight{sequence, sentAt, sentAt + timeout});
          byDeadline.push_back(addr);
        } else {
          ended(addr, std::nullopt);
        }
        ++sequence;
      }
      pacer.NoteSent(Clock::now(), sent);
      bucket.Spend(sent);
    }

    now = Clock::now();
    auto until = now + kLongestWait;
    if (!byDeadline.empty()) {
      auto probe = inFlight.find(byDeadline.front());
      if (probe != inFlight.end())
        until = std::min(until, probe->second.Deadline);
      else
        until = now;  // answered already: drop it from the queue at once
    }
    if (next < targets.size() || sendBlocked) until = std::min(until, now + kTableLookEvery);

    const auto waitedFor = [&inFlight](nic::IPv4Address addr) { return inFlight.contains(addr); };
    for (const EchoPacket& packet : socket.Receive(until, waitedFor, stopped)) {
      if (packet.Type != kEchoReply || packet.Identifier != identifier) continue;
      auto probe = inFlight.find(packet.Source);
      if (probe == inFlight.end() || probe->second.Sequence != packet.Sequence) continue;
      if (packet.Received >= probe->second.Deadline) continue;
      const EchoAnswer answer{packet.Source, packet.Received - probe->second.Sent, packet.TTL};
      answers.push_back(answer);
      inFlight.erase(probe);
      ended(answer.Addr, answer);
    }
  }
  return answers;
}

}  // namespace scanner
