// scan_once: one scan of the subnet of one interface through the scanner library, with
// the time of each phase: the sweep (until the progress callback), the rest of the
// scan (cache read, merge and enrichment), and a separate ARP cache read. Prints one
// key=value line, and the devices with -v. --ping forces a ping engine. Run it inside a test LAN
// (bench/README.md).

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "nic/nic.h"
#include "scanner/arp.h"
#include "scanner/discovery.h"

namespace {

using Clock = std::chrono::steady_clock;

double SecondsBetween(Clock::time_point a, Clock::time_point b) {
  return std::chrono::duration<double>(b - a).count();
}

}  // namespace

int main(int argc, char** argv) {
  std::string name = "lan0";
  bool verbose = false;
  scanner::PingEngine engine = scanner::PingEngine::kAuto;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-i") == 0 && i + 1 < argc) {
      name = argv[++i];
    } else if (std::strcmp(argv[i], "-v") == 0) {
      verbose = true;
    } else if (std::strcmp(argv[i], "--ping") == 0 && i + 1 < argc &&
               scanner::ParsePingEngine(argv[i + 1])) {
      engine = *scanner::ParsePingEngine(argv[++i]);
    } else {
      std::fputs("usage: scan_once [-i IFACE] [-v] [--ping auto|socket|raw|system]\n", stderr);
      return 2;
    }
  }

  auto interfaces = nic::List();
  if (!interfaces) {
    std::fprintf(stderr, "scan_once: %s\n", interfaces.error().Message().c_str());
    return 1;
  }
  std::optional<nic::Interface> iface;
  for (const auto& candidate : *interfaces) {
    if (candidate.Name == name) {
      iface = candidate;
      break;
    }
  }
  if (!iface) {
    std::fprintf(stderr, "scan_once: no usable interface %s\n", name.c_str());
    return 1;
  }

  auto config = scanner::DefaultConfig(*iface);
  config.Ping = engine;
  Clock::time_point sweepEnd{};
  config.OnProgress = [&](const scanner::ScanProgress& progress) {
    if (progress.Done == progress.Total) sweepEnd = Clock::now();
  };
  const auto start = Clock::now();
  auto devices = scanner::Scan(config);
  const auto end = Clock::now();
  if (!devices) {
    std::fprintf(stderr, "scan_once: %s\n", devices.error().Message().c_str());
    return 1;
  }
  rusage self{};
  ::getrusage(RUSAGE_SELF, &self);

  const auto arpStart = Clock::now();
  auto table = scanner::ReadARPTable();
  const auto arpEnd = Clock::now();

  if (verbose) {
    for (const auto& d : *devices) {
      std::printf("%-15s %-17s %-24s %s\n", d.IP.String().c_str(),
                  (d.MAC ? d.MAC->String() : std::string()).c_str(), d.Hostname.c_str(),
                  d.Vendor.c_str());
    }
  }
  auto cpu = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  std::printf(
      "devices=%zu hosts=%lld total_s=%.3f sweep_s=%.3f after_sweep_s=%.3f arp_s=%.3f "
      "arp_entries=%zu self_cpu_s=%.3f\n",
      devices->size(), static_cast<long long>(iface->HostCount()), SecondsBetween(start, end),
      SecondsBetween(start, sweepEnd), SecondsBetween(sweepEnd, end),
      SecondsBetween(arpStart, arpEnd), table ? table->size() : 0,
      cpu(self.ru_utime) + cpu(self.ru_stime));
  return 0;
}
