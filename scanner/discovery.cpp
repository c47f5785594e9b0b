#include "scanner/discovery.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <utility>

#include "identity/gatherer.h"
#include "resolver/hostname.h"
#include "resolver/vendor.h"
#include "scanner/gateway.h"

namespace scanner {

ScanConfig DefaultConfig(const nic::Interface& iface) {
  return ScanConfig{iface, 128, std::chrono::seconds(1), {}, {}, PingEngine::kAuto};
}

std::expected<std::vector<Device>, base::Error> Scan(const ScanConfig& config) {
  auto sweeper = PingSweeper::Open(config.Ping, config.Interface);
  if (!sweeper) return std::unexpected(std::move(sweeper.error()));
  detail::ScanDeps deps = detail::RealScanDeps();
  deps.Sweep = [sweeper = *std::move(sweeper)](
                   const nic::HostRange& hosts, const SweepOptions& options,
                   const ProbeCallback& onProbed, std::stop_token stop) {
    return sweeper.Sweep(hosts, options, onProbed, std::move(stop));
  };
  return detail::ScanWith(config, deps);
}

namespace detail {
namespace {

using Clock = std::chrono::steady_clock;

base::Error Cancelled() { return base::Error::Domain("scan cancelled", ScanCancelledError{}); }

// How long after a device's deadline its names and evidence are waited for at most, when
// the lookups or the gatherer fail to say that they are done.
constexpr auto kLateEvidence = std::chrono::milliseconds(500);

// How long the caller's thread waits for the table's changes before it looks at the
// sweep's end again.
constexpr auto kFollowStep = std::chrono::milliseconds(20);
// Reads of the table's last changes once the sweep has ended.
constexpr int kFinalTurns = 16;

base::Error LinkError(const std::string& name, LinkChange change) {
  return base::Error("scanning " + name + ": the interface is " +
                     (change == LinkChange::kGone ? "gone" : "down"));
}

// What the sweep, the neighbour table and the enrichment share while a scan runs.
class ScanState {
 public:
  explicit ScanState(const nic::Interface& iface) : iface_(iface) {}

  // Told (outside the lock, on the thread that learned it) of a device already queued
  // that has now answered this scan. Set before the sweep starts.
  void OnConfirmed(std::function<void(nic::IPv4Address)> confirmed) {
    onConfirmed_ = std::move(confirmed);
  }

  // A reply or a silent address from the sweep; answering devices queue for enrichment.
  void Probed(const PingResult& result) {
    bool queued = false;
    bool confirmed = false;
    {
      std::lock_guard lock(mu_);
      ++done_;
      queued = ReleaseLocked();
      if (!result.Alive) return;
      Known& known = known_[result.IP];
      if (known.RTT == std::chrono::nanoseconds{}) known.RTT = result.RTT;
      if (!known.TTL) known.TTL = result.TTL;
      confirmed = ConfirmLocked(known);
      queued = QueueLocked(result.IP, known) || queued;
    }
    if (queued) changed_.notify_all();
    if (confirmed && onConfirmed_) onConfirmed_(result.IP);
  }

  // An address the sweep asked at the link: answered with its MAC, or not answered.
  void LinkProbed(nic::IPv4Address ip, std::optional<nic::MacAddress> mac) {
    bool queued = false;
    bool confirmed = false;
    {
      std::lock_guard lock(mu_);
      queued = ReleaseLocked();
      Known& known = known_[ip];
      if (mac) {
        known.MAC = mac;
        confirmed = ConfirmLocked(known);
        queued = QueueLocked(ip, known) || queued;
      } else {
        known.LinkUnanswered = true;
      }
    }
    if (queued) changed_.notify_all();
    if (confirmed && onConfirmed_) onConfirmed_(ip);
  }

  // An entry of the neighbour table: as the scan began (`during` false) or a change
  // while it runs.
  void Neighbour(const scanner::Neighbour& entry, bool during) {
    bool queued = false;
    bool confirmed = false;
    {
      std::lock_guard lock(mu_);
      Known& known = known_[entry.IP];
      if (entry.MAC && *entry.MAC != nic::MacAddress() && HoldsAddress(entry.State)) {
        known.MAC = entry.MAC;
      }
      if (entry.Removed) return;
      if (entry.State == NeighbourState::kPermanent || entry.State == NeighbourState::kNoArp ||
          (during && entry.State == NeighbourState::kReachable)) {
        confirmed = ConfirmLocked(known);
      } else if (entry.State == NeighbourState::kReachable) {
        known.ReachableAtStart = true;
      } else if (during && entry.State == NeighbourState::kFailed) {
        known.LinkUnanswered = true;  // the kernel's own check went unanswered
      }
      if (known.Present()) queued = QueueLocked(entry.IP, known);
    }
    if (queued) changed_.notify_all();
    if (confirmed && onConfirmed_) onConfirmed_(entry.IP);
  }

