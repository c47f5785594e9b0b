// The ARP sweep: which addresses of the local link answer an ARP who-has request. One
// packet socket on the interface broadcasts a request for every address at a bounded
// rate, asks each address that has not answered once more a little later, and reads the
// replies itself. The kernel's neighbour table gains no entry from it, so a sweep of a
// large subnet runs at the pace of the link instead of the table's. The packets' bytes
// are read and written here only; everything else holds nic values.
//
//   auto socket = scanner::OpenArpSocket("eth0", ownMAC, ownIP);
//   if (!socket) return socket.error();  // "opening an ARP socket on eth0: Operation not ..."
//   std::vector<scanner::ArpAnswer> answers =
//       scanner::SweepArp(**socket, addrs, {.Wait = std::chrono::seconds(1)});
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/stop_wake_linux.h"
#include "base/unique_fd.h"
#include "nic/ipv4_address.h"
#include "nic/mac_address.h"
#include "scanner/send_rate.h"

namespace scanner {

// An ARP packet for Ethernet and IPv4, without the Ethernet header in front.
inline constexpr std::size_t kArpPacketSize = 28;

// The who-has request for `target` from the interface with `senderMAC` and `senderIP`.
std::array<std::uint8_t, kArpPacketSize> EncodeArpRequest(const nic::MacAddress& senderMAC,
                                                          nic::IPv4Address senderIP,
                                                          nic::IPv4Address target);

struct ArpReply {
  nic::IPv4Address SenderIP;  // the address that answered
  nic::MacAddress SenderMAC;  // its hardware address
};

// The reply in `packet` (the bytes after the Ethernet header, padding allowed after the
// 28 bytes of ARP): Ethernet hardware (type 1, length 6), IPv4 (type 0x0800, length 4)
// and operation 2. nullopt for anything else: a request, other types or lengths, fewer
// than 28 bytes.
std::optional<ArpReply> DecodeArpReply(std::span<const std::uint8_t> packet);

// What the sweep needs of an ARP socket. One sweep uses it from one thread at a time.
class ArpSocket {
 public:
  virtual ~ArpSocket() = default;
  // Broadcasts one who-has request for `addr`; 0 or the errno value.
  virtual int Send(nic::IPv4Address addr) = 0;
  // Waits until `until` (or the stop behind `stopped`) for the first packet and returns
  // the ARP replies among the packets then waiting, reading at most kArpPacketsPerTurn of them
  // (none when the time passed). Packets this interface sent, packets of other interfaces, anything
  // that is not a reply and replies from a sender `wanted` refuses are dropped as they are read.
  virtual std::vector<ArpReply> Receive(std::chrono::steady_clock::time_point until,
                                        const std::function<bool(nic::IPv4Address)>& wanted,
                                        const base::StopWake& stopped) = 0;
};

// The most packets one Receive reads: a flood of replies leaves the sweep free to send,
// expire and look at its stop between reads.
inline constexpr std::size_t kArpPacketsPerTurn = 256;

// Opens an ARP socket on interface `iface`, whose own addresses are `ownMAC` and
// `ownIP`; they are the sender of every request. Needs CAP_NET_RAW. Errors read
// "opening an ARP socket on lan0: Operation not permitted", or "...: the interface does
// not use ARP" for a link without it.
std::expected<std::unique_ptr<ArpSocket>, base::Error> OpenArpSocket(const std::string& iface,
                                                                     const nic::MacAddress& ownMAC,
                                                                     nic::IPv4Address ownIP);

struct ArpAnswer {
  nic::IPv4Address Addr;
  nic::MacAddress MAC;
};

struct ArpSweepOptions {
  // How fast requests go, first and second rounds together: on a wired link a /16
  // takes about 33 s a round, on a wireless one about 11 minutes.
  base::SendRate Rate = kWiredSendRate;
  // How long after its first request an address that has not answered is asked again.
  std::chrono::nanoseconds RetryAfter = std::chrono::milliseconds(250);
  // How long an address waits for its reply after its second request.
  std::chrono::nanoseconds Wait = std::chrono::seconds(1);
  // Called on the sweeping thread once for each address as it ends: with the MAC it
  // answered with, empty when its wait passed without a reply. May be empty.
  std::function<void(nic::IPv4Address addr, std::optional<nic::MacAddress> mac)> OnProbeEnded;
  // A stop request ends the sweep at once (its wait for replies included); addresses
  // still waiting then are neither answered nor reported.
  std::stop_token Stop;
};

// Asks every address (duplicates once) and returns one answer per address that replied,
// in the order the replies arrived. A reply counts when its sender is an address of this
// sweep still waiting, whichever of its two requests it answers; replies from any other
// address and repeated replies are ignored. A send that fails with ENOBUFS or EAGAIN
// waits and goes again; any other failed send counts as a lost request.
std::vector<ArpAnswer> SweepArp(ArpSocket& socket, std::span<const nic::IPv4Address> addrs,
                                const ArpSweepOptions& options);

namespace detail {
// An ARP socket of this system over `fd` (a test's socket pair); `ifindex` is the link
// its packets must come from, `perTurn` the most packets one Receive reads.
std::unique_ptr<ArpSocket> ArpSocketOverForTesting(base::UniqueFd fd, int ifindex,
                                                   const nic::MacAddress& ownMAC,
                                                   nic::IPv4Address ownIP, std::size_t perTurn);
}  // namespace detail

}  // namespace scanner
