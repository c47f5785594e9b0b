// The kernel's IPv4 neighbour (ARP) table as a scan sees it: typed entries, which of
// them show a device present, and a feed that gives the table once and then follows its
// changes (and the interface's own state) while the scan runs.
//
//   auto feed = scanner::OpenNeighbourFeed({.Name = "lan0", .Index = 3},
//                                          [&](nic::IPv4Address ip) { return iface.Contains(ip);
//                                          });
//   for (const scanner::Neighbour& n : feed->Snapshot(stop)) ...
//   scanner::NeighbourTurn turn = feed->Wait(deadline, stop);  // changes since, a turn's worth
//   if (turn.Link != scanner::LinkChange::kNone) ...          // the interface went away or down
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "nic/ipv4_address.h"
#include "nic/mac_address.h"

namespace scanner {

// The state of one entry, as the kernel keeps it.
enum class NeighbourState : std::uint8_t {
  kNone,        // no state the scan knows
  kIncomplete,  // being resolved: no hardware address yet
  kReachable,   // confirmed recently
  kStale,       // was confirmed once; not checked since
  kDelay,       // stale and in use: a check is about to start
  kProbe,       // stale and being checked
  kFailed,      // the check went unanswered
  kNoArp,       // a link without address resolution
  kPermanent,   // set by hand
};

// One IPv4 entry of the table.
struct Neighbour {
  nic::IPv4Address IP;
  std::optional<nic::MacAddress> MAC;  // none while unresolved, or on a non-Ethernet link
  NeighbourState State = NeighbourState::kNone;
  int IfIndex = 0;
  bool Removed = false;  // the kernel dropped the entry (an event only)

  bool operator==(const Neighbour&) const = default;
};

// Whether the state alone shows the host present: REACHABLE, PERMANENT and NOARP.
bool ConfirmsPresence(NeighbourState state);

// Whether the entry's hardware address may still be the host's: every state with an
// address (the confirming ones, STALE, DELAY and PROBE).
bool HoldsAddress(NeighbourState state);

// Whether a scan should check the entry at the link itself: an entry that says the
// host was there (REACHABLE, STALE, DELAY, PROBE) without saying it is there now.
bool WantsLinkCheck(NeighbourState state);

// What happened to the scanned interface while the feed followed it.
enum class LinkChange : std::uint8_t { kNone, kGone, kDown };

struct NeighbourTurn {
  std::vector<Neighbour> Changed;  // entries in the order the kernel reported them
  LinkChange Link = LinkChange::kNone;
};

// A view of the table limited to one interface and the addresses a scan wants. Not
// thread-safe: one scan owns it and calls it from one thread.
class NeighbourFeed {
 public:
  using Clock = std::chrono::steady_clock;
  virtual ~NeighbourFeed() = default;
  // The table's entries now; called once, first. Empty when the table cannot be read.
  virtual std::vector<Neighbour> Snapshot(std::stop_token stop) = 0;
  // Waits until `until` (or a stop request) for changes and returns the changes then
  // waiting, at most a fixed number of reads' worth; what is left comes with the next
  // call.
  virtual NeighbourTurn Wait(Clock::time_point until, std::stop_token stop) = 0;
};

struct LinkId {
  std::string Name;
  int Index = 0;
};

// Keeps entries of `link` whose address `wanted` accepts; others are dropped as they
// are read. On Linux the table comes from rtnetlink, which also reports the link's
// removal or loss of its up state; when rtnetlink cannot be opened, from
// /proc/net/arp (entries there are PERMANENT or, without knowing how fresh, STALE),
// read again at most once a second.
std::unique_ptr<NeighbourFeed> OpenNeighbourFeed(LinkId link,
                                                 std::function<bool(nic::IPv4Address)> wanted);

// /proc/net/arp's lines for `device`: PERMANENT for flags with 0x4, STALE for other
// complete entries, nothing for incomplete ones or all-zero addresses.
std::vector<Neighbour> ParseProcNetArpNeighbours(std::string_view table, std::string_view device,
                                                 int ifindex);

}  // namespace scanner