  void SweepEnded(std::expected<void, base::Error> outcome) {
    {
      std::lock_guard lock(mu_);
      if (outcome) ReleaseLocked();
      sweepEnded_ = true;
      sweepOutcome_ = std::move(outcome);
    }
    changed_.notify_all();
  }

  bool HasSweepEnded() {
    std::lock_guard lock(mu_);
    return sweepEnded_;
  }

  // After the last look at the table: the queue is closed.
  void Close() {
    {
      std::lock_guard lock(mu_);
      closed_ = true;
    }
    changed_.notify_all();
  }

  // Waits for the next device to enrich; nullopt once the queue is closed and empty or
  // the scan is stopped.
  std::optional<PingResult> NextDevice(std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!changed_.wait(lock, stop, [this] { return !queue_.empty() || closed_; })) {
      return std::nullopt;
    }
    if (queue_.empty()) return std::nullopt;
    PingResult next = queue_.front();
    queue_.pop_front();
    return next;
  }

  std::expected<void, base::Error> SweepOutcome() {
    std::lock_guard lock(mu_);
    return sweepOutcome_;
  }

  // Counts a device whose name is being looked up.
  void EnrichmentStarted() {
    std::lock_guard lock(mu_);
    ++enriching_;
  }

  // A device whose name lookup has ended (on the lookups' thread).
  void Enriched(Device device) {
    {
      std::lock_guard lock(mu_);
      enriched_.push_back(std::move(device));
      --enriching_;
    }
    changed_.notify_all();
  }

  // Waits until every device started has been enriched; nullopt once the scan is stopped.
  std::optional<std::vector<Device>> WaitEnriched(std::stop_token stop) {
    std::unique_lock lock(mu_);
    if (!changed_.wait(lock, stop, [this] { return enriching_ == 0; })) return std::nullopt;
    return std::exchange(enriched_, {});
  }

  struct Final {
    bool Present = false;
    std::optional<nic::MacAddress> MAC;
    std::chrono::nanoseconds RTT{};
    std::optional<std::uint8_t> TTL;
  };
  Final FinalOf(nic::IPv4Address ip) {
    std::lock_guard lock(mu_);
    auto it = known_.find(ip);
    if (it == known_.end()) return {};
    return Final{it->second.Present(), it->second.MAC, it->second.RTT, it->second.TTL};
  }

  // Whether the device answered this scan (or the table confirmed it during the scan).
  bool IsConfirmed(nic::IPv4Address ip) {
    std::lock_guard lock(mu_);
    auto it = known_.find(ip);
    return it != known_.end() && it->second.Confirmed;
  }

  std::optional<nic::MacAddress> MACOf(nic::IPv4Address ip) {
    std::lock_guard lock(mu_);
    auto it = known_.find(ip);
    if (it == known_.end()) return std::nullopt;
    return it->second.MAC;
  }

  std::pair<std::int64_t, std::int64_t> DoneAndFound() {
    std::lock_guard lock(mu_);
    std::int64_t found = 0;
    for (const auto& [ip, known] : known_) found += known.Present() ? 1 : 0;
    return {done_, found};
  }

 private:
  struct Known {
    std::optional<nic::MacAddress> MAC;  // the latest the table or an ARP reply gave
    std::chrono::nanoseconds RTT{};      // of the echo reply
    std::optional<std::uint8_t> TTL;     // of the echo reply, where the engine reads it
    bool Confirmed = false;              // answered, or confirmed during the scan
    bool ReachableAtStart = false;
    bool LinkUnanswered = false;  // a check at the link during the scan went unanswered
    bool Queued = false;

    bool Present() const { return Confirmed || (ReachableAtStart && !LinkUnanswered); }
  };

