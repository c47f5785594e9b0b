#include "wake/magic_packet.h"

#include <gtest/gtest.h>

#include <vector>

namespace wake {
namespace {

TEST(MagicPacket, IsSixFFsThenTheMACSixteenTimes) {
  const auto mac = *nic::MacAddress::Parse("00:1e:c2:9e:28:6b");
  const auto packet = MagicPacket(mac);
  ASSERT_EQ(packet.size(), 102u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(packet[i], 0xff) << i;
  const std::uint8_t want[6] = {0x00, 0x1e, 0xc2, 0x9e, 0x28, 0x6b};
  for (std::size_t copy = 0; copy < 16; ++copy) {
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(packet[6 + copy * 6 + i], want[i]) << copy;
  }
}

TEST(BroadcastAddress, SetsEveryHostBitOfTheSubnet) {
  struct Case {
    nic::IPv4Address IP;
    int Length;
    const char* Want;
  };
  const Case cases[] = {
      {{10, 77, 23, 1}, 24, "10.77.23.255"},   {{192, 168, 1, 77}, 20, "192.168.15.255"},
      {{172, 16, 5, 9}, 16, "172.16.255.255"}, {{10, 0, 0, 9}, 30, "10.0.0.11"},
      {{10, 0, 0, 9}, 32, "10.0.0.9"},
  };
  for (const auto& c : cases) {
    nic::Interface iface;
    iface.IP = c.IP;
    iface.Prefix = nic::IPv4Prefix::Make(c.IP, c.Length);
    EXPECT_EQ(BroadcastAddress(iface).String(), c.Want) << c.IP.String();
  }
  nic::Interface unknown;
  unknown.IP = {10, 0, 0, 9};
  EXPECT_EQ(BroadcastAddress(unknown).String(), "10.0.0.9") << "no subnet: the address itself";
}

}  // namespace
}  // namespace wake
