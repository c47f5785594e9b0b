// The socket exchange of a multicast-DNS reverse lookup on Linux.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>  // arc4random
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <utility>

#include "base/unique_fd.h"
#include "resolver/mdns.h"

namespace resolver::detail {
namespace {

using Clock = std::chrono::steady_clock;

constexpr int kMulticastTTL = 255;  // RFC 6762: every mDNS packet leaves with TTL 255
constexpr char kMdnsGroup[] = "224.0.0.251";

using base::UniqueFd;

UniqueFd UdpSocket() {
  return UniqueFd(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
}

bool SetInt(int fd, int level, int option, int value) {
  return ::setsockopt(fd, level, option, &value, sizeof(value)) == 0;
}

sockaddr_in SocketAddress(in_addr addr, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr = addr;
  sa.sin_port = htons(port);
  return sa;
}

in_addr GroupAddress() {
  in_addr group{};
  ::inet_pton(AF_INET, kMdnsGroup, &group);
  return group;
}

// A socket connected to the host's port: it only hears the host, and a refused port
// shows up as ECONNREFUSED.
UniqueFd DirectSocket(const MdnsQuery& query) {
  UniqueFd fd = UdpSocket();
  if (!fd.Valid() || !SetInt(fd.Get(), IPPROTO_IP, IP_TTL, kMulticastTTL)) return UniqueFd();
  const sockaddr_in to = SocketAddress(query.Host, query.Port);
  if (::connect(fd.Get(), reinterpret_cast<const sockaddr*>(&to), sizeof(to)) != 0)
    return UniqueFd();
  return fd;
}

// An ephemeral-port socket for the one-shot query to the group, leaving by the
// interface that holds the host, whatever the routing table says. The query is not
// looped back: during a scan every other lookup's listener would wake for it, and a
// responder on this machine is asked directly like any other.
UniqueFd LegacyMulticastSocket(in_addr interfaceAddr) {
  UniqueFd fd = UdpSocket();
  if (!fd.Valid()) return UniqueFd();
  if (::setsockopt(fd.Get(), IPPROTO_IP, IP_MULTICAST_IF, &interfaceAddr, sizeof(interfaceAddr)) !=
          0 ||
      !SetInt(fd.Get(), IPPROTO_IP, IP_MULTICAST_TTL, kMulticastTTL) ||
      !SetInt(fd.Get(), IPPROTO_IP, IP_MULTICAST_LOOP, 0) ||
      !SetInt(fd.Get(), IPPROTO_IP, IP_TTL, kMulticastTTL)) {
    return UniqueFd();
  }
  return fd;
}

// A socket sharing the mDNS port, to hear answers a responder sends to the group.
// Bound to the group address rather than the wildcard, so that unicast datagrams to
// this machine's port still reach only the responder that holds the port (Avahi,
// mDNSResponder); with no way to share the port this returns an invalid socket.
UniqueFd GroupListener(in_addr interfaceAddr, std::uint16_t port) {
  UniqueFd fd = UdpSocket();
  if (!fd.Valid() || !SetInt(fd.Get(), SOL_SOCKET, SO_REUSEADDR, 1) ||
      !SetInt(fd.Get(), SOL_SOCKET, SO_REUSEPORT, 1) ||
      !SetInt(fd.Get(), IPPROTO_IP, IP_MULTICAST_ALL, 0)) {
    return UniqueFd();
  }
  const sockaddr_in local = SocketAddress(GroupAddress(), port);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof(local)) != 0)
    return UniqueFd();
  ip_mreq membership{};
  membership.imr_multiaddr = GroupAddress();
  membership.imr_interface = interfaceAddr;
  if (::setsockopt(fd.Get(), IPPROTO_IP, IP_ADD_MEMBERSHIP, &membership, sizeof(membership)) != 0) {
    return UniqueFd();
  }
  return fd;
}

bool Send(int fd, std::span<const std::uint8_t> message, const sockaddr_in* to) {
  for (;;) {
    const ssize_t sent = to == nullptr
                             ? ::send(fd, message.data(), message.size(), MSG_NOSIGNAL)
                             : ::sendto(fd, message.data(), message.size(), MSG_NOSIGNAL,
                                        reinterpret_cast<const sockaddr*>(to), sizeof(*to));
    if (sent >= 0) return true;
    if (errno != EINTR) return false;
  }
}

// Milliseconds left until the deadline, rounded up so a wait never ends early.
int RemainingMillis(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

std::uint16_t NewId() {
  // Never 0: that is the id of unsolicited multicast answers.
  return static_cast<std::uint16_t>(1 + arc4random_uniform(0xffff));
}

}  // namespace

std::string QueryMdnsNameForTesting(const MdnsQuery& query) {
  const std::string question = ReversePointerName(query.Host);
  const std::uint16_t id = NewId();
  const auto message = PointerQuery(question, id);
  if (message.empty()) return {};
  const auto deadline = Clock::now() + query.TimeLimit;

  // The sockets, in poll order. Whoever is asked, any of them may hear the answer.
  enum Role { kDirect, kLegacy, kListener };
  std::array<UniqueFd, 3> sockets;
  if (query.MulticastInterface) {
    // Listening starts before anything is asked, so no answer can be missed.
    sockets[kListener] = GroupListener(*query.MulticastInterface, query.Port);
    sockets[kLegacy] = LegacyMulticastSocket(*query.MulticastInterface);
    const sockaddr_in group = SocketAddress(GroupAddress(), query.Port);
    if (sockets[kLegacy].Valid() && !Send(sockets[kLegacy].Get(), message, &group)) {
      sockets[kLegacy].Reset();
    }
  }
  sockets[kDirect] = DirectSocket(query);
  if (sockets[kDirect].Valid() && !Send(sockets[kDirect].Get(), message, nullptr)) {
    sockets[kDirect].Reset();
  }

  std::array<std::uint8_t, kMdnsMaxMessageSize> buffer{};
  for (;;) {
    std::array<pollfd, 3> polled{};
    std::size_t count = 0;
    std::array<int, 3> roles{};
    for (int role = kDirect; role <= kListener; ++role) {
      if (!sockets[role].Valid()) continue;
      roles[count] = role;
      polled[count++] = pollfd{sockets[role].Get(), POLLIN, 0};
    }
    if (count == 0) return {};
    const int timeout = RemainingMillis(deadline);
    if (timeout == 0) return {};
    const int ready = ::poll(polled.data(), count, timeout);
    if (ready < 0 && errno != EINTR) return {};
    if (ready <= 0) continue;

    for (std::size_t i = 0; i < count; ++i) {
      if (polled[i].revents == 0) continue;
      const int role = roles[i];
      sockaddr_in from{};
      socklen_t fromLength = sizeof(from);
      const ssize_t received = ::recvfrom(sockets[role].Get(), buffer.data(), buffer.size(), 0,
                                          reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (received < 0) {
        if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
        // The host refuses the port: nothing listens for multicast DNS there, so no
        // answer is coming by any way. Other errors end only that socket.
        if (role == kDirect && errno == ECONNREFUSED) return {};
        sockets[role].Reset();
        continue;
      }
      if (fromLength < sizeof(from) || from.sin_family != AF_INET ||
          !IsLinkSource(from.sin_addr, query.Subnets)) {
        continue;
      }
      const std::span reply(buffer.data(), static_cast<std::size_t>(received));
      // Answers to our own one-shot queries repeat their id; unsolicited multicast
      // answers may carry any.
      if (role != kListener && MessageId(reply) != id) continue;
      if (auto name = ParsePointerReply(reply, question)) return std::move(*name);
    }
  }
}

}  // namespace resolver::detail
