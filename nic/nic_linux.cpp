// Interface enumeration through getifaddrs: AF_PACKET entries carry the link-layer
// (hardware) address and the interface index, AF_INET/AF_INET6 entries the addresses;
// sysfs tells which interfaces are wireless.
#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <utility>

#include "base/socket_io.h"
#include "base/unique_fd.h"
#include "nic/nic.h"
#include "nic/wireless_linux.h"

namespace nic {
namespace {

struct IfaddrsDeleter {
  void operator()(ifaddrs* list) const { freeifaddrs(list); }
};

std::vector<std::uint8_t> SockaddrBytes(const sockaddr* sa) {
  if (sa == nullptr) return {};
  if (sa->sa_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&in->sin_addr);
    return {b, b + 4};
  }
  if (sa->sa_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(sa);
    const auto* b = reinterpret_cast<const std::uint8_t*>(&in6->sin6_addr);
    return {b, b + 16};
  }
  return {};
}

// The name of the interface an entry belongs to. glibc lists an IPv4 address that has
// a label ("ip addr add ... label eth0:1") under the label, which names no interface of
// its own; interface names never hold ':', and the kernel looks a labelled name up as
// the part before the ':', so the index leads back to the interface.
std::string InterfaceName(const char* listed) {
  if (std::strchr(listed, ':') == nullptr) return listed;
  const unsigned index = if_nametoindex(listed);
  std::array<char, IF_NAMESIZE> name{};
  if (index != 0 && if_indextoname(index, name.data()) != nullptr) return name.data();
  return listed;
}

}  // namespace

std::expected<std::vector<SystemInterface>, base::Error> SystemInterfaces() {
  ifaddrs* raw = nullptr;
  if (getifaddrs(&raw) != 0) return std::unexpected(base::Error(std::strerror(errno)));
  std::unique_ptr<ifaddrs, IfaddrsDeleter> list(raw);

  struct Entry {
    unsigned Index = 0;
    SystemInterface Iface;
  };
  std::vector<Entry> entries;
  std::map<std::string, std::size_t, std::less<>> byName;
  auto entryFor = [&](const ifaddrs* ifa) -> Entry& {
    std::string name = InterfaceName(ifa->ifa_name);
    auto it = byName.find(name);
    if (it != byName.end()) return entries[it->second];
    Entry entry;
    entry.Index = if_nametoindex(name.c_str());
    entry.Iface.Name = std::move(name);
    entry.Iface.Up = (ifa->ifa_flags & IFF_UP) != 0;
    entry.Iface.Loopback = (ifa->ifa_flags & IFF_LOOPBACK) != 0;
    byName.emplace(entry.Iface.Name, entries.size());
    entries.push_back(std::move(entry));
    return entries.back();
  };

  for (const ifaddrs* ifa = list.get(); ifa != nullptr; ifa = ifa->ifa_next) {
    Entry& entry = entryFor(ifa);
    if (ifa->ifa_addr == nullptr) continue;
    const int family = ifa->ifa_addr->sa_family;
    if (family == AF_PACKET) {
      const auto* ll = reinterpret_cast<const sockaddr_ll*>(ifa->ifa_addr);
      entry.Index = static_cast<unsigned>(ll->sll_ifindex);
      const std::size_t len = std::min<std::size_t>(ll->sll_halen, sizeof ll->sll_addr);
      entry.Iface.MAC.assign(ll->sll_addr, ll->sll_addr + len);
      // Interfaces without a hardware address (tunnels, dummies of length 0) report
      // an all-zero or empty one; only an empty one means "none".
    } else if (family == AF_INET || family == AF_INET6) {
      SystemAddress addr;
      addr.IP = SockaddrBytes(ifa->ifa_addr);
      addr.Mask = SockaddrBytes(ifa->ifa_netmask);
      entry.Iface.Addresses.push_back(std::move(addr));
    }
  }

  // The system's order is the interface index order; addresses keep their listing order.
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.Index < b.Index; });
  std::vector<SystemInterface> result;
  result.reserve(entries.size());
  for (Entry& entry : entries) {
    entry.Iface.Wireless = SysfsWireless(kSysClassNet, entry.Iface.Name);
    result.push_back(std::move(entry.Iface));
  }
  return result;
}

std::optional<LinkState> FindLink(const std::string& name) {
  if (name.empty() || name.size() >= IFNAMSIZ) return std::nullopt;
  const unsigned index = ::if_nametoindex(name.c_str());
  if (index == 0) return std::nullopt;
  LinkState state{.Index = static_cast<int>(index), .Up = false};
  const auto sock = base::OpenSocket(AF_INET, SOCK_DGRAM, 0);
  if (!sock) return state;
  ifreq request{};
  name.copy(request.ifr_name, IFNAMSIZ - 1);
  if (::ioctl(sock->Get(), SIOCGIFFLAGS, &request) == 0) {
    constexpr int kUpAndRunning = IFF_UP | IFF_RUNNING;
    state.Up = (request.ifr_flags & kUpAndRunning) == kUpAndRunning;
  } else if (errno == ENODEV) {
    return std::nullopt;  // gone between the two calls
  }
  return state;
}

}  // namespace nic
