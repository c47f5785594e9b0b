// Linux keeps one IPv4 neighbour table for all namespaces. Its thresholds and entry
// count come from the kernel's rtnetlink report, the same in every namespace; where that
// cannot be had, from /proc/sys/net/ipv4/neigh/default and /proc/net/stat/arp_cache,
// which only the initial namespace has.
#include <algorithm>
#include <charconv>
#include <fstream>
#include <string>

#include "scanner/internal/neighbour_table_linux.h"
#include "scanner/neighbour_pacing.h"

namespace scanner {
namespace {

std::optional<long long> ReadNumber(const std::string& path) {
  std::ifstream in(path);
  long long value = 0;
  if (!(in >> value) || value < 0) return std::nullopt;
  return value;
}

}  // namespace

NeighbourLimits ReadNeighbourLimits(const std::string& iface) {
  NeighbourLimits limits;
  const std::string table = "/proc/sys/net/ipv4/neigh/default/";
  const auto report = detail::QueryArpTable();
  if (report) {
    limits.GCThresh1 = report->GCThresh1;
    limits.GCThresh2 = report->GCThresh2;
    limits.GCThresh3 = report->GCThresh3;
  } else {
    if (auto v = ReadNumber(table + "gc_thresh1")) limits.GCThresh1 = static_cast<std::size_t>(*v);
    if (auto v = ReadNumber(table + "gc_thresh2")) limits.GCThresh2 = static_cast<std::size_t>(*v);
    if (auto v = ReadNumber(table + "gc_thresh3")) limits.GCThresh3 = static_cast<std::size_t>(*v);
  }
  if (report && report->BaseReachableTime) {
    limits.FailedLinger = *report->BaseReachableTime / 2;
  } else if (auto v = ReadNumber(table + "base_reachable_time_ms")) {
    limits.FailedLinger = std::chrono::milliseconds(*v / 2);
  }
  // An interface's own settings win; a name that has none (or contains a path
  // separator) falls back to the defaults.
  const std::string own = "/proc/sys/net/ipv4/neigh/" + iface + "/";
  const bool hasOwn = !iface.empty() && iface.find('/') == std::string::npos && iface != "." &&
                      iface != ".." && ReadNumber(own + "retrans_time_ms").has_value();
  const std::string dir = hasOwn ? own : table;
  const auto retrans = ReadNumber(dir + "retrans_time_ms").value_or(1000);
  const auto solicits =
      ReadNumber(dir + "mcast_solicit").value_or(3) + ReadNumber(dir + "app_solicit").value_or(0);
  limits.UnresolvedLifetime = std::chrono::milliseconds(retrans * std::max(solicits, 1LL));
  return limits;
}

namespace {

// The first field (hex) of the first line after the header: the table's entry count.
std::optional<std::size_t> ReadTableCount(const char* path) {
  std::ifstream in(path);
  std::string header;
  std::string entries;
  if (!std::getline(in, header) || !(in >> entries)) return std::nullopt;
  std::size_t value = 0;
  const auto* end = entries.data() + entries.size();
  auto [ptr, ec] = std::from_chars(entries.data(), end, value, 16);
  if (ec != std::errc() || ptr != end) return std::nullopt;
  return value;
}

// The entries /proc/net/arp lists for this namespace: one line each after the header.
std::optional<std::size_t> ReadNamespaceCount() {
  std::ifstream in("/proc/net/arp");
  std::string line;
  if (!std::getline(in, line)) return std::nullopt;
  std::size_t count = 0;
  while (std::getline(in, line)) {
    if (!line.empty()) ++count;
  }
  return count;
}

}  // namespace

std::optional<NeighbourCount> CountNeighbourEntries() {
  if (auto report = detail::QueryArpTable()) return NeighbourCount{report->Entries, true};
  for (const char* path : {"/proc/net/stat/arp_cache", "/proc/1/net/stat/arp_cache"}) {
    if (auto entries = ReadTableCount(path)) return NeighbourCount{*entries, true};
  }
  if (auto entries = ReadNamespaceCount()) return NeighbourCount{*entries, false};
  return std::nullopt;
}

}  // namespace scanner
