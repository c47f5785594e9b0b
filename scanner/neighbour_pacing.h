// Pacing of an address sweep by the kernel's neighbour (ARP) table. Every probed address
// that has no entry yet gets one, which stays unresolved for a few seconds when nobody
// answers and lingers as a failed entry after that. Once the table holds gc_thresh2
// entries the kernel starts forced collection, which drops entries not updated for 5 s
// (live ones among them), and at gc_thresh3 sends fail with ENOBUFS. The pacer keeps the
// table below gc_thresh2 by a margin, counting what it holds now.
//
//   scanner::NeighbourPacer pacer(scanner::ReadNeighbourLimits("eth0"),
//                                 scanner::CountNeighbourEntries);
//   std::size_t room = pacer.Room(now, inFlight);  // send at most this many new probes
//   pacer.NoteSent(now, sent);
#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace scanner {

struct NeighbourLimits {
  // The table-wide collection thresholds (net.ipv4.neigh.default.gc_thresh1/2/3).
  std::size_t GCThresh1 = 128;
  std::size_t GCThresh2 = 512;
  std::size_t GCThresh3 = 1024;
  // How long an entry nobody answers stays unresolved on the interface:
  // (mcast_solicit + app_solicit) x retrans_time_ms.
  std::chrono::milliseconds UnresolvedLifetime{3000};
  // How long a failed entry may then wait for the periodic collection that removes it:
  // half of the table's base_reachable_time_ms.
  std::chrono::milliseconds FailedLinger{15000};
};

// The limits that apply to interface `iface`; the kernel's defaults above for any value
// that cannot be read (another system, a name without its own settings). On Linux the
// thresholds are the kernel's table-wide ones from any network namespace.
NeighbourLimits ReadNeighbourLimits(const std::string& iface);

struct NeighbourCount {
  std::size_t Entries = 0;
  // True when Entries is the whole table's count; false when only this network
  // namespace's entries could be counted.
  bool TableWide = false;
};

// How many entries the IPv4 neighbour table holds now. On Linux the table and its
// thresholds are shared by every network namespace: the count is table-wide where the
// kernel tells it (its rtnetlink report, from any namespace; else the initial
// namespace's /proc/net/stat/arp_cache, also readable through /proc/1/net from a
// namespace of the same machine), else this namespace's entries. nullopt where none of
// these can be read.
std::optional<NeighbourCount> CountNeighbourEntries();

// The most entries a sweep lets the table hold: gc_thresh2 less a margin of an eighth
// (at least 16) left for entries the rest of the machine makes meanwhile.
std::size_t NeighbourCeiling(const NeighbourLimits& limits);

// Decides how many new addresses a sweep may probe at a time. Not thread-safe: one
// sweep owns it and calls it from its own thread.
class NeighbourPacer {
 public:
  using EntryCounter = std::function<std::optional<NeighbourCount>()>;
  using Clock = std::chrono::steady_clock;

  NeighbourPacer(NeighbourLimits limits, EntryCounter countEntries);

  // How many more addresses may be probed now; `inFlight` is the sweep's probes still
  // waiting for an answer. With a count of the table: ceiling - entries (the sweep's own
  // entries, unresolved or failed, are in that count). With a count of this namespace
  // only: ceiling - gc_thresh1 (left for the other namespaces) - entries. Without any:
  // ceiling - gc_thresh1 - the probes sent within the last unresolved lifetime and
  // failed-entry linger. When the table is full without the sweep's own recent probes
  // (others fill it), one probe at a time still goes, so the sweep slows down instead
  // of stopping.
  std::size_t Room(Clock::time_point now, std::size_t inFlight);

  // Records `count` probes sent at `now`.
  void NoteSent(Clock::time_point now, std::size_t count);

  const NeighbourLimits& Limits() const { return limits_; }

 private:
  NeighbourLimits limits_;
  EntryCounter countEntries_;
  std::deque<std::pair<Clock::time_point, std::size_t>> recentSends_;
  std::size_t recentCount_ = 0;
};

}  // namespace scanner
