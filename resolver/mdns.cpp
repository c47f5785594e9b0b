#include "resolver/mdns.h"

#include <cstring>
#include <span>

#include "nic/nic.h"

namespace resolver {
namespace detail {
namespace {

in_addr FromBytes(std::span<const std::uint8_t> bytes) {
  in_addr a{};
  if (bytes.size() >= 4) {
    // The last four bytes: the IPv4 form of a 4-byte or IPv4-mapped 16-byte value.
    std::memcpy(&a.s_addr, bytes.data() + bytes.size() - 4, 4);
  }
  return a;
}

}  // namespace

std::vector<LocalInterface> LocalInterfaces() {
  std::vector<LocalInterface> out;
  const auto interfaces = nic::List();
  if (!interfaces) return out;
  for (const auto& iface : *interfaces) {
    if (iface.Mask.size() < 4) continue;
    LocalInterface local;
    local.Address = FromBytes(iface.IP.Bytes());
    local.Net.Mask = FromBytes(iface.Mask);
    local.Net.Network.s_addr = local.Address.s_addr & local.Net.Mask.s_addr;
    out.push_back(local);
  }
  return out;
}

MdnsQuery PlanMdnsQuery(in_addr host, const std::vector<LocalInterface>& interfaces) {
  MdnsQuery query;
  query.Host = host;
  for (const auto& iface : interfaces) {
    query.Subnets.push_back(iface.Net);
    const bool holdsHost = (host.s_addr & iface.Net.Mask.s_addr) == iface.Net.Network.s_addr;
    if (!query.MulticastInterface && holdsHost && iface.Net.Mask.s_addr != 0) {
      query.MulticastInterface = iface.Address;
    }
  }
  return query;
}

}  // namespace detail

}  // namespace resolver
