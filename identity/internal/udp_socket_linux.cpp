#include "identity/internal/udp_socket_linux.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "base/socket_io.h"
#include "base/udp_refusals_linux.h"

namespace identity::detail {
namespace {

sockaddr_in SocketAddress(nic::IPv4Address ip, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(ip.ToUint32());
  sa.sin_port = htons(port);
  return sa;
}

nic::IPv4Address FromSocketAddress(const sockaddr_in& sa) {
  return nic::IPv4Address::FromUint32(ntohl(sa.sin_addr.s_addr));
}

}  // namespace

std::expected<base::UniqueFd, int> OpenUdpSocket(Refusals refusals) {
  auto fd = base::OpenSocket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, IPPROTO_UDP);
  if (!fd || refusals == Refusals::kIgnored) return fd;
  if (const int error = SetSocketOption(fd->Get(), IPPROTO_IP, IP_RECVERR, 1)) {
    return std::unexpected(error);
  }
  return fd;
}

int SetSocketOption(int fd, int level, int option, int value) {
  return ::setsockopt(fd, level, option, &value, sizeof(value)) == 0 ? 0 : errno;
}

int BindTo(int fd, nic::IPv4Address ip) {
  const sockaddr_in local = SocketAddress(ip, 0);
  return ::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof(local)) == 0 ? 0 : errno;
}

int SetMulticastInterface(int fd, nic::IPv4Address ip) {
  in_addr outgoing{};
  outgoing.s_addr = htonl(ip.ToUint32());
  return ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &outgoing, sizeof(outgoing)) == 0 ? 0
                                                                                         : errno;
}

int SendDatagram(int fd, std::span<const std::uint8_t> bytes, nic::IPv4Address ip,
                 std::uint16_t port) {
  return base::SendDatagramPastRefusals(fd, bytes, SocketAddress(ip, port));
}

std::optional<Datagram> ReceiveDatagram(int fd, std::span<std::uint8_t> buffer) {
  // A pending refusal fails one receive; a few such are skipped, then nothing waits.
  constexpr int kPendingErrors = 8;
  for (int attempt = 0; attempt <= kPendingErrors; ++attempt) {
    sockaddr_in from{};
    iovec part{buffer.data(), buffer.size()};
    msghdr message{};
    message.msg_name = &from;
    message.msg_namelen = sizeof(from);
    message.msg_iov = &part;
    message.msg_iovlen = 1;
    const ssize_t received = ::recvmsg(fd, &message, MSG_DONTWAIT);
    if (received < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK) return std::nullopt;
      continue;  // EINTR, or the error of an earlier datagram
    }
    if (message.msg_namelen < sizeof(from) || from.sin_family != AF_INET) continue;
    return Datagram{.From = FromSocketAddress(from),
                    .FromPort = ntohs(from.sin_port),
                    .Size = static_cast<std::size_t>(received),
                    .Truncated = (message.msg_flags & MSG_TRUNC) != 0};
  }
  return std::nullopt;
}

void ReadRefusals(int fd, int most,
                  const std::function<void(nic::IPv4Address to, std::uint16_t port)>& refused) {
  base::ReadRefusals(
      fd, most, [&](const sockaddr_in& to) { refused(FromSocketAddress(to), ntohs(to.sin_port)); });
}

}  // namespace identity::detail
