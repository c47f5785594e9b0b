// The neighbour feed of Linux: one rtnetlink socket, subscribed to neighbour and link
// events before the dump is asked for, so that no change between the two is lost. When
// the kernel drops events (its buffer for the socket overran), the table is dumped
// again. Without rtnetlink, /proc/net/arp is read instead.
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <utility>

#include "base/socket_io.h"
#include "base/stop_wake_linux.h"
#include "base/trim.h"
#include "scanner/internal/neighbour_table_linux.h"
#include "scanner/neighbour.h"

namespace scanner {
namespace {

using Clock = std::chrono::steady_clock;

// How long the first dump may take before the scan goes on without it.
constexpr auto kSnapshotTimeout = std::chrono::seconds(1);
constexpr auto kProcReadEvery = std::chrono::seconds(1);
constexpr std::string_view kProcNeighbourTable = "/proc/net/arp";

std::vector<std::string_view> ProcFields(std::string_view line) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while ((pos = line.find_first_not_of(base::kAsciiSpace, pos)) != std::string_view::npos) {
    const std::size_t end = line.find_first_of(base::kAsciiSpace, pos);
    out.push_back(line.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) break;
    pos = end;
  }
  return out;
}

std::optional<unsigned> ParseHexFlags(std::string_view text) {
  if (text.starts_with("0x")) text.remove_prefix(2);
  if (text.empty() || text.size() > 4) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    const int digit = c >= '0' && c <= '9'   ? c - '0'
                      : c >= 'a' && c <= 'f' ? c - 'a' + 10
                      : c >= 'A' && c <= 'F' ? c - 'A' + 10
                                             : -1;
    if (digit < 0) return std::nullopt;
    value = value * 16 + static_cast<unsigned>(digit);
  }
  return value;
}

std::vector<Neighbour> ReadProcNeighbours(const LinkId& link,
                                          const std::function<bool(nic::IPv4Address)>& wanted) {
  std::ifstream in{std::string(kProcNeighbourTable)};
  std::ostringstream content;
  content << in.rdbuf();
  auto entries = ParseProcNetArpNeighbours(content.str(), link.Name, link.Index);
  std::erase_if(entries, [&wanted](const Neighbour& entry) { return !wanted(entry.IP); });
  return entries;
}

class NetlinkFeed final : public NeighbourFeed {
 public:
  NetlinkFeed(detail::NeighbourSocket socket, LinkId link,
              std::function<bool(nic::IPv4Address)> wanted)
      : socket_(std::move(socket)), link_(std::move(link)), wanted_(std::move(wanted)) {}

  std::vector<Neighbour> Snapshot(std::stop_token stop) override {
    std::vector<Neighbour> entries;
    if (StartDump()) {
      const auto deadline = Clock::now() + kSnapshotTimeout;
      const base::StopWake stopped(stop);
      while (dumping_ && !stop.stop_requested() && Clock::now() < deadline) {
        base::WaitReady(socket_.Fd(), POLLIN, deadline, stopped);
        Read(entries);
      }
      if (dumpDone_) return entries;
    }
    // The kernel did not give its table: the older file has the same entries, without
    // knowing how fresh they are.
    dumping_ = false;
    entries = ReadProcNeighbours(link_, wanted_);
    return entries;
  }

  NeighbourTurn Wait(Clock::time_point until, std::stop_token stop) override {
    NeighbourTurn turn;
    const base::StopWake stopped(stop);
    for (;;) {
      base::WaitReady(socket_.Fd(), POLLIN, until, stopped);
      Read(turn.Changed);
      turn.Link = linkChange_;
      if (!turn.Changed.empty() || turn.Link != LinkChange::kNone || stop.stop_requested() ||
          Clock::now() >= until) {
        return turn;
      }
    }
  }

 private:
  bool StartDump() {
    if (!socket_.RequestDump(++sequence_)) return false;
    dumping_ = true;
    return true;
  }

