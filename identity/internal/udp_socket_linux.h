// The UDP socket calls of the identity probes, in address values: a non-blocking socket
// (whose refusals may land in its error queue), sending one datagram to an address, receiving
// one with its source, and reading the refusals (ICMP port or host unreachable) of the
// error queue with the destination they name (base/udp_refusals_linux.h reads them).
//
//   auto fd = identity::detail::OpenUdpSocket(identity::detail::Refusals::kReported);
//   identity::detail::SendDatagram(fd->Get(), query, device, 5353);
//   std::array<std::uint8_t, 9000> buffer;
//   while (auto got = identity::detail::ReceiveDatagram(fd->Get(), buffer)) { ... got->From ... }
//   identity::detail::ReadRefusals(fd->Get(), 64, [](nic::IPv4Address to, std::uint16_t port) {});
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>

#include "base/unique_fd.h"
#include "nic/ipv4_address.h"

namespace identity::detail {

enum class Refusals : std::uint8_t {
  kIgnored,   // an unconnected socket hears of none
  kReported,  // IP_RECVERR: each lands in the error queue, to be read by ReadRefusals
};

// A non-blocking, close-on-exec IPv4 UDP socket; the errno value when the system refuses.
std::expected<base::UniqueFd, int> OpenUdpSocket(Refusals refusals);

// Sets an int socket option; the errno value when refused, else 0.
int SetSocketOption(int fd, int level, int option, int value);

// Binds `fd` to `ip`, an ephemeral port; 0 or the errno value.
int BindTo(int fd, nic::IPv4Address ip);

// Sets the interface multicast leaves by; 0 or the errno value.
int SetMulticastInterface(int fd, nic::IPv4Address ip);

// Sends `bytes` as one datagram to ip:port; 0 or the errno value. A refusal of an
// earlier datagram, to any address, is reported by the next send of an unconnected
// socket, which then sends nothing: such a send is tried again a few times.
int SendDatagram(int fd, std::span<const std::uint8_t> bytes, nic::IPv4Address ip,
                 std::uint16_t port);

struct Datagram {
  nic::IPv4Address From{};
  std::uint16_t FromPort = 0;
  std::size_t Size = 0;    // the bytes in the buffer
  bool Truncated = false;  // longer than the buffer: the rest was lost
};

// The next datagram waiting, read into `buffer`; none when nothing waits. An error
// of the socket that is not a datagram (a pending refusal) is skipped.
std::optional<Datagram> ReceiveDatagram(int fd, std::span<std::uint8_t> buffer);

// Reads at most `most` entries of the error queue and calls `refused` for each refusal
// of a datagram to an IPv4 address (ICMP unreachable or a local error), with the
// destination address and port it was sent to.
void ReadRefusals(int fd, int most,
                  const std::function<void(nic::IPv4Address to, std::uint16_t port)>& refused);

}  // namespace identity::detail
