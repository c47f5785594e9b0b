// Wake-on-LAN: the magic packet that wakes a sleeping device, and sending it as a UDP
// broadcast to port 9 of an interface's subnet, out of that interface.
//
//   auto packet = wake::MagicPacket(mac);          // 6 x 0xff, then the MAC 16 times
//   if (auto sent = wake::Send(iface, mac); !sent) ... sent.error().Message() ...
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>

#include "base/error.h"
#include "nic/mac_address.h"
#include "nic/nic.h"

namespace wake {

inline constexpr std::size_t kMagicPacketSize = 102;
inline constexpr std::uint16_t kPort = 9;

std::array<std::uint8_t, kMagicPacketSize> MagicPacket(nic::MacAddress mac);

// The subnet's broadcast address: the network address with every host bit set (the
// interface's address itself when it has no Prefix).
nic::IPv4Address BroadcastAddress(const nic::Interface& iface);

// Sends the magic packet for `mac` once, to BroadcastAddress(iface) port 9, from the
// interface's address and bound to the interface where the system allows it. Fails
// with "waking MAC: ..." when the packet cannot be sent. Callable from any thread.
std::expected<void, base::Error> Send(const nic::Interface& iface, nic::MacAddress mac);

}  // namespace wake
