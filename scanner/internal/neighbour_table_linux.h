// The kernel's own report of its IPv4 neighbour table, asked through rtnetlink
// (RTM_GETNEIGHTBL). Linux keeps one table for every network namespace, and this report
// is the same from each of them, while /proc/sys/net/ipv4/neigh/default and
// /proc/net/stat/arp_cache exist only in the initial namespace.
//
//   if (auto table = scanner::detail::QueryArpTable()) use(table->GCThresh2, table->Entries);
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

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

}  // namespace scanner::detail
