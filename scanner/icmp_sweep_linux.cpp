// The two ICMP sockets of Linux. The datagram ("ping") socket needs no privilege when
// net.ipv4.ping_group_range holds the process's group; the kernel then sets the
// identifier to the socket's own port and hands it only replies carrying it, without
// the IP header. The raw socket needs CAP_NET_RAW and sees every ICMP packet of the
// namespace, IP header first; a filter keeps only echo replies.
#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <utility>

#include "base/byte_order.h"
#include "base/internet_checksum.h"
#include "base/socket_io.h"
#include "base/unique_fd.h"
#include "scanner/icmp_sweep.h"

namespace scanner {
namespace {

using Clock = std::chrono::steady_clock;

constexpr std::uint8_t kEchoRequest = 8;
constexpr std::size_t kPayload = 16;
constexpr std::size_t kEchoLength = 8 + kPayload;

// Why a datagram socket was refused, when the group range is the reason.
std::string GroupRangeNote() {
  std::ifstream in("/proc/sys/net/ipv4/ping_group_range");
  long long low = 0;
  long long high = 0;
  if (!(in >> low >> high)) return "";
  const auto gid = static_cast<long long>(::getegid());
  if (gid >= low && gid <= high) return "";
  return " (group " + std::to_string(gid) + " is outside net.ipv4.ping_group_range \"" +
         std::to_string(low) + " " + std::to_string(high) + "\")";
}

// The TTL the kernel noted beside a received datagram (IP_RECVTTL); empty without one.
std::optional<std::uint8_t> NotedTTL(msghdr& message) {
  for (cmsghdr* note = CMSG_FIRSTHDR(&message); note != nullptr;
       note = CMSG_NXTHDR(&message, note)) {
    if (note->cmsg_level != IPPROTO_IP || note->cmsg_type != IP_TTL ||
        note->cmsg_len < CMSG_LEN(sizeof(int))) {
      continue;
    }
    int ttl = 0;
    std::memcpy(&ttl, CMSG_DATA(note), sizeof ttl);
    if (ttl >= 0 && ttl <= 255) return static_cast<std::uint8_t>(ttl);
  }
  return std::nullopt;
}

class LinuxEchoSocket final : public EchoSocket {
 public:
  LinuxEchoSocket(int fd, bool raw, std::uint16_t identifier,
                  std::size_t perTurn = kEchoPacketsPerTurn)
      : fd_(fd), raw_(raw), identifier_(identifier), perTurn_(perTurn) {
    // A request to an address being resolved waits in the neighbour's queue, charged
    // to this socket's send buffer, until the address resolves or fails (seconds). The
    // default buffer holds about 270 of them; ask for more (the kernel caps the size at
    // net.core.wmem_max) so the neighbour table, not the buffer, sets the pace.
    const int size = 4 << 20;
    ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    // A datagram socket hands over no IP header: the kernel notes each reply's TTL
    // beside it instead.
    if (!raw) {
      const int on = 1;
      ::setsockopt(fd, IPPROTO_IP, IP_RECVTTL, &on, sizeof on);
    }
  }

  int Send(nic::IPv4Address addr, std::uint16_t sequence) override {
    std::uint8_t packet[kEchoLength] = {};
    packet[0] = kEchoRequest;
    packet[4] = static_cast<std::uint8_t>(identifier_ >> 8);
    packet[5] = static_cast<std::uint8_t>(identifier_);
    packet[6] = static_cast<std::uint8_t>(sequence >> 8);
    packet[7] = static_cast<std::uint8_t>(sequence);
    std::memcpy(packet + 8, "bvx-ip-scanner..", kPayload);
    const std::uint16_t sum = base::InternetChecksum(packet);
    packet[2] = static_cast<std::uint8_t>(sum >> 8);
    packet[3] = static_cast<std::uint8_t>(sum);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(addr.ToUint32());
    return base::SendTo(fd_.Get(), packet, &to, sizeof to);
  }

