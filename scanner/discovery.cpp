#include "scanner/discovery.h"

#include <unordered_map>
#include <unordered_set>

#include "resolver/hostname.h"
#include "resolver/vendor.h"
#include "scanner/fanout.h"

namespace scanner {

ScanConfig DefaultConfig(const nic::Interface& iface) {
  return ScanConfig{iface, 128, std::chrono::seconds(1), {}};
}

std::expected<std::vector<Device>, base::Error> Scan(const ScanConfig& config) {
  auto sweeper = PingSweeper::Open(config.Ping, config.Interface.Name);
  if (!sweeper) return std::unexpected(std::move(sweeper.error()));
  detail::ScanDeps deps = detail::RealScanDeps();
  deps.Sweep = [sweeper = *std::move(sweeper)](const std::vector<nic::IPv4Address>& hosts,
                                               int concurrency, std::chrono::nanoseconds timeout) {
    return sweeper.Sweep(hosts, concurrency, timeout);
  };
  return detail::ScanWith(config, deps);
}

namespace detail {

ScanDeps RealScanDeps() {
  return ScanDeps{PingSweep, ReadARPTable, resolver::LookupVendor, resolver::ResolveHostname};
}

std::expected<std::vector<Device>, base::Error> ScanWith(const ScanConfig& config,
                                                         const ScanDeps& deps) {
  const std::vector<nic::IPv4Address> hosts = config.Interface.AllHosts();
  if (hosts.empty()) {
    return std::unexpected(base::Error("no hosts in subnet " + config.Interface.CIDR()));
  }

  std::vector<PingResult> live = deps.Sweep(hosts, config.Concurrency, config.Timeout);
  if (config.OnProgress) {
    const auto count = static_cast<std::int64_t>(hosts.size());
    config.OnProgress(count, count);
  }

  // A failed cache read leaves only what the sweep found.
  std::vector<ARPEntry> cache = deps.ReadArp().value_or(std::vector<ARPEntry>{});

  // A later entry for the same address wins.
  std::unordered_map<nic::IPv4Address, nic::HardwareAddr> macs;
  for (const ARPEntry& entry : cache) {
    if (entry.IP) macs.insert_or_assign(*entry.IP, entry.MAC);
  }

  std::unordered_set<nic::IPv4Address> present;
  present.reserve(live.size() + cache.size());
  std::vector<PingResult> devices;
  devices.reserve(live.size() + cache.size());
  for (PingResult& result : live) {
    if (present.insert(result.IP).second) devices.push_back(result);
  }
  for (const ARPEntry& entry : cache) {
    if (entry.IP && config.Interface.Contains(*entry.IP) && present.insert(*entry.IP).second) {
      devices.push_back(PingResult{*entry.IP, true, {}});
    }
  }

  FanOut<Device> fanOut(kEnrichmentSlots);
  const std::string& ifaceName = config.Interface.Name;
  for (const PingResult& result : devices) {
    fanOut.Start([&deps, &macs, &ifaceName, result]() -> std::optional<Device> {
      Device device{result.IP, {}, {}, {}, result.RTT, ifaceName};
      if (auto mac = macs.find(result.IP); mac != macs.end()) {
        device.MAC = mac->second;
        device.Vendor = deps.LookupVendor(device.MAC);
      }
      device.Hostname = deps.ResolveHostname(result.IP.String());
      return device;
    });
  }
  return fanOut.Wait();
}

}  // namespace detail
}  // namespace scanner
