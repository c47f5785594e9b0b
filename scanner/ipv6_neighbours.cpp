#include "scanner/ipv6_neighbours.h"

#include <algorithm>

#include "base/byte_order.h"

namespace scanner {

std::array<std::uint8_t, kICMPv6EchoSize> EncodeICMPv6EchoRequest(std::uint16_t identifier,
                                                                  std::uint16_t sequence) {
  std::array<std::uint8_t, kICMPv6EchoSize> message{};
  message[0] = kICMPv6EchoRequest;
  base::WriteU16(message, 4, identifier);
  base::WriteU16(message, 6, sequence);
  return message;
}

std::optional<ICMPv6EchoReply> DecodeICMPv6EchoReply(std::span<const std::uint8_t> message) {
  if (message.size() < kICMPv6EchoSize || message[0] != kICMPv6EchoReply || message[1] != 0) {
    return std::nullopt;
  }
  return ICMPv6EchoReply{.Identifier = *base::ReadU16(message, 4),
                         .Sequence = *base::ReadU16(message, 6)};
}

void SortIPv6(std::vector<nic::IPv6Address>& addresses) {
  std::sort(addresses.begin(), addresses.end(), [](const auto& a, const auto& b) {
    if (a.IsLinkLocal() != b.IsLinkLocal()) return a.IsLinkLocal();
    return a < b;
  });
  addresses.erase(std::unique(addresses.begin(), addresses.end()), addresses.end());
}

void IPv6Sightings::Echoed(const nic::IPv6Address& source) {
  if (auto it = seen_.find(source); it != seen_.end()) {
    it->second.Alive = true;
  } else {
    echoed_[source] = true;
  }
}

void IPv6Sightings::Entry(const IPv6Neighbour& entry, bool during) {
  if (entry.IP.IsMulticast() || entry.IP == nic::IPv6Address()) return;
  if (entry.Removed) {
    seen_.erase(entry.IP);
    return;
  }
  const bool known = seen_.contains(entry.IP);
  Seen& seen = seen_[entry.IP];
  if (entry.MAC && *entry.MAC != nic::MacAddress() && HoldsAddress(entry.State)) {
    seen.MAC = entry.MAC;
  }
  // While the scan runs, a confirmation, or a new entry with an address (the host's own
  // solicitation made it), is the host speaking now; an entry aging to STALE is not.
  if (ConfirmsPresence(entry.State) || (during && !known && HoldsAddress(entry.State))) {
    seen.Alive = true;
  }
  if (auto echoed = echoed_.find(entry.IP); echoed != echoed_.end()) {
    seen.Alive = true;
    echoed_.erase(echoed);
  }
}

std::vector<IPv6Host> IPv6Sightings::Hosts() const {
  std::map<nic::MacAddress, IPv6Host> byMAC;
  for (const auto& [ip, seen] : seen_) {
    if (!seen.MAC) continue;
    IPv6Host& host = byMAC[*seen.MAC];
    host.MAC = *seen.MAC;
    host.Addresses.push_back(ip);
    host.Present = host.Present || seen.Alive;
  }
  std::vector<IPv6Host> hosts;
  hosts.reserve(byMAC.size());
  for (auto& [mac, host] : byMAC) {
    SortIPv6(host.Addresses);
    hosts.push_back(std::move(host));
  }
  return hosts;
}

}  // namespace scanner
