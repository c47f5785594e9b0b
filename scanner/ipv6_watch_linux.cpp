// The IPv6 watch of Linux: one thread polls an rtnetlink socket (neighbour events, and
// dumps of the AF_INET6 table) and one or two ICMPv6 sockets, a bounded number of
// datagrams each per turn, and looks at its stop between turns. A datagram ("ping")
// socket gets its identifier from the kernel and only the replies carrying it; a raw
// one gets every ICMPv6 message of the namespace, filtered to echo replies here.
#include <net/if.h>
#include <netinet/icmp6.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <random>
#include <thread>
#include <utility>
#include <vector>

#include "base/socket_io.h"
#include "base/stop_wake_linux.h"
#include "base/unique_fd.h"
#include "scanner/internal/neighbour_table_linux.h"
#include "scanner/ipv6_watch.h"

namespace scanner {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint32_t kFirstDump = 1;
constexpr std::uint32_t kLastDump = 2;
// How long the watch waits for replies after its last request before the final read.
constexpr auto kReplyWait = std::chrono::milliseconds(250);
// The longest a dump may take before the watch goes on without it.
constexpr auto kDumpTimeout = std::chrono::seconds(1);
constexpr auto kTurn = std::chrono::milliseconds(20);

struct EchoSocket6 {
  base::UniqueFd Fd;
  bool Raw = false;
  std::uint16_t Identifier = 0;  // a raw socket's own; the kernel's on a datagram socket
};

// An ICMPv6 socket that sends out of `ifIndex` only, from `source` when it is set.
std::optional<EchoSocket6> OpenEcho6(int ifIndex, const std::optional<nic::IPv6Address>& source,
                                     std::uint16_t identifier) {
  EchoSocket6 echo;
  if (auto dgram = base::OpenSocket(AF_INET6, SOCK_DGRAM | SOCK_NONBLOCK, IPPROTO_ICMPV6)) {
    echo.Fd = *std::move(dgram);
  } else if (auto raw = base::OpenSocket(AF_INET6, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_ICMPV6)) {
    echo.Fd = *std::move(raw);
    echo.Raw = true;
    echo.Identifier = identifier;
    icmp6_filter filter;
    ICMP6_FILTER_SETBLOCKALL(&filter);
    ICMP6_FILTER_SETPASS(ICMP6_ECHO_REPLY, &filter);
    ::setsockopt(echo.Fd.Get(), IPPROTO_ICMPV6, ICMP6_FILTER, &filter, sizeof filter);
  } else {
    return std::nullopt;
  }
  const int fd = echo.Fd.Get();
  const unsigned index = static_cast<unsigned>(ifIndex);
  const int hops = 1;
  const int noLoop = 0;
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, sizeof hops);
  ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_LOOP, &noLoop, sizeof noLoop);
  sockaddr_in6 local{};
  local.sin6_family = AF_INET6;
  if (source) {
    std::memcpy(&local.sin6_addr, source->Bytes().data(), 16);
    if (source->IsLinkLocal()) local.sin6_scope_id = index;
  }
  // A bind to the unspecified address still gives a datagram socket its identifier.
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return std::nullopt;
  }
  if (!echo.Raw) {
    sockaddr_in6 bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length) == 0) {
      echo.Identifier = ntohs(bound.sin6_port);
    }
  }
  return echo;
}

class LinuxIPv6Watch final : public IPv6Watch {
 public:
  LinuxIPv6Watch(const nic::Interface& iface, int ifIndex)
      : ifIndex_(ifIndex), ownMAC_(nic::MacAddress::FromBytes(iface.MAC)) {
    for (const auto& addr : iface.IPv6) {
      if (addr.IP.IsRoutableUnicast() && !addr.Temporary && !global_) global_ = addr.IP;
      if (addr.IP.IsLinkLocal()) hasLinkLocal_ = true;
      prefixes_.push_back(addr);
    }
    thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  }

  IPv6Sightings Finish(std::stop_token stop) override {
    finishing_.store(true);
    {
      // The thread's own stop wakes its wait at once.
      std::stop_source own = thread_.get_stop_source();
      const std::stop_callback forward(stop, [&own] { own.request_stop(); });
      thread_.join();
    }
    return std::move(seen_);
  }

