// The scan pipeline: one complete discovery run over the subnet of one interface. It
// reads the kernel's neighbour table, sweeps every host address while it follows the
// table's changes, and enriches every present device with its MAC address, vendor and
// hostname. A device is present when it answered this
// scan's echo or ARP request, when its entry is confirmed during the scan (a host that
// drops echo but answers the kernel's ARP request), when its entry is PERMANENT or NOARP,
// or when it was REACHABLE as the scan began and did not fail a check at the link during
// the scan. A STALE entry alone is not enough. Each device is enriched as soon as it is
// known, while the sweep goes on. Every name query of a scan runs on one loop with one
// thread (resolver/hostname.h), however many devices there are.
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
#include <memory>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/reactor.h"
#include "identity/evidence.h"
#include "identity/gatherer.h"
#include "nic/nic.h"
#include "resolver/hostname.h"
#include "scanner/ipv6_watch.h"
#include "scanner/neighbour.h"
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

struct Device;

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
  // False: no port, DNS-SD, UPnP or web-page probes; a plain sweep with names (the first
  // name with its source). True: each device that answered is probed on the lookups'
  // loop while its name is looked up, until the same deadline, and every racer's name is
  // kept with its source.
  bool Probes = true;
  // Called on the scan's lookup thread (the lookups' loop), one call at a time, when a
  // device is queued for its name (its IP, and its MAC and vendor where known), and
  // again as its name, its other names and its evidence arrive, with the whole device
  // as known then; never after Scan returns. The scan's list at the end is the word on
  // each device (a device reported may be gone by then). May be empty.
  std::function<void(const Device&)> OnDevice{};
};

struct Device {
  nic::IPv4Address IP;                 // 0.0.0.0 for a device seen only over IPv6
  std::optional<nic::MacAddress> MAC;  // none when neither the table nor an ARP reply gave one
  std::string Hostname;
  std::string Vendor;
  std::chrono::nanoseconds RTT{};  // zero for devices that did not answer the echo
  std::string Iface;
  std::vector<nic::IPv6Address> IPv6{};  // link-local first (SortIPv6); empty when none
  // What it told about itself: names with their sources, services, ports, pages, UPnP
  // description, echo TTL. Hostname and Vendor above are also in it once gathered.
  identity::Evidence Evidence{};
};

// 128 concurrent pings, a 1-second timeout, no progress callback, no stop, the first
// ping engine that opens.
ScanConfig DefaultConfig(const nic::Interface& iface);

// Scans the interface's subnet and returns its devices in no particular order. Fails
// with "no hosts in subnet <cidr>" when the subnet has no host address, with "subnet
// <cidr> has <n> host addresses, more than the 65534 a scan covers" when it is too
// large (before anything is sent), with "scanning lan0: the interface is gone" or
// "scanning lan0: the interface is down" when the interface is not there or not up
// with a carrier, before or at any time during the sweep (a scan then reports no
// device rather than every device gone), with the engine's error ("ping engine raw:
// ...") when a forced ping engine cannot open, with the sweep's error when no probe
// could run ("no ping program found"), with "starting name lookups: ..." when the
// lookups' loop cannot start, and with "scan cancelled" when stopped.
std::expected<std::vector<Device>, base::Error> Scan(const ScanConfig& config);

namespace detail {

// What a scan uses of the outside world; Scan passes the real functions.
// Threading: Sweep runs on a thread of the scan; FindLink, OpenNeighbours and the feed
// on the caller's; StartLookups on the caller's, once per scan; LookupVendor on the
// lookups' thread and the caller's.
struct ScanDeps {
  Sweeper Sweep;
  std::function<std::optional<nic::LinkState>(const std::string&)> FindLink;
  std::function<std::unique_ptr<NeighbourFeed>(LinkId, std::function<bool(nic::IPv4Address)>)>
      OpenNeighbours;
  std::function<std::string(std::span<const std::uint8_t>)> LookupVendor;
  // The scan's name lookups, owned by the scan and ended when it returns.
  std::function<std::expected<std::unique_ptr<resolver::HostnameLookups>, base::Error>()>
      StartLookups;
  std::chrono::nanoseconds ProgressInterval = std::chrono::milliseconds(250);
  // Watches the link's IPv6 neighbours from before the sweep until its end; may be
  // empty (no IPv6).
  std::function<std::unique_ptr<IPv6Watch>(const nic::Interface&, int)> WatchIPv6{};
  // The gateway of the default route out of the link (by its index), asked once as the
  // scan begins; may be empty (no device is the gateway).
  std::function<std::optional<nic::IPv4Address>(int)> DefaultGateway{};
  // The scan's evidence gatherer, started on the lookups' loop (their Loop(); lookups on
  // no loop get none) and ended on it as the loop ends (their OnLoopEnd); may be empty
  // (no probes). The lookups of a scan with probes report every racer's names (OnNames).
  std::function<std::expected<std::unique_ptr<identity::Gatherer>, base::Error>(
      base::Reactor& loop, nic::IPv4Address interfaceIP, nic::IPv4Prefix subnet)>
      StartGatherer{};
};

ScanDeps RealScanDeps();

std::expected<std::vector<Device>, base::Error> ScanWith(const ScanConfig& config,
                                                         const ScanDeps& deps);

// Gives each device the IPv6 addresses of the host with its MAC address, and makes a
// device (IP 0.0.0.0, its vendor from `lookupVendor`) of each present host whose MAC
// no device has.
void JoinIPv6(std::vector<Device>& devices, const std::vector<IPv6Host>& hosts,
              const std::function<std::string(std::span<const std::uint8_t>)>& lookupVendor,
              const std::string& iface);

// Adds to each device the IPv6 addresses its own multicast-DNS answer gave (`announced`,
// by its IPv4 address) that lie on the scanned link: link-local ones and those inside
// one of `iface`'s IPv6 prefixes; others (a VPN's, another site's) are dropped.
void KeepAnnouncedIPv6(
    std::vector<Device>& devices,
    const std::unordered_map<nic::IPv4Address, std::vector<nic::IPv6Address>>& announced,
    const nic::Interface& iface);

}  // namespace detail
}  // namespace scanner