  // Queues a device once, when its address lies in the subnet; true when queued now.
  // Until the sweep has shown that it probes, devices the table knew wait: a sweep that
  // cannot run fails the scan, which then looks up nothing.
  bool QueueLocked(nic::IPv4Address ip, Known& known) {
    if (known.Queued || !iface_.Contains(ip)) return false;
    known.Queued = true;
    (holding_ ? held_ : queue_).push_back(PingResult{ip, true, known.RTT, known.TTL});
    return !holding_;
  }

  // Marks the device confirmed; true when it was queued unconfirmed until now.
  static bool ConfirmLocked(Known& known) {
    const bool newly = known.Queued && !known.Confirmed;
    known.Confirmed = true;
    return newly;
  }

  // The sweep probes: the devices held back join the queue; true when there were some.
  bool ReleaseLocked() {
    if (!holding_) return false;
    holding_ = false;
    queue_.insert(queue_.end(), held_.begin(), held_.end());
    held_.clear();
    return !queue_.empty();
  }

  const nic::Interface& iface_;
  std::mutex mu_;
  std::condition_variable_any changed_;
  std::int64_t done_ = 0;                              // guarded by mu_
  std::unordered_map<nic::IPv4Address, Known> known_;  // guarded by mu_
  std::deque<PingResult> queue_;                       // guarded by mu_
  bool holding_ = true;                                // guarded by mu_
  std::deque<PingResult> held_;                        // guarded by mu_
  bool closed_ = false;                                // guarded by mu_
  bool sweepEnded_ = false;                            // guarded by mu_
  std::expected<void, base::Error> sweepOutcome_;      // guarded by mu_
  std::vector<Device> enriched_;                       // guarded by mu_
  std::int64_t enriching_ = 0;                         // guarded by mu_
  std::function<void(nic::IPv4Address)> onConfirmed_;
};

// Each device from the moment it is queued until it is enriched: its name from the
// lookups, and with probes the names of every racer and the gatherer's evidence, joined
// as each comes in; the device is enriched once all of them are in.
// Threading: StartGathering, SearchUpnp and ListenForNames run on the scan's thread
// before its sweep, SweepEnded on the sweep's thread as it ends; Announce and Announced
// on any. With a loop (the lookups' Loop())
// everything else runs on the loop's thread; without one Begin runs on the scan's
// enrichment thread and the names arrive on whichever thread the lookups answer on.
class Enrichment {
 public:
  Enrichment(ScanState& state, const ScanDeps& deps, const ScanConfig& config,
             std::optional<nic::IPv4Address> gateway, std::stop_token stop)
      : state_(state), deps_(deps), config_(config), gateway_(gateway), stop_(std::move(stop)) {}

  // Makes the scan's gatherer on the loop, in the order of the loop's tasks: devices
  // begun after this call may be gathered from. A gatherer that cannot start leaves the
  // scan without probes: a scan without evidence is still a good scan.
  void StartGathering(base::Reactor& loop) {
    loop_ = &loop;
    loop.Post([this] {
      auto started = deps_.StartGatherer(*loop_, config_.Interface.IP, config_.Interface.Subnet());
      if (started) gatherer_ = *std::move(started);
    });
  }
  // The scan's one SSDP search, as the sweep starts.
  void SearchUpnp() {
    if (loop_ == nullptr) return;
    loop_->Post([this] {
      if (gatherer_) gatherer_->SearchUpnp();
    });
  }
  // The sweep has ended: the probes may take the link at their full pace.
  void SweepEnded() {
    if (loop_ == nullptr) return;
    loop_->Post([this] {
      if (gatherer_) gatherer_->SweepEnded();
    });
  }
  // Ends the gatherer: on the loop's thread, as the loop ends (the lookups' OnLoopEnd),
  // so nothing it gathers arrives after the scan.
  void EndGathering() { gatherer_.reset(); }

  // Waits for the names (every racer's, or the first with its source) when the lookups
  // report them on their loop; with kFirstName they come with the answer itself, so the
  // device is enriched as soon as without them.
  void ListenForNames(resolver::HostnameLookups& lookups,
                      resolver::HostnameLookups::Listen listen) {
    listening_ = true;
    lookups.OnNames(
        [this](nic::IPv4Address ip, std::vector<identity::SourcedName> names,
               std::vector<identity::NetbiosRole> roles) {
          Update(ip, [&](Pending& pending) {
            pending.NamesIn = true;
            pending.Found.Evidence.Names = std::move(names);
            pending.Found.Evidence.NetbiosRoles = std::move(roles);
          });
        },
        listen);
  }

