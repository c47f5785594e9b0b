// The IPv6 neighbours of a scanned link: the ICMPv6 echo messages a scan sends to the
// all-nodes group (ff02::1) and reads back, the entries of the kernel's IPv6 neighbour
// table, and what a scan learnt from both, by MAC address.
//
//   scanner::IPv6Sightings seen;
//   seen.Echoed(source);                       // a reply to the all-nodes echo
//   seen.Entry(entry, /*during=*/true);        // the table, as it was or as it changed
//   for (const scanner::IPv6Host& host : seen.Hosts()) host.MAC, host.Addresses, host.Present
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "nic/ipv6_address.h"
#include "nic/mac_address.h"
#include "scanner/neighbour.h"

namespace scanner {

// ICMPv6 types of the echo.
inline constexpr std::uint8_t kICMPv6EchoRequest = 128;
inline constexpr std::uint8_t kICMPv6EchoReply = 129;
inline constexpr std::size_t kICMPv6EchoSize = 8;  // type, code, checksum, identifier, sequence

// An echo request without payload; the kernel fills in the checksum (and, on a datagram
// socket, the identifier).
std::array<std::uint8_t, kICMPv6EchoSize> EncodeICMPv6EchoRequest(std::uint16_t identifier,
                                                                  std::uint16_t sequence);

struct ICMPv6EchoReply {
  std::uint16_t Identifier = 0;
  std::uint16_t Sequence = 0;
  bool operator==(const ICMPv6EchoReply&) const = default;
};

// The echo reply in an ICMPv6 message as a socket hands it over (no IPv6 header):
// type 129, code 0, at least 8 bytes; nullopt for anything else.
std::optional<ICMPv6EchoReply> DecodeICMPv6EchoReply(std::span<const std::uint8_t> message);

// The most datagrams one read of the echo socket or the table takes, as for IPv4.
inline constexpr std::size_t kICMPv6PacketsPerTurn = 64;

// One entry of the kernel's IPv6 neighbour table, as an event or a dump gives it.
struct IPv6Neighbour {
  nic::IPv6Address IP{};
  std::optional<nic::MacAddress> MAC{};  // none while unresolved
  NeighbourState State = NeighbourState::kNone;
  int IfIndex = 0;
  bool Removed = false;
  bool IsRouter = false;  // NTF_ROUTER

  bool operator==(const IPv6Neighbour&) const = default;
};

// A MAC address with the IPv6 addresses a scan saw for it.
struct IPv6Host {
  nic::MacAddress MAC;
  std::vector<nic::IPv6Address> Addresses;  // SortIPv6 order
  // Seen alive: one of its addresses answered the echo, the table learnt one of them
  // while the scan ran, or the table confirms one (REACHABLE, PERMANENT, NOARP).
  bool Present = false;

  bool operator==(const IPv6Host&) const = default;
};

// Link-local addresses first, then unique local and global ones, each in address order.
void SortIPv6(std::vector<nic::IPv6Address>& addresses);

// What one scan learnt of the link's IPv6 neighbours. Not thread-safe.
class IPv6Sightings {
 public:
  // An echo reply came from `source`.
  void Echoed(const nic::IPv6Address& source);
  // An entry of the table as the scan began (`during` false) or a change while it ran.
  // Unicast entries only; a removal forgets the address.
  void Entry(const IPv6Neighbour& entry, bool during);
  // Every MAC address with its addresses, in MAC order; an address whose entry has no
  // MAC is left out (nothing joins it to a device).
  std::vector<IPv6Host> Hosts() const;

 private:
  struct Seen {
    std::optional<nic::MacAddress> MAC;
    bool Alive = false;
  };
  std::map<nic::IPv6Address, Seen> seen_;
  std::map<nic::IPv6Address, bool> echoed_;  // replies whose entry is not known yet
};

}  // namespace scanner
