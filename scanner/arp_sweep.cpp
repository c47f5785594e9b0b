// The packet layout (RFC 826 for Ethernet and IPv4) and the sweep's loop on the calling
// thread: spend the token bucket's allowance on due second requests first and new
// addresses next, wait for replies until the next deadline or pacing step, match, expire, repeat.
// Every address has the same retry delay and wait, so both queues stay in send order.
#include "scanner/arp_sweep.h"

#include <algorithm>
#include <cerrno>
#include <deque>
#include <unordered_set>

#include "base/byte_order.h"

namespace scanner {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint16_t kHardwareEthernet = 1;
constexpr std::uint16_t kProtocolIPv4 = 0x0800;
constexpr std::uint16_t kOperationRequest = 1;
constexpr std::uint16_t kOperationReply = 2;

// How often the sweep sends the requests its rate allows since the last step.
constexpr auto kPacingStep = std::chrono::milliseconds(10);

struct Due {
  nic::IPv4Address Addr;
  Clock::time_point At;
};

}  // namespace

std::array<std::uint8_t, kArpPacketSize> EncodeArpRequest(const nic::MacAddress& senderMAC,
                                                          nic::IPv4Address senderIP,
                                                          nic::IPv4Address target) {
  std::array<std::uint8_t, kArpPacketSize> packet{};
  base::WriteU16(packet, 0, kHardwareEthernet);
  base::WriteU16(packet, 2, kProtocolIPv4);
  packet[4] = 6;
  packet[5] = 4;
  base::WriteU16(packet, 6, kOperationRequest);
  std::copy(senderMAC.Bytes().begin(), senderMAC.Bytes().end(), &packet[8]);
  base::WriteU32(packet, 14, senderIP.ToUint32());
  // The target hardware address (18..23) stays zero: it is what the request asks for.
  base::WriteU32(packet, 24, target.ToUint32());
  return packet;
}

std::optional<ArpReply> DecodeArpReply(std::span<const std::uint8_t> packet) {
  if (packet.size() < kArpPacketSize) return std::nullopt;
  const std::uint8_t* p = packet.data();
  const auto senderIP = base::ReadU32(packet, 14);
  if (base::ReadU16(packet, 0) != kHardwareEthernet || base::ReadU16(packet, 2) != kProtocolIPv4 ||
      p[4] != 6 || p[5] != 4 || base::ReadU16(packet, 6) != kOperationReply || !senderIP) {
    return std::nullopt;
  }
  const auto mac = nic::MacAddress::FromBytes(packet.subspan(8, 6));
  if (!mac) return std::nullopt;
  return ArpReply{nic::IPv4Address::FromUint32(*senderIP), *mac};
}

std::vector<ArpAnswer> SweepArp(ArpSocket& socket, std::span<const nic::IPv4Address> addrs,
                                const ArpSweepOptions& options) {
  std::vector<nic::IPv4Address> targets;
  targets.reserve(addrs.size());
  // The addresses asked and not yet ended.
  std::unordered_set<nic::IPv4Address> waiting;
  waiting.reserve(addrs.size());
  {
    std::unordered_set<nic::IPv4Address> seen;
    seen.reserve(addrs.size());
    for (const nic::IPv4Address addr : addrs) {
      if (seen.insert(addr).second) targets.push_back(addr);
    }
  }
  std::vector<ArpAnswer> answers;
  if (targets.empty()) return answers;

  const auto retryAfter = std::max(options.RetryAfter, std::chrono::nanoseconds(0));
  const auto wait = std::max(options.Wait, std::chrono::nanoseconds(0));
  const auto ended = [&options](nic::IPv4Address addr, std::optional<nic::MacAddress> mac) {
    if (options.OnProbeEnded) options.OnProbeEnded(addr, mac);
  };

  std::size_t next = 0;
  std::deque<Due> retries;    // second requests, due in first-send order
  std::deque<Due> deadlines;  // ends of the waits, in second-send order
  base::TokenBucket bucket(options.Rate, Clock::now());
  // Ends a wait for replies as soon as the stop comes.
  const base::StopWake stopped(options.Stop);

  while (next < targets.size() || !waiting.empty()) {
    if (options.Stop.stop_requested()) break;
    auto now = Clock::now();
    while (!deadlines.empty() && deadlines.front().At <= now) {
      if (waiting.erase(deadlines.front().Addr) != 0) ended(deadlines.front().Addr, std::nullopt);
      deadlines.pop_front();
    }
    if (next == targets.size() && waiting.empty()) break;
    std::size_t allowance = bucket.Available(now);

    bool sendBlocked = false;
    while (allowance > 0 && !options.Stop.stop_requested()) {
      while (!retries.empty() && !waiting.contains(retries.front().Addr)) retries.pop_front();
      const bool retry = !retries.empty() && retries.front().At <= now;
      if (!retry && next == targets.size()) break;
      const nic::IPv4Address addr = retry ? retries.front().Addr : targets[next];
      const int error = socket.Send(addr);
      if (error == ENOBUFS || error == EAGAIN || error == EWOULDBLOCK) {
        sendBlocked = true;  // the same request goes again after a pause
        break;
      }
      --allowance;
      bucket.Spend(1);
      const auto sentAt = Clock::now();
      if (retry) {
        retries.pop_front();
        deadlines.push_back({addr, sentAt + wait});
      } else {
        ++next;
        waiting.insert(addr);
        retries.push_back({addr, sentAt + retryAfter});
      }
    }

    now = Clock::now();
    auto until = now + kPacingStep;
    if (next == targets.size() && !sendBlocked) {
      // Nothing new to send: sleep until the next retry or deadline, or the stop.
      until = now + std::chrono::seconds(1);
      while (!retries.empty() && !waiting.contains(retries.front().Addr)) retries.pop_front();
      if (!retries.empty()) until = std::min(until, std::max(now, retries.front().At));
      if (!deadlines.empty()) until = std::min(until, deadlines.front().At);
    }

    const auto waitedFor = [&waiting](nic::IPv4Address addr) { return waiting.contains(addr); };
    for (const ArpReply& reply : socket.Receive(until, waitedFor, stopped)) {
      if (waiting.erase(reply.SenderIP) == 0) continue;
      answers.push_back(ArpAnswer{reply.SenderIP, reply.SenderMAC});
      ended(reply.SenderIP, reply.SenderMAC);
    }
  }
  return answers;
}

}  // namespace scanner
