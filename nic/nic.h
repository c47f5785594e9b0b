// The machine's usable IPv4 interfaces and the arithmetic on their subnets.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "nic/ipv4_address.h"
#include "nic/ipv4_prefix.h"
#include "nic/ipv6_address.h"
#include "nic/mac_address.h"

namespace nic {

// The host addresses of a subnet in ascending order, produced one at a time instead of
// held in memory:
//
//   for (nic::IPv4Address host : iface.Hosts()) ...
//   iface.Hosts().Size();  // 254 for a /24
class HostRange {
 public:
  class Iterator {
   public:
    using value_type = IPv4Address;
    using difference_type = std::ptrdiff_t;
    Iterator() = default;
    IPv4Address operator*() const {
      return IPv4Address::FromUint32(static_cast<std::uint32_t>(at_));
    }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator old = *this;
      ++at_;
      return old;
    }
    bool operator==(const Iterator&) const = default;

   private:
    friend class HostRange;
    explicit Iterator(std::uint64_t at) : at_(at) {}
    std::uint64_t at_ = 0;  // 64 bits, so the end of 255.255.255.255 is representable
  };

  HostRange() = default;
  // count addresses starting at first.
  HostRange(IPv4Address first, std::uint64_t count) : first_(first.ToUint32()), count_(count) {}

  Iterator begin() const { return Iterator(first_); }
  Iterator end() const { return Iterator(first_ + count_); }
  std::uint64_t Size() const { return count_; }
  bool Empty() const { return count_ == 0; }

 private:
  std::uint64_t first_ = 0;
  std::uint64_t count_ = 0;
};

// One usable IPv4 address of one interface.
struct Interface {
  std::string Name;
  IPv4Address IP;
  // IP on its subnet, 192.168.1.23/24: always set by List (from the system's netmask),
  // nullopt for a record that names an interface only.
  std::optional<IPv4Prefix> Prefix;
  HardwareAddr MAC;         // empty when the interface has none
  bool IsWireless = false;  // IsWireless of Name when List made it
  // The interface's IPv6 addresses in the kernel's order; empty without IPv6.
  std::vector<IPv6InterfaceAddress> IPv6;
  // The interface's other addresses in the same subnet (rare: "ip addr add" of a
  // second one), in the system's order. Its own kernel answers them, never the link.
  std::vector<IPv4Address> OtherAddressesInSubnet;

  // The network and its prefix length, 192.168.1.0/24; 0.0.0.0/0 without a Prefix.
  IPv4Prefix Subnet() const;
  std::string CIDR() const;                   // Subnet() as text, "192.168.1.0/24"
  std::int64_t HostCount() const;             // 254 for a /24; 0 without a Prefix
  HostRange Hosts() const;                    // ascending; none without a Prefix
  std::vector<IPv4Address> AllHosts() const;  // Hosts() as one vector
  std::string String() const;                 // "en0 (Wireless) - 192.168.1.23 [192.168.1.0/24]"
  bool Contains(IPv4Address ip) const;        // in the subnet; false without a Prefix
};

// Usable IPv4 addresses of up, non-loopback interfaces, link-local excepted, in the
// system's interface order and, per interface, the system's address order.
std::expected<std::vector<Interface>, base::Error> List();

// This machine's host name as the system gives it; empty when it gives none. Any thread.
std::string HostName();

// Whether interface `name` is wireless: on Linux the kernel's answer (SysfsWireless)
// where sysfs has the interface, otherwise GuessWireless. Any thread.
bool IsWireless(std::string_view name);

// The guess from the name alone: it contains "wl", "wifi", "wi-fi", "airport" or "en0",
// in any case.
bool GuessWireless(std::string_view name);

// The link named `name` as it is now: its index, and whether it is up with a carrier.
struct LinkState {
  int Index = 0;
  bool Up = false;  // administratively up and running (a cable or association present)
};

// nullopt when no interface has that name (any more).
std::optional<LinkState> FindLink(const std::string& name);

// The gateway of the interface's IPv4 default route: of the main routing table's default
// routes out of the interface with index `ifindex` that go via a gateway (a multipath
// route's hops out of it included), the gateway of the lowest metric. nullopt when the
// interface has none; an error ("reading the routes: ...") when the system could not be
// asked. Sends nothing on the wire. Any thread.
std::expected<std::optional<IPv4Address>, base::Error> DefaultGateway(int ifindex);

// What the platform reports, before any filtering. Filled by the _linux/_darwin unit;
// UsableInterfaces turns the bytes into values, and nothing else reads them.
struct SystemAddress {
  std::vector<std::uint8_t> IP;    // 4 bytes for IPv4, 16 for IPv6
  std::vector<std::uint8_t> Mask;  // empty when the address came without a netmask
};
struct SystemInterface {
  std::string Name;
  bool Up = false;
  bool Loopback = false;
  HardwareAddr MAC;
  bool AddressesFailed = false;  // the address listing of this interface failed
  std::vector<SystemAddress> Addresses;
  std::optional<bool> Wireless;  // what the platform knows; nullopt: GuessWireless decides
  std::vector<IPv6InterfaceAddress> IPv6{};  // with the kernel's flags
};
std::expected<std::vector<SystemInterface>, base::Error> SystemInterfaces();

// The filtering and subnet work of List over what the platform reported: an address
// counts with a netmask of 4 bytes, or of 16 whose first 12 are all ones (an IPv6 mask
// of an IPv4-mapped address), that is contiguous.
std::vector<Interface> UsableInterfaces(const std::vector<SystemInterface>& system);

// List over the platform's answer: its failure gets the listing context in front.
std::expected<std::vector<Interface>, base::Error> ListFrom(
    const std::expected<std::vector<SystemInterface>, base::Error>& system);

}  // namespace nic
