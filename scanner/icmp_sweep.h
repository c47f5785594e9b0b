// The ICMP echo sweep inside the process: one ICMP socket sends an echo request to every
// address, paced by the kernel's neighbour table, and matches each reply to its probe.
// Addresses are nic values; only the socket reads and writes their bytes.
//
//   auto socket = scanner::OpenEchoSocket(scanner::EchoSocketKind::kDatagram);
//   if (!socket) return socket.error();  // "opening an ICMP datagram socket: ..."
//   scanner::NeighbourPacer pacer(scanner::ReadNeighbourLimits("eth0"),
//                                 scanner::CountNeighbourEntries);
//   std::vector<scanner::EchoAnswer> answers =
//       scanner::SweepEcho(**socket, pacer, addrs, {.Timeout = std::chrono::seconds(1)});
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <vector>

#include "base/error.h"
#include "base/stop_wake_linux.h"
#include "base/unique_fd.h"
#include "nic/ipv4_address.h"
#include "scanner/neighbour_pacing.h"
#include "scanner/send_rate.h"

namespace scanner {

struct EchoAnswer {
  nic::IPv4Address Addr;
  std::chrono::nanoseconds RTT{};     // from the send to the reply, monotonic clock
  std::optional<std::uint8_t> TTL{};  // the reply's IP TTL, where the socket tells it
};

struct EchoPacket {
  nic::IPv4Address Source;
  std::uint8_t Type = 0;  // ICMP type: 0 echo reply, 3 unreachable, ...
  std::uint16_t Identifier = 0;
  std::uint16_t Sequence = 0;
  std::chrono::steady_clock::time_point Received;
  // Its IP header's TTL: read from the header on a raw socket, from the kernel's IP_TTL
  // note on a datagram one; empty where neither came.
  std::optional<std::uint8_t> TTL{};
};

// What the sweep needs of an ICMP socket. One sweep uses it from one thread at a time.
class EchoSocket {
 public:
  virtual ~EchoSocket() = default;
  // Sends one echo request to `addr` carrying `sequence`; 0 or the errno value.
  virtual int Send(nic::IPv4Address addr, std::uint16_t sequence) = 0;
  // Waits until `until` (or the stop behind `stopped`) for the first packet and returns
  // the packets then waiting, reading at most kEchoPacketsPerTurn of them (none when the
  // time passed). Packets the socket could not read and packets from a source `wanted`
  // refuses are dropped as they are read.
  virtual std::vector<EchoPacket> Receive(std::chrono::steady_clock::time_point until,
                                          const std::function<bool(nic::IPv4Address)>& wanted,
                                          const base::StopWake& stopped) = 0;
  // The identifier this socket's echo requests carry.
  virtual std::uint16_t Identifier() const = 0;
};

// The most packets one Receive reads: a flood of replies leaves the sweep free to send,
// expire and look at its stop between reads.
inline constexpr std::size_t kEchoPacketsPerTurn = 256;

enum class EchoSocketKind {
  kDatagram,  // unprivileged (Linux: net.ipv4.ping_group_range must hold the group)
  kRaw,       // needs CAP_NET_RAW
};

// Opens an ICMP socket of that kind. Errors read "opening an ICMP datagram socket:
// Permission denied (group 0 is outside net.ipv4.ping_group_range \"1 0\")".
std::expected<std::unique_ptr<EchoSocket>, base::Error> OpenEchoSocket(EchoSocketKind kind);

struct EchoSweepOptions {
  // How long each address waits for its reply, counted from its own send.
  std::chrono::nanoseconds Timeout = std::chrono::seconds(1);
  // Called on the sweeping thread once for each address as its probe ends: with its
  // answer (round-trip time and TTL) when it answered, empty when its time passed or its
  // send failed. May be empty.
  std::function<void(nic::IPv4Address addr, const std::optional<EchoAnswer>& answer)> OnProbeEnded;
  // A stop request ends the sweep at once (its wait for replies included); probes still
  // waiting then are neither answered nor reported.
  std::stop_token Stop;
  // How fast new addresses are probed at most, besides the neighbour table's room: each
  // one the kernel has not resolved makes it broadcast an ARP request.
  base::SendRate Rate = kWiredSendRate;
};

// Probes every address once (duplicates once) and returns one answer per address that
// replied in time, in the order the replies arrived. A reply counts only when it is an
// echo reply from the probed address with this socket's identifier and that probe's
// sequence, within the probe's timeout; anything else (strays, duplicates, replies
// sent from another address, late replies, ICMP errors) is ignored. A send that fails
// counts as no answer, except ENOBUFS/EAGAIN, which wait and retry.
std::vector<EchoAnswer> SweepEcho(EchoSocket& socket, NeighbourPacer& pacer,
                                  std::span<const nic::IPv4Address> addrs,
                                  const EchoSweepOptions& options);

namespace detail {
// An ICMP socket of this system over `fd` (a test's socket pair): `raw` ones read an IP
// header first; `perTurn` is the most packets one Receive reads.
std::unique_ptr<EchoSocket> EchoSocketOverForTesting(base::UniqueFd fd, bool raw,
                                                     std::uint16_t identifier, std::size_t perTurn);
}  // namespace detail

}  // namespace scanner
