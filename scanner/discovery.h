// The scan pipeline: one complete discovery run over the subnet of one interface. It
// sweeps every host address, reads the ARP cache while the sweep runs and once after
// it, merges the two (a device is present when it answered or sits in the cache inside
// the subnet) and enriches every present device with its MAC address, vendor and
// hostname, at most 32 devices at a time. A device that answers is enriched at once,
// while the sweep goes on; devices known only from the cache follow the last read.
//
//   scanner::ScanConfig config = scanner::DefaultConfig(iface);
//   config.OnProgress = [](const scanner::ScanProgress& p) { ... p.Done ... p.Total ... };
//   config.Stop = stopSource.get_token();   // cancels the scan from any thread
//   auto devices = scanner::Scan(config);
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"
#include "nic/nic.h"
#include "scanner/arp.h"
#include "scanner/ping.h"
#include "scanner/ping_engine.h"

namespace scanner {

// The most host addresses one scan covers: a /16.
inline constexpr std::int64_t kMaxHosts = 65534;

// How far a scan has come: host addresses swept of all, devices found so far.
struct ScanProgress {
  std::int64_t Done = 0;
  std::int64_t Total = 0;
  std::int64_t Found = 0;

  bool operator==(const ScanProgress&) const = default;
};

// Payload of the error a cancelled scan returns ("scan cancelled").
struct ScanCancelledError {};

struct ScanConfig {
  nic::Interface Interface;
  int Concurrency = 128;  // ping slots; below 1 means 100
  std::chrono::nanoseconds Timeout{};
  // Called on the thread that runs Scan, at most four times a second while the sweep
  // runs and once more when it has ended (Done == Total); may be empty.
  std::function<void(const ScanProgress&)> OnProgress;
  // A stop request ends every probe and lookup of the scan, which then fails with
  // ScanCancelledError.
  std::stop_token Stop;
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

// 128 concurrent pings, a 1-second timeout, no progress callback, no stop, the first
// ping engine that opens.
ScanConfig DefaultConfig(const nic::Interface& iface);

// Scans the interface's subnet and returns its devices in no particular order. Fails
// with "no hosts in subnet <cidr>" when the subnet has no host address, with "subnet
// <cidr> has <n> host addresses, more than the 65534 a scan covers" when it is too
// large (before anything is sent), with the engine's error ("ping engine raw: ...") when
// a forced ping engine cannot open, with the sweep's error when no probe could run
// ("no ping program found") and with "scan cancelled" when stopped.
std::expected<std::vector<Device>, base::Error> Scan(const ScanConfig& config);

namespace detail {

inline constexpr int kEnrichmentSlots = 32;

// What a scan uses of the outside world; Scan passes the real functions.
// Threading: Sweep runs on a thread of the scan; ReadArp on the caller's; LookupVendor
// and ResolveHostname on the enrichment threads, up to 32 at once.
struct ScanDeps {
  Sweeper Sweep;
  std::function<std::expected<std::vector<ARPEntry>, base::Error>()> ReadArp;
  std::function<std::string(std::span<const std::uint8_t>)> LookupVendor;
  // Gives up with empty text once its stop token is requested.
  std::function<std::string(const std::string&, std::stop_token)> ResolveHostname;
  std::chrono::nanoseconds ArpReadInterval = std::chrono::seconds(1);
  std::chrono::nanoseconds ProgressInterval = std::chrono::milliseconds(250);
};

ScanDeps RealScanDeps();

std::expected<std::vector<Device>, base::Error> ScanWith(const ScanConfig& config,
                                                         const ScanDeps& deps);

}  // namespace detail
}  // namespace scanner
