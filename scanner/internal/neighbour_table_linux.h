// The kernel's neighbour tables through rtnetlink. The table's own report
// (RTM_GETNEIGHTBL): Linux keeps one table for every network namespace, and this report
// is the same from each of them, while /proc/sys/net/ipv4/neigh/default and
// /proc/net/stat/arp_cache exist only in the initial namespace. The entries of this
// namespace (RTM_GETNEIGH) and their changes as they happen (the RTMGRP_NEIGH group),
// with the links' changes (RTMGRP_LINK), read through one socket.
//
//   if (auto table = scanner::detail::QueryArpTable()) use(table->GCThresh2, table->Entries);
//   auto watch = scanner::detail::NeighbourSocket::Open();   // subscribed first
//   watch->RequestDump(1);
//   watch->ReadWaiting(visitor);   // dump parts and events, a bounded number of reads
#pragma once

#include <sys/socket.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>

#include "base/error.h"
#include "base/unique_fd.h"
#include "scanner/ipv6_neighbours.h"
#include "scanner/neighbour.h"

namespace scanner::detail {

struct ArpTableReport {
  // The table-wide collection thresholds (gc_thresh1/2/3).
  std::size_t GCThresh1 = 0;
  std::size_t GCThresh2 = 0;
  std::size_t GCThresh3 = 0;
  // Entries the table holds now, in every namespace.
  std::size_t Entries = 0;
  // The table's own base_reachable_time, when reported.
  std::optional<std::chrono::milliseconds> BaseReachableTime;

  bool operator==(const ArpTableReport&) const = default;
};

// The IPv4 table's report; nullopt where the kernel cannot be asked or answers oddly.
std::optional<ArpTableReport> QueryArpTable();

enum class DumpProgress { kMore, kDone, kFailed };

// Reads one datagram of an RTM_GETNEIGHTBL dump that answers request `sequence`, and keeps
// the IPv4 table's report in `report` once its message (the one with NDTA_CONFIG) arrives.
// kDone at the dump's end, kFailed on an error reply or a malformed message.
DumpProgress ReadNeighbourTableDatagram(std::span<const std::uint8_t> datagram,
                                        std::uint32_t sequence,
                                        std::optional<ArpTableReport>& report);

// A link's message: RTM_NEWLINK or RTM_DELLINK.
struct LinkMessage {
  int IfIndex = 0;
  bool Removed = false;
  bool Up = false;  // administratively up with a carrier (IFF_UP and IFF_RUNNING)
};

// What a datagram of neighbour and link messages holds, visited in order.
struct RouteVisitor {
  // Called for each IPv4 entry (RTM_NEWNEIGH, RTM_DELNEIGH), of the dump or an event;
  // entries of other families are skipped.
  std::function<void(const Neighbour&)> OnNeighbour{};
  std::function<void(const LinkMessage&)> OnLink{};  // may be empty
  // Called for each IPv6 entry (a sixteen-byte destination); may be empty.
  std::function<void(const IPv6Neighbour&)> OnIPv6Neighbour{};
};

// Reads one datagram that may hold parts of the dump answering `sequence` and events
// (sequence 0). kDone at that dump's end, kFailed on its error reply; kMore otherwise.
// A message too short for its own header ends the datagram; a neighbour message whose
// attributes are malformed, or without a four-byte destination, is skipped.
DumpProgress ReadRouteDatagram(std::span<const std::uint8_t> datagram, std::uint32_t sequence,
                               const RouteVisitor& visit);

// The kernel's NUD_* bits as a state; the highest-priority one when several are set.
NeighbourState StateFromKernel(std::uint16_t nud);

// At most this many datagrams are read per ReadWaiting call, so a flood of events
// leaves the caller free to look at its stop and deadlines between calls.
inline constexpr std::size_t kRouteDatagramsPerTurn = 64;

// One rtnetlink socket subscribed to neighbour and link events. Not thread-safe.
class NeighbourSocket {
 public:
  // Fails with "opening a netlink socket: <reason>".
  static std::expected<NeighbourSocket, base::Error> Open();

  // Asks for a dump of the IPv4 (or `family`'s) neighbour table; its messages carry
  // `sequence`.
  std::expected<void, base::Error> RequestDump(std::uint32_t sequence, int family = AF_INET);

  struct Turn {
    std::size_t Datagrams = 0;
    bool Overrun = false;  // the kernel dropped events: the socket's buffer was full
    DumpProgress Dump = DumpProgress::kMore;  // of the dump of `sequence`
  };
  // Reads what is waiting now, at most kRouteDatagramsPerTurn datagrams.
  Turn ReadWaiting(std::uint32_t sequence, const RouteVisitor& visit);

  int Fd() const { return fd_.Get(); }

 private:
  explicit NeighbourSocket(base::UniqueFd fd) : fd_(std::move(fd)) {}
  base::UniqueFd fd_;
  std::vector<std::uint8_t> buffer_;
};

}  // namespace scanner::detail