 private:
  void Run(const std::stop_token& stop) {
    std::mt19937 random(std::random_device{}());
    const auto identifier = static_cast<std::uint16_t>(random());
    auto table = detail::NeighbourSocket::Open();
    bool dumping = table && table->RequestDump(kFirstDump, AF_INET6).has_value();
    bool inFirstDump = dumping;  // its entries show the table as the scan began
    auto dumpDeadline = Clock::now() + kDumpTimeout;
    std::vector<EchoSocket6> sockets;
    // An interface without an IPv6 address has no source to send from.
    if (hasLinkLocal_) {
      if (auto first = OpenEcho6(ifIndex_, std::nullopt, identifier)) {
        sockets.push_back(*std::move(first));
      }
      if (global_ && !sockets.empty()) {
        if (auto second = OpenEcho6(ifIndex_, global_, identifier)) {
          sockets.push_back(*std::move(second));
        }
      }
    }
    const auto start = Clock::now();
    std::array<std::optional<Clock::time_point>, 2> sendAt = {start, start + kICMPv6EchoGap};
    if (sockets.empty()) sendAt = {};
    Clock::time_point lastSend = start;
    bool finalAsked = false;
    // The stop ends a turn's wait at once.
    const base::StopWake stopped(stop);
    while (!stop.stop_requested()) {
      const auto now = Clock::now();
      // The two requests, 250 ms apart: the second from the global address's socket.
      for (std::size_t i = 0; i < sendAt.size(); ++i) {
        if (!sendAt[i] || now < *sendAt[i]) continue;
        sendAt[i].reset();
        const EchoSocket6& echo = sockets[std::min(i, sockets.size() - 1)];
        Send(echo, static_cast<std::uint16_t>(i + 1));
        lastSend = now;
      }
      const bool sendsLeft = sendAt[0] || sendAt[1];
      if (dumping && now >= dumpDeadline) dumping = inFirstDump = false;
      if (finishing_.load() && !sendsLeft && !dumping && now >= lastSend + kReplyWait) {
        if (finalAsked || !table) break;
        // The table once more, now that the replies are in.
        finalAsked = true;
        dumping = table->RequestDump(kLastDump, AF_INET6).has_value();
        dumpDeadline = Clock::now() + kDumpTimeout;
        if (!dumping) break;
      }
      std::vector<pollfd> polled = {stopped.Entry()};
      if (table) polled.push_back({table->Fd(), POLLIN, 0});
      for (const auto& echo : sockets) polled.push_back({echo.Fd.Get(), POLLIN, 0});
      auto until = Clock::now() + kTurn;
      for (const auto& at : sendAt) {
        if (at) until = std::min(until, *at);
      }
      // A failed poll is a turn like any other: the reads below find nothing waiting.
      (void)base::Poll(polled, until);
      if (table) {
        const std::uint32_t sequence = finalAsked ? kLastDump : kFirstDump;
        const auto turn = table->ReadWaiting(
            sequence, detail::RouteVisitor{.OnIPv6Neighbour = [&](const IPv6Neighbour& entry) {
              if (entry.IfIndex != ifIndex_ || IsOwn(entry)) return;
              // The last dump shows the table as it is, like the first.
              seen_.Entry(entry, !inFirstDump && !finalAsked);
            }});
        if (turn.Dump != detail::DumpProgress::kMore) dumping = inFirstDump = false;
      }
      for (const auto& echo : sockets) ReadReplies(echo);
    }
  }

  void Send(const EchoSocket6& echo, std::uint16_t sequence) {
    const auto request = EncodeICMPv6EchoRequest(echo.Identifier, sequence);
    sockaddr_in6 to{};
    to.sin6_family = AF_INET6;
    to.sin6_addr.s6_addr[0] = 0xff;  // ff02::1, the link's every node
    to.sin6_addr.s6_addr[1] = 0x02;
    to.sin6_addr.s6_addr[15] = 0x01;
    to.sin6_scope_id = static_cast<std::uint32_t>(ifIndex_);
    base::SendTo(echo.Fd.Get(), request, &to, sizeof to);
  }

  // A turn's worth of replies; a source off this link, or a reply to another socket's
  // request, is dropped before anything of it is kept.
  void ReadReplies(const EchoSocket6& echo) {
    std::array<std::uint8_t, 256> buffer{};
    for (std::size_t i = 0; i < kICMPv6PacketsPerTurn; ++i) {
      sockaddr_in6 from{};
      socklen_t length = sizeof from;
      const ssize_t received = ::recvfrom(echo.Fd.Get(), buffer.data(), buffer.size(), 0,
                                          reinterpret_cast<sockaddr*>(&from), &length);
      if (received < 0) {
        if (errno == EINTR) continue;
        return;
      }
      const auto reply = DecodeICMPv6EchoReply(
          std::span<const std::uint8_t>(buffer).first(static_cast<std::size_t>(received)));
      if (!reply || (echo.Raw && reply->Identifier != echo.Identifier)) continue;
      nic::IPv6Address source(std::to_array(from.sin6_addr.s6_addr));
      if (!OnThisLink(source, from.sin6_scope_id)) continue;
      seen_.Echoed(source);
    }
  }

  // The interface's own entries (the kernel lists its own router advertisements' source).
  bool IsOwn(const IPv6Neighbour& entry) const {
    if (entry.MAC && entry.MAC == ownMAC_) return true;
    for (const auto& addr : prefixes_) {
      if (addr.IP == entry.IP) return true;
    }
    return false;
  }

  bool OnThisLink(const nic::IPv6Address& source, std::uint32_t scope) const {
    if (source.IsLinkLocal()) return scope == static_cast<std::uint32_t>(ifIndex_);
    for (const auto& addr : prefixes_) {
      if (!addr.IP.IsLinkLocal() && source.Masked(addr.PrefixLength) == addr.Network()) {
        return true;
      }
    }
    return false;
  }

  const int ifIndex_;
  const std::optional<nic::MacAddress> ownMAC_;
  std::optional<nic::IPv6Address> global_;
  bool hasLinkLocal_ = false;
  std::vector<nic::IPv6InterfaceAddress> prefixes_;
  std::atomic<bool> finishing_{false};
  IPv6Sightings seen_;   // the watch's thread alone, until joined
  std::jthread thread_;  // last: joined before the members it uses go
};

}  // namespace

std::unique_ptr<IPv6Watch> WatchIPv6(const nic::Interface& iface, int ifIndex) {
  return std::make_unique<LinuxIPv6Watch>(iface, ifIndex);
}

}  // namespace scanner
