// The ARP socket of Linux: a datagram packet socket, so the kernel builds and strips the
// Ethernet header, bound to one interface and to the ARP protocol. It is made with
// protocol 0, which receives nothing, and gets ARP only with the bind, so no packet of
// another interface slips in between. The kernel answers nothing it reads and learns no
// neighbour from replies to requests it did not send itself (net.ipv4.conf.*.arp_accept
// is 0 by default).
#include <arpa/inet.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "base/socket_io.h"
#include "base/unique_fd.h"
#include "scanner/arp_sweep.h"

namespace scanner {
namespace {

using Clock = std::chrono::steady_clock;

class LinuxArpSocket final : public ArpSocket {
 public:
  LinuxArpSocket(base::UniqueFd fd, int ifindex, const nic::MacAddress& ownMAC,
                 nic::IPv4Address ownIP, std::size_t perTurn = kArpPacketsPerTurn)
      : fd_(std::move(fd)), ifindex_(ifindex), ownMAC_(ownMAC), ownIP_(ownIP), perTurn_(perTurn) {
    // Replies arrive at most as fast as requests leave; room for a second of them at
    // the sweep's rate keeps a slow reader from losing any (capped at net.core.rmem_max).
    const int size = 1 << 20;
    ::setsockopt(fd_.Get(), SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
  }

  int Send(nic::IPv4Address addr) override {
    const auto packet = EncodeArpRequest(ownMAC_, ownIP_, addr);
    sockaddr_ll to{};
    to.sll_family = AF_PACKET;
    to.sll_protocol = htons(ETH_P_ARP);
    to.sll_ifindex = ifindex_;
    to.sll_halen = 6;
    std::fill_n(to.sll_addr, 6, 0xff);
    return base::SendTo(fd_.Get(), packet, &to, sizeof to);
  }

  std::vector<ArpReply> Receive(Clock::time_point until,
                                const std::function<bool(nic::IPv4Address)>& wanted,
                                const base::StopWake& stopped) override {
    std::vector<ArpReply> replies;
    if (!base::WaitReady(fd_.Get(), POLLIN, until, stopped)) return replies;
    std::uint8_t buffer[1500];
    for (std::size_t read = 0; read < perTurn_;) {
      sockaddr_ll from{};
      socklen_t fromLength = sizeof from;
      const auto n = ::recvfrom(fd_.Get(), buffer, sizeof buffer, MSG_DONTWAIT,
                                reinterpret_cast<sockaddr*>(&from), &fromLength);
      if (n < 0) {
        if (errno == EINTR) continue;
        break;  // nothing more waiting
      }
      ++read;
      if (from.sll_pkttype == PACKET_OUTGOING || from.sll_ifindex != ifindex_) continue;
      const auto reply = DecodeArpReply(std::span(buffer, static_cast<std::size_t>(n)));
      if (reply && wanted(reply->SenderIP)) replies.push_back(*reply);
    }
    return replies;
  }

 private:
  base::UniqueFd fd_;
  int ifindex_;
  nic::MacAddress ownMAC_;
  nic::IPv4Address ownIP_;
  std::size_t perTurn_;
};

}  // namespace

namespace detail {
std::unique_ptr<ArpSocket> ArpSocketOverForTesting(base::UniqueFd fd, int ifindex,
                                                   const nic::MacAddress& ownMAC,
                                                   nic::IPv4Address ownIP, std::size_t perTurn) {
  return std::make_unique<LinuxArpSocket>(std::move(fd), ifindex, ownMAC, ownIP, perTurn);
}
}  // namespace detail

std::expected<std::unique_ptr<ArpSocket>, base::Error> OpenArpSocket(const std::string& iface,
                                                                     const nic::MacAddress& ownMAC,
                                                                     nic::IPv4Address ownIP) {
  const std::string context = "opening an ARP socket on " + iface;
  const auto fail = [&context](int error) {
    return std::unexpected(base::Error::Wrap(context, base::Error(std::strerror(error))));
  };
  const unsigned index = ::if_nametoindex(iface.c_str());
  if (index == 0) return fail(errno);
  auto opened = base::OpenSocket(AF_PACKET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  if (!opened) return fail(opened.error());
  base::UniqueFd fd = *std::move(opened);
  sockaddr_ll local{};
  local.sll_family = AF_PACKET;
  local.sll_protocol = htons(ETH_P_ARP);
  local.sll_ifindex = static_cast<int>(index);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
    return fail(errno);
  }
  // A link without ARP (point-to-point, a tunnel) would answer no request: its hosts
  // must be pinged directly.
  ifreq request{};
  iface.copy(request.ifr_name, IFNAMSIZ - 1);
  if (::ioctl(fd.Get(), SIOCGIFFLAGS, &request) != 0) return fail(errno);
  if ((request.ifr_flags & IFF_NOARP) != 0) {
    return std::unexpected(
        base::Error::Wrap(context, base::Error("the interface does not use ARP")));
  }
  return std::make_unique<LinuxArpSocket>(std::move(fd), static_cast<int>(index), ownMAC, ownIP);
}

}  // namespace scanner