  // A device just queued: reported, asked for its name and, where it answered this
  // scan, for its evidence until the same deadline.
  void Begin(resolver::HostnameLookups& lookups, const PingResult& found) {
    // Devices still queued on the loop when the scan stops are dropped at once, so that
    // the loop gets to ending the gatherer without delay.
    if (stop_.stop_requested()) return;
    const nic::IPv4Address ip = found.IP;
    Device device{ip, {}, {}, {}, found.RTT, config_.Interface.Name};
    device.Evidence.EchoTtl = found.TTL;
    device.Evidence.IsGateway = gateway_ == ip;
    if (auto mac = state_.MACOf(ip)) {
      device.MAC = mac;
      device.Vendor = deps_.LookupVendor(mac->Bytes());
    }
    {
      std::lock_guard lock(mu_);
      Pending& pending = pending_[ip];
      pending.Found = device;
      pending.NamesIn = !listening_;
      pending.Deadline = Clock::now() + resolver::kHostnameDeadline;
    }
    if (config_.OnDevice) config_.OnDevice(device);
    lookups.Resolve(ip, [this](nic::IPv4Address named, std::string name) {
      Update(named, [&](Pending& pending) {
        pending.Named = true;
        pending.Found.Hostname = std::move(name);
      });
      // Against names or evidence that never come: the device is enriched with what is
      // in when both should long have come.
      if (loop_ != nullptr) {
        loop_->At(Clock::now() + resolver::kHostnameDeadline + kLateEvidence, [this, named] {
          Update(named, [](Pending& pending) {
            pending.NamesIn = true;
            pending.Gathering = false;
          });
        });
      }
    });
    if (state_.IsConfirmed(ip)) Gather(ip);
  }

  // A device queued before it answered this scan has now answered: it may be probed.
  void Confirmed(nic::IPv4Address ip) { Gather(ip); }

  std::unordered_map<nic::IPv4Address, std::vector<nic::IPv6Address>> Announced() {
    std::lock_guard lock(mu_);
    return announced_;
  }
  void Announce(nic::IPv4Address ip, const std::vector<nic::IPv6Address>& addresses) {
    std::lock_guard lock(mu_);
    auto& into = announced_[ip];
    into.insert(into.end(), addresses.begin(), addresses.end());
  }

 private:
  struct Pending {
    Device Found;
    bool Named = false;
    bool NamesIn = false;
    bool GatherAsked = false;
    bool Gathering = false;  // evidence asked for and not in yet
    Clock::time_point Deadline;
  };

  void Gather(nic::IPv4Address ip) {
    if (!gatherer_ || stop_.stop_requested()) return;
    Clock::time_point deadline;
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(ip);
      // Enriched already (too late), or asked once.
      if (it == pending_.end() || it->second.GatherAsked) return;
      it->second.GatherAsked = true;
      it->second.Gathering = true;
      deadline = it->second.Deadline;
    }
    gatherer_->Gather(ip, deadline, [this, ip](identity::Evidence evidence) {
      Update(ip, [&](Pending& pending) {
        pending.Gathering = false;
        // The names, vendor, TTL and gateway are the scan's own; the rest is gathered.
        evidence.Names = std::move(pending.Found.Evidence.Names);
        evidence.NetbiosRoles = std::move(pending.Found.Evidence.NetbiosRoles);
        evidence.EchoTtl = pending.Found.Evidence.EchoTtl;
        evidence.IsGateway = pending.Found.Evidence.IsGateway;
        pending.Found.Evidence = std::move(evidence);
      });
    });
  }

  // Changes a pending device, reports it and, once all is in, hands it to the scan.
  template <class Change>
  void Update(nic::IPv4Address ip, Change change) {
    Device report;
    bool complete = false;
    if (stop_.stop_requested()) return;  // nobody waits for it any more
    {
      std::lock_guard lock(mu_);
      auto it = pending_.find(ip);
      if (it == pending_.end()) return;
      Pending& pending = it->second;
      change(pending);
      // A MAC learned since (an ARP reply after the echo reply).
      if (auto mac = state_.MACOf(ip); mac && mac != pending.Found.MAC) {
        pending.Found.MAC = mac;
        pending.Found.Vendor = deps_.LookupVendor(mac->Bytes());
      }
      pending.Found.Evidence.Hostname = pending.Found.Hostname;
      pending.Found.Evidence.Vendor = pending.Found.Vendor;
      complete = pending.Named && pending.NamesIn && !pending.Gathering;
      report = complete ? std::move(pending.Found) : pending.Found;
      if (complete) pending_.erase(it);
    }
    if (config_.OnDevice) config_.OnDevice(report);
    if (complete) state_.Enriched(std::move(report));
  }

