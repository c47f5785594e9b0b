#include "resolver/mdns.h"

#include "nic/nic.h"

namespace resolver {
namespace detail {

std::vector<LocalInterface> LocalInterfaces() {
  std::vector<LocalInterface> out;
  const auto interfaces = nic::List();
  if (!interfaces) return out;
  for (const auto& iface : *interfaces) {
    out.push_back(LocalInterface{.Address = iface.IP, .Net = iface.Subnet()});
  }
  return out;
}

MdnsQuery PlanMdnsQuery(nic::IPv4Address host, const std::vector<LocalInterface>& interfaces) {
  MdnsQuery query;
  query.Host = host;
  for (const auto& iface : interfaces) {
    query.Subnets.push_back(iface.Net);
    if (!query.MulticastInterface && iface.Net.Contains(host) && iface.Net.Length() != 0) {
      query.MulticastInterface = iface.Address;
    }
  }
  return query;
}

}  // namespace detail

}  // namespace resolver
