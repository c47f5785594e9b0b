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
  deps.sweep = [sweeper = *std::move(sweeper)](const std::vector<nic::IPAddress>& hosts,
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
  const std::vector<nic::IPAddress> hosts = config.Interface.AllHosts();
  if (hosts.empty()) {
    return std::unexpected(base::Error("no hosts in subnet " + config.Interface.CIDR()));
  }

  std::vector<PingResult> live = deps.sweep(hosts, config.Concurrency, config.Timeout);
  if (config.OnProgress) {
    const auto count = static_cast<std::int64_t>(hosts.size());
    config.OnProgress(count, count);
  }

  // A failed cache read leaves only what the sweep found.
  std::vector<ARPEntry> cache = deps.readARP().value_or(std::vector<ARPEntry>{});

  // Keyed by dotted text, so a swept address (16-byte form) meets its cache entry
  // (4-byte form). A later entry for the same address wins.
  std::unordered_map<std::string, std::vector<std::uint8_t>> macs;
  for (const ARPEntry& entry : cache) {
    if (!entry.IP.Empty()) macs.insert_or_assign(entry.IP.String(), entry.MAC);
  }

  std::unordered_set<std::string> present;
  present.reserve(live.size() + cache.size());
  std::vector<PingResult> devices;
  devices.reserve(live.size() + cache.size());
  for (PingResult& result : live) {
    if (present.insert(result.IP.String()).second) devices.push_back(std::move(result));
  }
  for (const ARPEntry& entry : cache) {
    if (config.Interface.Contains(entry.IP) && present.insert(entry.IP.String()).second) {
      devices.push_back(PingResult{entry.IP, true, {}});
    }
  }

  FanOut<Device> fanOut(kEnrichmentSlots);
  const std::string& ifaceName = config.Interface.Name;
  for (const PingResult& result : devices) {
    fanOut.Start([&deps, &macs, &ifaceName, result]() -> std::optional<Device> {
      Device device{result.IP, {}, {}, {}, result.RTT, ifaceName};
      const std::string addr = result.IP.String();
      if (auto mac = macs.find(addr); mac != macs.end()) {
        device.MAC = mac->second;
        device.Vendor = deps.lookupVendor(device.MAC);
      }
      device.Hostname = deps.resolveHostname(addr);
      return device;
    });
  }
  return fanOut.Wait();
}

}  // namespace detail
}  // namespace scanner
