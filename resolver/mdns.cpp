#include "resolver/mdns.h"

#include <cstring>

#include "nic/nic.h"

namespace resolver {
namespace detail {
namespace {

in_addr InAddr(nic::IPv4Address ip) {
  in_addr a{};
  std::memcpy(&a.s_addr, ip.Bytes().data(), 4);
  return a;
}

}  // namespace

std::vector<LocalInterface> LocalInterfaces() {
  std::vector<LocalInterface> out;
  const auto interfaces = nic::List();
  if (!interfaces) return out;
  for (const auto& iface : *interfaces) {
    LocalInterface local;
    local.Address = InAddr(iface.IP);
    local.Net.Mask = InAddr(iface.Subnet().Mask());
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