  ScanState& state_;
  const ScanDeps& deps_;
  const ScanConfig& config_;
  const std::optional<nic::IPv4Address> gateway_;
  const std::stop_token stop_;  // the scan's
  // Set before the loop runs anything of the scan.
  base::Reactor* loop_ = nullptr;
  bool listening_ = false;
  // Loop thread only.
  std::unique_ptr<identity::Gatherer> gatherer_;

  std::mutex mu_;
  std::unordered_map<nic::IPv4Address, Pending> pending_;                          // guarded by mu_
  std::unordered_map<nic::IPv4Address, std::vector<nic::IPv6Address>> announced_;  // guarded by mu_
};

// Asks every thread of the scan to stop on every way out, exceptions included, before
// the threads are joined.
class StopOnExit {
 public:
  explicit StopOnExit(std::stop_source& source) : source_(source) {}
  ~StopOnExit() { source_.request_stop(); }
  StopOnExit(const StopOnExit&) = delete;
  StopOnExit& operator=(const StopOnExit&) = delete;

 private:
  std::stop_source& source_;
};

}  // namespace

ScanDeps RealScanDeps() {
  ScanDeps deps{ProcessSweep, nic::FindLink, OpenNeighbourFeed, resolver::LookupVendor,
                [] { return resolver::StartHostnameLookups(); }};
  deps.WatchIPv6 = WatchIPv6;
  // Without an answer from the kernel no device is marked as the gateway.
  deps.DefaultGateway = [](int ifindex) {
    return nic::DefaultGateway(ifindex).value_or(std::nullopt);
  };
  deps.StartGatherer = [](base::Reactor& loop, nic::IPv4Address interfaceIP,
                          nic::IPv4Prefix subnet) {
    return identity::Gatherer::Start(loop, interfaceIP, subnet);
  };
  return deps;
}

void KeepAnnouncedIPv6(
    std::vector<Device>& devices,
    const std::unordered_map<nic::IPv4Address, std::vector<nic::IPv6Address>>& announced,
    const nic::Interface& iface) {
  const auto onLink = [&iface](const nic::IPv6Address& ip) {
    if (ip.IsLinkLocal()) return true;
    return std::ranges::any_of(iface.IPv6, [&ip](const nic::IPv6InterfaceAddress& own) {
      return !own.IP.IsLinkLocal() && ip.Masked(own.PrefixLength) == own.Network();
    });
  };
  for (Device& device : devices) {
    const auto it = announced.find(device.IP);
    if (it == announced.end() || device.IP == nic::IPv4Address()) continue;
    const std::size_t before = device.IPv6.size();
    for (const nic::IPv6Address& ip : it->second) {
      if (onLink(ip)) device.IPv6.push_back(ip);
    }
    if (device.IPv6.size() != before) SortIPv6(device.IPv6);
  }
}

void JoinIPv6(std::vector<Device>& devices, const std::vector<IPv6Host>& hosts,
              const std::function<std::string(std::span<const std::uint8_t>)>& lookupVendor,
              const std::string& iface) {
  for (const IPv6Host& host : hosts) {
    bool joined = false;
    for (Device& device : devices) {
      if (device.MAC != host.MAC) continue;
      device.IPv6 = host.Addresses;
      joined = true;
    }
    if (joined || !host.Present || host.Addresses.empty()) continue;
    Device only;
    only.MAC = host.MAC;
    only.Vendor = lookupVendor(host.MAC.Bytes());
    only.Iface = iface;
    only.IPv6 = host.Addresses;
    devices.push_back(std::move(only));
  }
}

