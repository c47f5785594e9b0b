#include "scanner/discovery.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "resolver/hostname.h"
#include "resolver/vendor.h"
#include "scanner/fanout.h"

namespace scanner {

ScanConfig DefaultConfig(const nic::Interface& iface) {
  return ScanConfig{iface, 128, std::chrono::seconds(1), {}, {}, PingEngine::kAuto};
}

std::expected<std::vector<Device>, base::Error> Scan(const ScanConfig& config) {
  auto sweeper = PingSweeper::Open(config.Ping, config.Interface.Name);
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

// What the sweep, the cache reads and the enrichment share while a scan runs.
class ScanState {
 public:
  explicit ScanState(const nic::Interface& iface) : iface_(iface) {}

  // A reply or a silent address from the sweep; answering devices queue for enrichment.
  void Probed(const PingResult& result) {
    {
      std::lock_guard lock(mu_);
      ++done_;
      if (!result.Alive || !answered_.insert(result.IP).second) return;
      present_.insert(result.IP);
      queue_.push_back(result);
    }
    changed_.notify_all();
  }

  void SweepEnded(std::expected<void, base::Error> outcome) {
    {
      std::lock_guard lock(mu_);
      sweepEnded_ = true;
      sweepOutcome_ = std::move(outcome);
    }
    changed_.notify_all();
  }

  // One read of the cache: a later read wins, and inside one read a later line.
  void MergeCache(const std::vector<ARPEntry>& entries) {
    std::lock_guard lock(mu_);
    for (const ARPEntry& entry : entries) {
      if (!entry.IP) continue;
      macs_.insert_or_assign(*entry.IP, entry.MAC);
      if (iface_.Contains(*entry.IP)) present_.insert(*entry.IP);
    }
  }

  // After the last read: devices known only from the cache join the queue, which is
  // then closed.
  void QueueCacheOnlyAndClose() {
    {
      std::lock_guard lock(mu_);
      for (const auto& [ip, mac] : macs_) {
        if (iface_.Contains(ip) && !answered_.contains(ip))
          queue_.push_back(PingResult{ip, true, {}});
      }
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

  // Waits until the sweep has ended, the scan is stopped or the time comes; true once
  // the sweep has ended.
  bool WaitSweepEnd(std::stop_token stop, Clock::time_point until) {
    std::unique_lock lock(mu_);
    return changed_.wait_until(lock, stop, until, [this] { return sweepEnded_; });
  }

  std::expected<void, base::Error> SweepOutcome() {
    std::lock_guard lock(mu_);
    return sweepOutcome_;
  }

  std::optional<nic::HardwareAddr> MACOf(nic::IPv4Address ip) {
    std::lock_guard lock(mu_);
    auto it = macs_.find(ip);
    if (it == macs_.end()) return std::nullopt;
    return it->second;
  }

  std::pair<std::int64_t, std::int64_t> DoneAndFound() {
    std::lock_guard lock(mu_);
    return {done_, static_cast<std::int64_t>(present_.size())};
  }

 private:
  const nic::Interface& iface_;
  std::mutex mu_;
  std::condition_variable_any changed_;
  std::int64_t done_ = 0;                                         // guarded by mu_
  std::unordered_set<nic::IPv4Address> answered_;                 // guarded by mu_
  std::unordered_set<nic::IPv4Address> present_;                  // guarded by mu_
  std::unordered_map<nic::IPv4Address, nic::HardwareAddr> macs_;  // guarded by mu_
  std::deque<PingResult> queue_;                                  // guarded by mu_
  bool closed_ = false;                                           // guarded by mu_
  bool sweepEnded_ = false;                                       // guarded by mu_
  std::expected<void, base::Error> sweepOutcome_;                 // guarded by mu_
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
  return ScanDeps{ProcessSweep, ReadARPTable, resolver::LookupVendor,
                  resolver::ResolveHostnameUnlessStopped};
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

  // Stopped by the caller's request, or when the scan leaves early.
  std::stop_source cancel;
  std::stop_callback forward(config.Stop, [&cancel] { cancel.request_stop(); });
  const std::stop_token stop = cancel.get_token();
  ScanState state(config.Interface);
  std::vector<Device> enriched;

  const std::string& ifaceName = config.Interface.Name;
  std::jthread enrichment([&] {
    FanOut<Device> fanOut(kEnrichmentSlots);
    while (auto next = state.NextDevice(stop)) {
      fanOut.Start([&deps, &state, &ifaceName, stop, result = *next]() -> std::optional<Device> {
        if (stop.stop_requested()) return std::nullopt;
        Device device{result.IP, {}, {}, {}, result.RTT, ifaceName};
        // A MAC the cache does not know yet is filled in after the last read.
        if (auto mac = state.MACOf(result.IP)) {
          device.MAC = std::move(*mac);
          device.Vendor = deps.LookupVendor(device.MAC);
        }
        device.Hostname = deps.ResolveHostname(result.IP.String(), stop);
        return device;
      });
    }
    enriched = fanOut.Wait();
  });
  std::jthread sweep([&] {
    state.SweepEnded(deps.Sweep(
        hosts, SweepOptions{.Concurrency = config.Concurrency, .Timeout = config.Timeout},
        [&state](const PingResult& result) { state.Probed(result); }, stop));
  });
  StopOnExit stopOnExit(cancel);

  // This thread reads the cache every interval and reports progress while the sweep runs.
  const auto start = Clock::now();
  auto nextRead = start + deps.ArpReadInterval;
  auto nextProgress = start + deps.ProgressInterval;
  std::optional<Clock::time_point> lastProgress;
  ScanProgress reported;
  while (!state.WaitSweepEnd(stop, std::min(nextRead, nextProgress))) {
    if (stop.stop_requested()) break;
    const auto now = Clock::now();
    if (now >= nextRead) {
      if (auto read = deps.ReadArp()) state.MergeCache(*read);
      nextRead = Clock::now() + deps.ArpReadInterval;
    }
    if (now >= nextProgress) {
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
  if (auto swept = state.SweepOutcome(); !swept) return std::unexpected(swept.error());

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

  // A failed read leaves what earlier reads and the sweep found.
  if (auto read = deps.ReadArp()) state.MergeCache(*read);
  state.QueueCacheOnlyAndClose();
  enrichment.join();
  if (config.Stop.stop_requested()) return std::unexpected(Cancelled());

  // The last read is the freshest: it gives each device its MAC, and its vendor where
  // the MAC changed or was not yet known when the device was enriched.
  for (Device& device : enriched) {
    auto mac = state.MACOf(device.IP);
    if (!mac || *mac == device.MAC) continue;
    device.MAC = std::move(*mac);
    device.Vendor = deps.LookupVendor(device.MAC);
  }
  return enriched;
}

}  // namespace detail
}  // namespace scanner
