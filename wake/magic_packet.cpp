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
  const auto& mask = iface.Network ? iface.Network->Mask : iface.Mask;
  // The mask's IPv4 part: its last four bytes (the system may report 16).
  std::uint32_t maskValue = 0xffffffff;
  if (mask.size() >= 4) {
    const auto* v4 = mask.data() + mask.size() - 4;
    maskValue = std::uint32_t{v4[0]} << 24 | std::uint32_t{v4[1]} << 16 |
                std::uint32_t{v4[2]} << 8 | std::uint32_t{v4[3]};
  }
  return nic::IPv4Address::FromUint32(iface.IP.ToUint32() | ~maskValue);
}

}  // namespace wake