std::expected<std::vector<Device>, base::Error> ScanWith(const ScanConfig& config,
                                                         const ScanDeps& deps) {
  const nic::HostRange hosts = config.Interface.Hosts();
  if (hosts.Empty()) {
    return std::unexpected(base::Error("no hosts in subnet " + config.Interface.CIDR()));
  }
  const auto total = static_cast<std::int64_t>(hosts.Size());
  if (total > kMaxHosts) {
    return std::unexpected(base::Error("subnet " + config.Interface.CIDR() + " has " +
                                       std::to_string(total) + " host addresses, more than the " +
                                       std::to_string(kMaxHosts) + " a scan covers"));
  }
  if (config.Stop.stop_requested()) return std::unexpected(Cancelled());
  const std::string& ifaceName = config.Interface.Name;
  const auto link = deps.FindLink(ifaceName);
  if (!link || !link->Up) {
    return std::unexpected(LinkError(ifaceName, link ? LinkChange::kDown : LinkChange::kGone));
  }
  const std::optional<nic::IPv4Address> gateway =
      deps.DefaultGateway ? deps.DefaultGateway(link->Index) : std::nullopt;

  // Stopped by the caller's request, or when the scan leaves early.
  std::stop_source cancel;
  std::stop_callback forward(config.Stop, [&cancel] { cancel.request_stop(); });
  const std::stop_token stop = cancel.get_token();
  ScanState state(config.Interface);

  // The table as the scan begins, then its changes: entries of other links and outside
  // the subnet are dropped as they are read.
  auto feed = deps.OpenNeighbours(LinkId{ifaceName, link->Index}, [&config](nic::IPv4Address ip) {
    return config.Interface.Contains(ip);
  });
  SweepOptions sweepOptions{.Concurrency = config.Concurrency, .Timeout = config.Timeout};
  for (const Neighbour& entry : feed->Snapshot(stop)) {
    state.Neighbour(entry, false);
    if (WantsLinkCheck(entry.State) && !entry.Removed) sweepOptions.LinkCheck.push_back(entry.IP);
  }
  if (stop.stop_requested()) return std::unexpected(Cancelled());
  sweepOptions.OnLinkProbed = [&state](nic::IPv4Address ip, std::optional<nic::MacAddress> mac) {
    state.LinkProbed(ip, mac);
  };

  // What the lookups' loop reports into; it outlives the lookups.
  Enrichment enriching(state, deps, config, gateway, stop);
  // Every name query of the scan runs on this one loop, which ends them all when the scan
  // returns, on every way out.
  auto lookups = deps.StartLookups();
  if (!lookups) return std::unexpected(std::move(lookups.error()));
  resolver::HostnameLookups& names = **lookups;
  // The IPv6 addresses a device's own multicast-DNS answer names, joined at the end.
  names.OnIPv6Addresses([&enriching](nic::IPv4Address ip, std::vector<nic::IPv6Address> addresses) {
    enriching.Announce(ip, addresses);
  });
  // The probes share the lookups' loop; their gatherer ends on it as the loop ends.
  base::Reactor* loop = names.Loop();
  const bool probing = config.Probes && loop != nullptr && deps.StartGatherer;
  // Without probes the race still ends at the first name, now told with its source.
  if (loop != nullptr && !probing) {
    enriching.ListenForNames(names, resolver::HostnameLookups::Listen::kFirstName);
  }
  if (probing) {
    enriching.ListenForNames(names, resolver::HostnameLookups::Listen::kAllRacers);
    names.OnLoopEnd([&enriching] { enriching.EndGathering(); });
    enriching.StartGathering(*loop);
    state.OnConfirmed([loop, &enriching](nic::IPv4Address ip) {
      loop->Post([&enriching, ip] { enriching.Confirmed(ip); });
    });
  }
  // Hands each device to the lookups (and the gatherer) as it is queued; all of them
  // race at once.
  std::jthread enrichment([&] {
    while (auto next = state.NextDevice(stop)) {
      state.EnrichmentStarted();
      if (loop == nullptr) {
        enriching.Begin(names, *next);
      } else {
        loop->Post([&enriching, &names, found = *next] { enriching.Begin(names, found); });
      }
    }
  });
  // The link's IPv6 neighbours, watched on a thread of their own until the sweep ends.
  std::unique_ptr<IPv6Watch> ipv6 =
      deps.WatchIPv6 ? deps.WatchIPv6(config.Interface, link->Index) : nullptr;
  enriching.SearchUpnp();
  std::jthread sweep([&] {
    state.SweepEnded(deps.Sweep(
        hosts, sweepOptions, [&state](const PingResult& result) { state.Probed(result); }, stop));
    enriching.SweepEnded();
  });
  StopOnExit stopOnExit(cancel);

  // This thread follows the table and reports progress while the sweep runs.
  const auto start = Clock::now();
  auto nextProgress = start + deps.ProgressInterval;
  std::optional<Clock::time_point> lastProgress;
  ScanProgress reported;
  LinkChange lost = LinkChange::kNone;
  while (!state.HasSweepEnded() && !stop.stop_requested()) {
    const NeighbourTurn turn = feed->Wait(std::min(nextProgress, Clock::now() + kFollowStep), stop);
    for (const Neighbour& entry : turn.Changed) state.Neighbour(entry, true);
    if (turn.Link != LinkChange::kNone) {
      lost = turn.Link;
      cancel.request_stop();  // nothing the sweep finds now would be true
      break;
    }
    if (Clock::now() >= nextProgress) {
      const auto [done, found] = state.DoneAndFound();
      const ScanProgress progress{done, total, found};
      if (config.OnProgress && progress != reported) {
        config.OnProgress(progress);
        reported = progress;
        lastProgress = Clock::now();
      }
      nextProgress = Clock::now() + deps.ProgressInterval;
    }
  }
  sweep.join();
  if (config.Stop.stop_requested()) return std::unexpected(Cancelled());
  if (lost != LinkChange::kNone) return std::unexpected(LinkError(ifaceName, lost));
  if (auto swept = state.SweepOutcome(); !swept) return std::unexpected(swept.error());
  // A link that went while no event could tell (the table read from a file).
  if (const auto now = deps.FindLink(ifaceName); !now || now->Index != link->Index || !now->Up) {
    return std::unexpected(LinkError(
        ifaceName, now && now->Index == link->Index ? LinkChange::kDown : LinkChange::kGone));
  }

  // The sweep may have ended every probe before it returned, and a report during the sweep
  // may then have said so already: a second report of the same state would not rise.
  const ScanProgress finished{total, total, state.DoneAndFound().second};
  if (config.OnProgress && finished != reported) {
    // The last report keeps the same spacing as the others.
    if (lastProgress) {
      std::condition_variable_any never;
      std::mutex mu;
      std::unique_lock lock(mu);
      never.wait_until(lock, stop, *lastProgress + deps.ProgressInterval, [] { return false; });
      if (config.Stop.stop_requested()) return std::unexpected(Cancelled());
    }
    config.OnProgress(finished);
  }

  // The table's last changes: replies that came in as the sweep ended.
  for (int turn = 0; turn < kFinalTurns && !stop.stop_requested(); ++turn) {
    const NeighbourTurn last = feed->Wait(Clock::now(), stop);
    for (const Neighbour& entry : last.Changed) state.Neighbour(entry, true);
    if (last.Link != LinkChange::kNone) return std::unexpected(LinkError(ifaceName, last.Link));
    if (last.Changed.empty()) break;
  }
  state.Close();
  enrichment.join();
  // While the names are looked up: the last replies and the table once more.
  const std::vector<IPv6Host> ipv6Hosts =
      ipv6 ? ipv6->Finish(stop).Hosts() : std::vector<IPv6Host>{};
  auto enriched = state.WaitEnriched(stop);
  if (!enriched || config.Stop.stop_requested()) return std::unexpected(Cancelled());

  // The latest word on each device: whether it is still present (a host the table knew
  // that failed its check at the link is not), its MAC, and its vendor where the MAC
  // changed or was not yet known when the device was enriched.
  std::erase_if(*enriched, [&state, &deps](Device& device) {
    ScanState::Final last = state.FinalOf(device.IP);
    if (!last.Present) return true;
    device.RTT = last.RTT;
    device.Evidence.EchoTtl = last.TTL;
    if (last.MAC && last.MAC != device.MAC) {
      device.MAC = last.MAC;
      device.Vendor = deps.LookupVendor(last.MAC->Bytes());
      device.Evidence.Vendor = device.Vendor;
    }
    return false;
  });
  JoinIPv6(*enriched, ipv6Hosts, deps.LookupVendor, ifaceName);
  KeepAnnouncedIPv6(*enriched, enriching.Announced(), config.Interface);
  MarkGateway(*enriched, gateway);
  return std::move(*enriched);
}

}  // namespace detail
}  // namespace scanner