  std::vector<EchoPacket> Receive(Clock::time_point until,
                                  const std::function<bool(nic::IPv4Address)>& wanted,
                                  const base::StopWake& stopped) override {
    std::vector<EchoPacket> packets;
    if (!base::WaitReady(fd_.Get(), POLLIN, until, stopped)) return packets;
    std::uint8_t buffer[1500];
    for (std::size_t read = 0; read < perTurn_;) {
      sockaddr_in from{};
      iovec data{buffer, sizeof buffer};
      alignas(cmsghdr) std::uint8_t notes[CMSG_SPACE(sizeof(int)) * 2];
      msghdr message{};
      message.msg_name = &from;
      message.msg_namelen = sizeof from;
      message.msg_iov = &data;
      message.msg_iovlen = 1;
      message.msg_control = notes;
      message.msg_controllen = sizeof notes;
      const auto n = ::recvmsg(fd_.Get(), &message, MSG_DONTWAIT);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;  // nothing more waiting, or an error report: neither is an answer
      }
      ++read;
      const auto source = nic::IPv4Address::FromUint32(ntohl(from.sin_addr.s_addr));
      if (!wanted(source)) continue;  // not a probed address: nothing kept
      const auto received = Clock::now();
      const std::uint8_t* icmp = buffer;
      std::size_t length = static_cast<std::size_t>(n);
      std::optional<std::uint8_t> ttl;
      if (raw_) {
        if (length < 20) continue;
        const std::size_t header = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;
        if (header < 20 || length < header) continue;
        ttl = buffer[8];
        icmp += header;
        length -= header;
      } else {
        ttl = NotedTTL(message);
      }
      const std::span<const std::uint8_t> echo(icmp, length);
      const auto identifier = base::ReadU16(echo, 4);
      const auto sequence = base::ReadU16(echo, 6);
      if (!identifier || !sequence) continue;
      packets.push_back(EchoPacket{source, icmp[0], *identifier, *sequence, received, ttl});
    }
    return packets;
  }

  std::uint16_t Identifier() const override { return identifier_; }

 private:
  base::UniqueFd fd_;
  bool raw_;
  std::uint16_t identifier_;
  std::size_t perTurn_;
};

std::expected<std::unique_ptr<EchoSocket>, base::Error> OpenDatagram() {
  auto opened = base::OpenSocket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (!opened) {
    const int error = opened.error();
    std::string reason = std::strerror(error);
    if (error == EACCES || error == EPERM) reason += GroupRangeNote();
    return std::unexpected(base::Error("opening an ICMP datagram socket: " + reason));
  }
  base::UniqueFd owned = *std::move(opened);
  const int fd = owned.Get();
  // Binding to port 0 makes the kernel choose the identifier now, so that replies can
  // be checked against it.
  sockaddr_in local{};
  local.sin_family = AF_INET;
  socklen_t length = sizeof local;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
    return std::unexpected(
        base::Error(std::string("binding an ICMP datagram socket: ") + std::strerror(errno)));
  }
  return std::make_unique<LinuxEchoSocket>(owned.Release(), false, ntohs(local.sin_port));
}

std::expected<std::unique_ptr<EchoSocket>, base::Error> OpenRaw() {
  auto opened = base::OpenSocket(AF_INET, SOCK_RAW | SOCK_NONBLOCK, IPPROTO_ICMP);
  if (!opened) {
    const int error = opened.error();
    std::string reason = std::strerror(error);
    if (error == EPERM || error == EACCES) reason += " (needs CAP_NET_RAW)";
    return std::unexpected(base::Error("opening a raw ICMP socket: " + reason));
  }
  const int fd = opened->Release();
  auto identifier = static_cast<std::uint16_t>(std::random_device{}());
  auto socket = std::make_unique<LinuxEchoSocket>(fd, true, identifier);
  // Only echo replies reach the socket; everything else the namespace receives is
  // filtered in the kernel.
  icmp_filter filter{};
  filter.data = ~(1U << ICMP_ECHOREPLY);
  if (::setsockopt(fd, SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) {
    return std::unexpected(
        base::Error(std::string("filtering a raw ICMP socket: ") + std::strerror(errno)));
  }
  return socket;
}

}  // namespace

namespace detail {
std::unique_ptr<EchoSocket> EchoSocketOverForTesting(base::UniqueFd fd, bool raw,
                                                     std::uint16_t identifier,
                                                     std::size_t perTurn) {
  return std::make_unique<LinuxEchoSocket>(fd.Release(), raw, identifier, perTurn);
}
}  // namespace detail

std::expected<std::unique_ptr<EchoSocket>, base::Error> OpenEchoSocket(EchoSocketKind kind) {
  return kind == EchoSocketKind::kRaw ? OpenRaw() : OpenDatagram();
}

}  // namespace scanner
