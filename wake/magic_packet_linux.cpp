#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <utility>

#include "base/socket_io.h"
#include "base/unique_fd.h"
#include "wake/magic_packet.h"

namespace wake {
namespace {

sockaddr_in SocketAddress(nic::IPv4Address ip, std::uint16_t port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  std::memcpy(&address.sin_addr, ip.Bytes().data(), 4);
  return address;
}

}  // namespace

std::expected<void, base::Error> Send(const nic::Interface& iface, nic::MacAddress mac) {
  const auto fail = [&](const std::string& what, int error) {
    return std::unexpected(
        base::Error("waking " + mac.String() + ": " + what + ": " + std::strerror(error)));
  };
  auto opened = base::OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  if (!opened) return fail("opening a UDP socket", opened.error());
  const base::UniqueFd sock = *std::move(opened);
  const int on = 1;
  if (::setsockopt(sock.Get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) {
    return fail("allowing broadcasts", errno);
  }
  // Bound to the device the packet leaves by that interface whatever the routes say;
  // without the privilege for that, the source address alone picks it on most systems.
  if (::setsockopt(sock.Get(), SOL_SOCKET, SO_BINDTODEVICE, iface.Name.c_str(),
                   static_cast<socklen_t>(iface.Name.size())) != 0 &&
      errno != EPERM) {
    return fail("binding to " + iface.Name, errno);
  }
  const sockaddr_in from = SocketAddress(iface.IP, 0);
  if (::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&from), sizeof from) != 0) {
    return fail("binding to " + iface.IP.String(), errno);
  }
  const auto packet = MagicPacket(mac);
  const sockaddr_in to = SocketAddress(BroadcastAddress(iface), kPort);
  if (int error = base::SendTo(sock.Get(), packet, &to, sizeof to)) {
    return fail("sending to " + BroadcastAddress(iface).String() + " port 9 on " + iface.Name,
                error);
  }
  return {};
}

}  // namespace wake
