// The scan pipeline: one complete discovery run over the subnet of one interface. It
// pings every host address, reads the ARP cache, merges the two (a device is present
// when it answered or sits in the cache inside the subnet) and enriches every present
// device with its MAC address, vendor and hostname, at most 32 devices at a time.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "nic/nic.h"
#include "scanner/arp.h"
#include "scanner/ping.h"
#include "scanner/ping_engine.h"

namespace scanner {

struct ScanConfig {
  nic::Interface Interface;
  int Concurrency = 128;  // ping slots; below 1 means 100
  std::chrono::nanoseconds Timeout{};
  // Called once after the sweep with (hosts swept, hosts in the subnet); may be empty.
  std::function<void(std::int64_t, std::int64_t)> OnProgress;
  // How the sweep pings; a forced engine that cannot open fails the scan.
  PingEngine Ping = PingEngine::kAuto;
};

struct Device {
  nic::IPv4Address IP;
  nic::HardwareAddr MAC;  // empty when the cache has no entry
  std::string Hostname;
  std::string Vendor;
  std::chrono::nanoseconds RTT{};  // zero for devices known only from the cache
  std::string Iface;
};

// 128 concurrent pings, a 1-second timeout, no progress callback.
ScanConfig DefaultConfig(const nic::Interface& iface);

// Scans the interface's subnet and returns its devices in no particular order. Fails
// with "no hosts in subnet <cidr>" when the subnet has no host address, or with the
// engine's error ("ping engine raw: ...") when a forced ping engine cannot open.
std::expected<std::vector<Device>, base::Error> Scan(const ScanConfig& config);

namespace detail {

inline constexpr int kEnrichmentSlots = 32;

// What a scan uses of the outside world; Scan passes the real functions.
struct ScanDeps {
  std::function<std::vector<PingResult>(const std::vector<nic::IPv4Address>&, int,
                                        std::chrono::nanoseconds)>
      Sweep;
  std::function<std::expected<std::vector<ARPEntry>, base::Error>()> ReadArp;
  std::function<std::string(std::span<const std::uint8_t>)> LookupVendor;
  std::function<std::string(const std::string&)> ResolveHostname;
};

ScanDeps RealScanDeps();

std::expected<std::vector<Device>, base::Error> ScanWith(const ScanConfig& config,
                                                         const ScanDeps& deps);

}  // namespace detail
}  // namespace scanner
