// What bvx-arp-sweep checks before it sweeps: its one argument, an interface name, and
// the interface's own IPv4 address, prefix and MAC, which it takes from the kernel
// itself. Nothing else from its caller is used.
//
//   auto name = arpsweep::ParseArguments(std::span(argv, argc));  // "lan0", or an error
//   auto target = arpsweep::PickTarget(*nic::List(), *name);
//   target->Hosts();  // every host address of the subnet but its own
#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "nic/ipv4_prefix.h"
#include "nic/mac_address.h"
#include "nic/nic.h"

namespace arpsweep {

// The most addresses a sweep asks: those of a /16.
inline constexpr std::uint64_t kMaxAddresses = 65534;

// The interface name, from exactly one argument after the program's name: 1 to 15
// bytes of ASCII letters, digits and "-_.@", not "." or ".." (the kernel allows more;
// names outside this set are refused rather than passed on). Errors: "usage: bvx-arp-sweep
// INTERFACE", "bad interface name \"a/b\"".
std::expected<std::string, base::Error> ParseArguments(std::span<const char* const> argv);

struct Target {
  std::string Interface;
  nic::IPv4Prefix Own;  // the interface's address on its subnet
  nic::MacAddress MAC;
  bool Wireless = false;

  // The subnet's host addresses (network and broadcast left out from a /30 on), in
  // ascending order, without Own's address.
  std::vector<nic::IPv4Address> Hosts() const;
};

// The first record of `interfaces` (nic::List's order) named `name`. Errors:
// "interface lan9: no usable IPv4 address", "interface lan0: no Ethernet address",
// "interface lan0: 10.0.0.0/8 has 16777214 addresses, more than 65534".
std::expected<Target, base::Error> PickTarget(const std::vector<nic::Interface>& interfaces,
                                              std::string_view name);

}  // namespace arpsweep