  // One turn of reads into `into`; true when anything was read.
  bool Read(std::vector<Neighbour>& into) {
    const detail::RouteVisitor visit{
        .OnNeighbour =
            [&](const Neighbour& entry) {
              // Dropped before anything is kept: another link's entry or an address the
              // scan does not cover.
              if (entry.IfIndex != link_.Index || !wanted_(entry.IP)) return;
              into.push_back(entry);
            },
        .OnLink =
            [&](const detail::LinkMessage& message) {
              if (message.IfIndex != link_.Index) return;
              if (message.Removed) {
                linkChange_ = LinkChange::kGone;
              } else if (!message.Up && linkChange_ == LinkChange::kNone) {
                linkChange_ = LinkChange::kDown;
              } else if (message.Up && linkChange_ == LinkChange::kDown) {
                linkChange_ = LinkChange::kNone;
              }
            },
    };
    const auto turn = socket_.ReadWaiting(dumping_ ? sequence_ : 0, visit);
    if (turn.Dump != detail::DumpProgress::kMore) {
      dumping_ = false;
      dumpDone_ = dumpDone_ || turn.Dump == detail::DumpProgress::kDone;
    }
    // Lost events are made up for by the table as it is then.
    if (turn.Overrun && !dumping_) StartDump();
    return turn.Datagrams > 0;
  }

  detail::NeighbourSocket socket_;
  LinkId link_;
  std::function<bool(nic::IPv4Address)> wanted_;
  std::uint32_t sequence_ = 0;
  bool dumping_ = false;
  bool dumpDone_ = false;  // a dump has come in whole
  LinkChange linkChange_ = LinkChange::kNone;
};

// /proc/net/arp, read at most once a second; its entries are the changes.
class ProcFeed final : public NeighbourFeed {
 public:
  ProcFeed(LinkId link, std::function<bool(nic::IPv4Address)> wanted)
      : link_(std::move(link)), wanted_(std::move(wanted)) {}

  std::vector<Neighbour> Snapshot(std::stop_token) override { return Read(); }

  NeighbourTurn Wait(Clock::time_point until, std::stop_token stop) override {
    const auto due = std::min(until, lastRead_ + kProcReadEvery);
    std::mutex mu;
    std::condition_variable_any never;
    std::unique_lock lock(mu);
    never.wait_until(lock, stop, due, [] { return false; });
    NeighbourTurn turn;
    if (Clock::now() >= lastRead_ + kProcReadEvery) turn.Changed = Read();
    return turn;
  }

 private:
  std::vector<Neighbour> Read() {
    lastRead_ = Clock::now();
    return ReadProcNeighbours(link_, wanted_);
  }

  LinkId link_;
  std::function<bool(nic::IPv4Address)> wanted_;
  Clock::time_point lastRead_;
};

}  // namespace

std::vector<Neighbour> ParseProcNetArpNeighbours(std::string_view table, std::string_view device,
                                                 int ifindex) {
  // IP address  HW type  Flags  HW address  Mask  Device
  constexpr unsigned kComplete = 0x2;
  constexpr unsigned kPermanent = 0x4;
  std::vector<Neighbour> entries;
  bool header = true;
  std::size_t start = 0;
  while (start < table.size()) {
    std::size_t end = table.find('\n', start);
    if (end == std::string_view::npos) end = table.size();
    const std::string_view line = table.substr(start, end - start);
    start = end + 1;
    if (std::exchange(header, false)) continue;
    const auto cols = ProcFields(line);
    if (cols.size() < 6 || cols[5] != device) continue;
    const auto ip = nic::IPv4Address::Parse(cols[0]);
    const auto flags = ParseHexFlags(cols[2]);
    const auto mac = nic::MacAddress::Parse(cols[3]);
    if (!ip || !flags || !mac || (*flags & kComplete) == 0 || *mac == nic::MacAddress()) continue;
    entries.push_back(Neighbour{
        .IP = *ip,
        .MAC = *mac,
        .State = (*flags & kPermanent) != 0 ? NeighbourState::kPermanent : NeighbourState::kStale,
        .IfIndex = ifindex});
  }
  return entries;
}

std::unique_ptr<NeighbourFeed> OpenNeighbourFeed(LinkId link,
                                                 std::function<bool(nic::IPv4Address)> wanted) {
  if (auto socket = detail::NeighbourSocket::Open()) {
    return std::make_unique<NetlinkFeed>(*std::move(socket), std::move(link), std::move(wanted));
  }
  return std::make_unique<ProcFeed>(std::move(link), std::move(wanted));
}

}  // namespace scanner
