// The text forms of an ARP cache: the BSD and macOS "arp -an" output (the macOS port's
// reader; Linux reads the kernel's table instead) and the kernel's /proc/net/arp.
#include <arpa/inet.h>

#include <algorithm>
#include <string>
#include <utility>

#include "base/trim.h"
#include "scanner/arp.h"

namespace scanner {
namespace {

using base::kAsciiSpace;

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while ((pos = s.find_first_not_of(kAsciiSpace, pos)) != std::string_view::npos) {
    std::size_t end = s.find_first_of(kAsciiSpace, pos);
    out.push_back(s.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) break;
    pos = end;
  }
  return out;
}

template <class Fn>
void ForEachLine(std::string_view text, Fn fn) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    fn(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

// An address column: IPv4 text gives its address. IPv6 text gives an entry without
// one, or with the IPv4 address of the IPv4-mapped form (::ffff:a.b.c.d). Any other
// text gives no entry.
struct CacheAddress {
  std::optional<nic::IPv4Address> IP;
};
std::optional<CacheAddress> ParseCacheAddress(std::string_view text) {
  if (auto ip = nic::IPv4Address::Parse(text)) return CacheAddress{*ip};
  if (text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  in6_addr v6{};
  if (inet_pton(AF_INET6, std::string(text).c_str(), &v6) != 1) return std::nullopt;
  return CacheAddress{nic::IPv4Address::FromBytes(v6.s6_addr)};
}

}  // namespace

std::vector<ARPEntry> ParseARPLinux(std::string_view output) {
  std::vector<ARPEntry> entries;
  ForEachLine(output, [&entries](std::string_view line) {
    line = base::TrimSpace(line);
    if (line.empty()) return;
    std::size_t open = line.find('(');
    std::size_t close = line.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return;
    auto ip = ParseCacheAddress(line.substr(open + 1, close - open - 1));
    if (!ip) return;
    std::size_t at = line.find(" at ");
    if (at == std::string_view::npos) return;
    auto rest = Fields(line.substr(at + 4));
    if (rest.empty() || rest.front() == "(incomplete)") return;
    auto mac = nic::ParseHardwareAddr(rest.front());
    if (!mac) mac = ParseShortMac(rest.front());
    if (!mac) return;
    entries.push_back(ARPEntry{ip->IP, std::move(*mac)});
  });
  return entries;
}

std::vector<ARPEntry> ParseProcNetARP(std::string_view table) {
  // IP address  HW type  Flags  HW address  Mask  Device
  std::vector<ARPEntry> entries;
  bool header = true;
  ForEachLine(table, [&](std::string_view line) {
    if (std::exchange(header, false)) return;
    auto cols = Fields(line);
    if (cols.size() < 4 || cols[2] == "0x0") return;
    auto ip = ParseCacheAddress(cols[0]);
    auto mac = nic::ParseHardwareAddr(cols[3]);
    if (!ip || !mac) return;
    if (std::all_of(mac->begin(), mac->end(), [](std::uint8_t b) { return b == 0; })) return;
    entries.push_back(ARPEntry{ip->IP, std::move(*mac)});
  });
  return entries;
}

}  // namespace scanner
