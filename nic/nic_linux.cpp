// Interface enumeration through getifaddrs: AF_PACKET entries carry the link-layer
// (hardware) address and the interface index, AF_INET/AF_INET6 entries the addresses;
// sysfs tells which interfaces are wireless. The IPv6 addresses come once more from the
// kernel's RTM_GETADDR dump, which alone carries their flags (temporary, failed).
#include <ifaddrs.h>
#include <linux/if_addr.h>
#include <linux/if_packet.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>

#include "base/netlink_linux.h"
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

// One RTM_NEWADDR message of the IPv6 family: its interface index and address; nullopt
// for another family, a malformed message, or an address that failed its duplicate check.
std::optional<std::pair<unsigned, IPv6InterfaceAddress>> ReadAddressMessage(
    std::span<const std::uint8_t> message) {
  const std::size_t attributesAt =
      base::NetlinkAlign(sizeof(nlmsghdr)) + base::NetlinkAlign(sizeof(ifaddrmsg));
  const auto header =
      base::ReadNetlinkValue<ifaddrmsg>(message, base::NetlinkAlign(sizeof(nlmsghdr)));
  if (!header || message.size() < attributesAt || header->ifa_family != AF_INET6 ||
      header->ifa_prefixlen > 128) {
    return std::nullopt;
  }
  std::uint32_t flags = header->ifa_flags;
  std::optional<IPv6Address> local;
  std::optional<IPv6Address> address;
  for (std::size_t at = attributesAt; at < message.size();) {
    const auto attribute = base::ReadNetlinkValue<rtattr>(message, at);
    if (!attribute || attribute->rta_len < sizeof(rtattr) ||
        attribute->rta_len > message.size() - at) {
      return std::nullopt;
    }
    const auto value = message.subspan(at + sizeof(rtattr), attribute->rta_len - sizeof(rtattr));
    switch (attribute->rta_type & NLA_TYPE_MASK) {
      case IFA_ADDRESS:
        address = IPv6Address::FromBytes(value);
        break;
      case IFA_LOCAL:
        local = IPv6Address::FromBytes(value);
        break;
      case IFA_FLAGS:
        if (auto all = base::ReadNetlinkValue<std::uint32_t>(value, 0)) flags = *all;
        break;
      default:
        break;
    }
    at += base::NetlinkAlign(attribute->rta_len);
  }
  // A point-to-point address names the peer in IFA_ADDRESS and itself in IFA_LOCAL.
  const std::optional<IPv6Address> own = local ? local : address;
  if (!own || (flags & IFA_F_DADFAILED) != 0) return std::nullopt;
  return std::pair{static_cast<unsigned>(header->ifa_index),
                   IPv6InterfaceAddress{.IP = *own,
                                        .PrefixLength = header->ifa_prefixlen,
                                        .Temporary = (flags & IFA_F_TEMPORARY) != 0}};
}

// Every IPv6 address of every interface, by interface index, in the kernel's order.
std::expected<std::map<unsigned, std::vector<IPv6InterfaceAddress>>, base::Error>
KernelIPv6Addresses() {
  const auto fail = [](const char* what, int error) {
    return std::unexpected(base::Error(std::string(what) + ": " + std::strerror(error)));
  };
  auto sock = base::OpenSocket(AF_NETLINK, SOCK_RAW, NETLINK_ROUTE);
  if (!sock) return fail("opening a netlink socket", sock.error());
  constexpr std::uint32_t kSequence = 1;
  ifaddrmsg family{};
  family.ifa_family = AF_INET6;
  if (const int error = base::RequestNetlinkDump(sock->Get(), RTM_GETADDR, kSequence, family)) {
    return fail("asking for the IPv6 addresses", error);
  }
  std::map<unsigned, std::vector<IPv6InterfaceAddress>> result;
  // A dump of a machine's addresses is a few datagrams; the deadline keeps a broken kernel
  // answer from holding the listing.
  const auto read = base::ReadNetlinkDump(
      sock->Get(), kSequence, std::chrono::steady_clock::now() + std::chrono::seconds(1),
      [&result](std::uint16_t type, std::span<const std::uint8_t> message) {
        if (type != RTM_NEWADDR) return;
        if (auto entry = ReadAddressMessage(message)) result[entry->first].push_back(entry->second);
      });
  if (!read) return std::unexpected(base::Error::Wrap("reading the IPv6 addresses", read.error()));
  return result;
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
  // Without an answer (no IPv6 in this kernel) the interfaces carry no IPv6 addresses.
  auto ipv6 = KernelIPv6Addresses();
  std::vector<SystemInterface> result;
  result.reserve(entries.size());
  for (Entry& entry : entries) {
    if (ipv6) {
      if (auto it = ipv6->find(entry.Index); it != ipv6->end()) {
        entry.Iface.IPv6 = std::move(it->second);
      }
    }
    entry.Iface.Wireless = SysfsWireless(kSysClassNet, entry.Iface.Name);
    result.push_back(std::move(entry.Iface));
  }
  return result;
}

std::string HostName() {
  std::array<char, 256> name{};
  if (gethostname(name.data(), name.size() - 1) != 0) return {};
  return std::string(name.data());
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
