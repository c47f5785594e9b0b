// hostname_race ADDR... : times resolver::ResolveHostname for every address given,
// each on a lookup loop of its own, beside the same race whose multicast-DNS racer
// asks a refused port (the race before multicast DNS was asked). Prints one row per address: the
// name each gave and the median and longest wall time of N rounds (N from -n, default 10). Run
// inside a test LAN only (bench/hostname_bench.sh does).
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "resolver/hostname.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string WithoutMdns(const std::string& addr) {
  // The host's mDNS port taken as one nobody holds: the multicast-DNS racer then ends
  // with the refusal, as when multicast DNS was not asked.
  resolver::LookupSettings settings;
  settings.Multicast = false;
  settings.MdnsPort = 9;  // discard: refused by every host of the test LAN
  return resolver::ResolveHostname(*nic::IPv4Address::Parse(addr), {}, settings);
}

std::string WithMdns(const std::string& addr) {
  return resolver::ResolveHostname(*nic::IPv4Address::Parse(addr));
}

struct Timing {
  std::string Name;
  double MedianMs = 0;
  double MaxMs = 0;
};

Timing Summarize(std::string name, std::vector<double> ms) {
  std::ranges::sort(ms);
  return Timing{std::move(name), ms[ms.size() / 2], ms.back()};
}

// Both races in turns, so that both meet the same state of the host (its ICMP error
// rate limit above all: a refused port answers at most 6 times at once, then once a
// second).
std::pair<Timing, Timing> MeasureInTurns(const std::string& addr, int rounds) {
  std::vector<double> with, without;
  std::string withName, withoutName;
  auto timed = [](auto resolve, const std::string& a, std::string& name) {
    const auto start = Clock::now();
    name = resolve(a);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  };
  for (int i = 0; i < rounds; ++i) {
    with.push_back(timed(WithMdns, addr, withName));
    without.push_back(timed(WithoutMdns, addr, withoutName));
  }
  return {Summarize(withName, with), Summarize(withoutName, without)};
}

}  // namespace

int main(int argc, char** argv) {
  int rounds = 10;
  std::vector<std::string> addrs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "-n") == 0 && i + 1 < argc) {
      rounds = std::max(1, std::atoi(argv[++i]));
    } else if (nic::IPv4Address::Parse(argv[i])) {
      addrs.emplace_back(argv[i]);
    } else {
      std::fprintf(stderr, "hostname_race: not an IPv4 address: %s\n", argv[i]);
      return 2;
    }
  }
  if (addrs.empty()) {
    std::fputs("usage: hostname_race [-n ROUNDS] ADDR...\n", stderr);
    return 2;
  }
  std::printf("%-16s %-22s %10s %10s   %-22s %10s %10s\n", "address", "with mDNS", "median ms",
              "max ms", "without mDNS", "median ms", "max ms");
  for (const auto& addr : addrs) {
    const auto [now, before] = MeasureInTurns(addr, rounds);
    std::printf("%-16s %-22s %10.1f %10.1f   %-22s %10.1f %10.1f\n", addr.c_str(),
                now.Name.empty() ? "-" : now.Name.c_str(), now.MedianMs, now.MaxMs,
                before.Name.empty() ? "-" : before.Name.c_str(), before.MedianMs, before.MaxMs);
  }
  return 0;
}
