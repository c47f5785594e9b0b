#include "wake/magic_packet.h"

#include <algorithm>

namespace wake {

std::array<std::uint8_t, kMagicPacketSize> MagicPacket(nic::MacAddress mac) {
  std::array<std::uint8_t, kMagicPacketSize> packet{};
  std::fill_n(packet.begin(), 6, std::uint8_t{0xff});
  for (std::size_t copy = 0; copy < 16; ++copy) {
    std::ranges::copy(mac.Bytes(), packet.begin() + 6 + copy * 6);
  }
  return packet;
}

nic::IPv4Address BroadcastAddress(const nic::Interface& iface) {
  if (!iface.Prefix) return iface.IP;
  return nic::IPv4Address::FromUint32(iface.IP.ToUint32() | ~iface.Prefix->Mask().ToUint32());
}

}  // namespace wake
