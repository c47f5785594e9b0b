#include "scanner/ipv6_neighbours.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "scanner/discovery.h"

namespace scanner {
namespace {

nic::IPv6Address V6(const char* text) { return *nic::IPv6Address::Parse(text); }
nic::MacAddress Mac(const char* text) { return *nic::MacAddress::Parse(text); }

TEST(ICMPv6Echo, RequestsCarryTheirNumbersAndOnlyRepliesDecode) {
  const auto request = EncodeICMPv6EchoRequest(0x1234, 2);
  EXPECT_EQ(std::vector<std::uint8_t>(request.begin(), request.end()),
            (std::vector<std::uint8_t>{128, 0, 0, 0, 0x12, 0x34, 0, 2}));
  EXPECT_FALSE(DecodeICMPv6EchoReply(request));  // a request is no reply
  auto reply = request;
  reply[0] = kICMPv6EchoReply;
  EXPECT_EQ(DecodeICMPv6EchoReply(reply), (ICMPv6EchoReply{.Identifier = 0x1234, .Sequence = 2}));
  std::vector<std::uint8_t> longer(reply.begin(), reply.end());
  longer.insert(longer.end(), 56, 0xab);
  EXPECT_TRUE(DecodeICMPv6EchoReply(longer));
  EXPECT_FALSE(DecodeICMPv6EchoReply(std::span(reply).first(7)));
  reply[1] = 1;  // a code other than 0
  EXPECT_FALSE(DecodeICMPv6EchoReply(reply));
  const std::vector<std::uint8_t> unreachable = {1, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_FALSE(DecodeICMPv6EchoReply(unreachable));
}

TEST(IPv6Order, LinkLocalFirstThenTheOthersInAddressOrder) {
  std::vector<nic::IPv6Address> addresses = {V6("2001:db8::9"), V6("fd00::1"), V6("fe80::2"),
                                             V6("2001:db8::1"), V6("fe80::2")};
  SortIPv6(addresses);
  EXPECT_EQ(addresses, (std::vector<nic::IPv6Address>{V6("fe80::2"), V6("2001:db8::1"),
                                                      V6("2001:db8::9"), V6("fd00::1")}));
}

IPv6Neighbour Entry(const char* ip, const char* mac, NeighbourState state) {
  return IPv6Neighbour{.IP = V6(ip), .MAC = Mac(mac), .State = state, .IfIndex = 3};
}

TEST(IPv6SightingsTest, WhatShowsAHostAliveAndWhatOnlyNamesItsAddresses) {
  IPv6Sightings seen;
  // As the scan began: a stale entry says nothing of now; a reachable one does.
  seen.Entry(Entry("fe80::a", "02:00:00:00:00:0a", NeighbourState::kStale), false);
  seen.Entry(Entry("fe80::b", "02:00:00:00:00:0b", NeighbourState::kReachable), false);
  seen.Entry(Entry("fe80::c", "02:00:00:00:00:0c", NeighbourState::kStale), false);
  seen.Entry(Entry("fe80::d", "02:00:00:00:00:0d", NeighbourState::kStale), false);
  // While it ran: a reply, an entry the host's solicitation made, an old one aging.
  seen.Echoed(V6("2001:db8::c"));  // before its entry arrives
  seen.Entry(Entry("2001:db8::c", "02:00:00:00:00:0c", NeighbourState::kStale), true);
  seen.Entry(Entry("2001:db8::e", "02:00:00:00:00:0e", NeighbourState::kStale), true);
  seen.Entry(Entry("fe80::d", "02:00:00:00:00:0d", NeighbourState::kStale), true);
  seen.Echoed(V6("fe80::a"));
  // Unresolved, multicast and removed entries add nothing.
  seen.Entry(IPv6Neighbour{.IP = V6("fe80::f"), .State = NeighbourState::kIncomplete}, true);
  seen.Entry(Entry("ff02::1:ff00:1", "33:33:ff:00:00:01", NeighbourState::kNoArp), true);
  seen.Entry(Entry("2001:db8::b", "02:00:00:00:00:0b", NeighbourState::kReachable), true);
  IPv6Neighbour gone = Entry("2001:db8::b", "02:00:00:00:00:0b", NeighbourState::kFailed);
  gone.Removed = true;
  seen.Entry(gone, true);

  EXPECT_EQ(seen.Hosts(), (std::vector<IPv6Host>{
                              {Mac("02:00:00:00:00:0a"), {V6("fe80::a")}, true},
                              {Mac("02:00:00:00:00:0b"), {V6("fe80::b")}, true},
                              {Mac("02:00:00:00:00:0c"), {V6("fe80::c"), V6("2001:db8::c")}, true},
                              {Mac("02:00:00:00:00:0d"), {V6("fe80::d")}, false},
                              {Mac("02:00:00:00:00:0e"), {V6("2001:db8::e")}, true},
                          }));
}

TEST(JoinIPv6Test, AddressesJoinByMACAndAHostSeenOnlyOverIPv6MakesARow) {
  const auto device = [](std::uint8_t last, std::optional<nic::MacAddress> mac) {
    Device d;
    d.IP = nic::IPv4Address(10, 0, 0, last);
    d.MAC = mac;
    d.Iface = "lan0";
    return d;
  };
  std::vector<Device> devices = {
      device(2, Mac("02:00:00:00:00:02")),
      device(3, std::nullopt),  // no MAC: nothing to join
      device(4, Mac("02:00:00:00:00:04")),
  };
  const std::vector<IPv6Host> hosts = {
      {Mac("02:00:00:00:00:02"), {V6("fe80::2"), V6("2001:db8::2")}, true},
      // Joined though not alive over IPv6: its IPv4 row shows it is there.
      {Mac("02:00:00:00:00:04"), {V6("fe80::4")}, false},
      {Mac("b8:27:eb:00:00:06"), {V6("fe80::6"), V6("2001:db8::6")}, true},
      {Mac("02:00:00:00:00:07"), {V6("fe80::7")}, false},  // only a stale entry: no row
  };
  std::vector<std::string> askedVendor;
  detail::JoinIPv6(
      devices, hosts,
      [&](std::span<const std::uint8_t> mac) {
        askedVendor.push_back(nic::MacAddress::FromBytes(mac)->String());
        return std::string("Raspberry Pi Foundation");
      },
      "lan0");
  ASSERT_EQ(devices.size(), 4u);
  EXPECT_EQ(devices[0].IPv6, (std::vector<nic::IPv6Address>{V6("fe80::2"), V6("2001:db8::2")}));
  EXPECT_TRUE(devices[1].IPv6.empty());
  EXPECT_EQ(devices[2].IPv6, (std::vector<nic::IPv6Address>{V6("fe80::4")}));
  const Device& only = devices[3];
  EXPECT_EQ(only.IP, nic::IPv4Address());
  EXPECT_EQ(only.MAC, Mac("b8:27:eb:00:00:06"));
  EXPECT_EQ(only.Vendor, "Raspberry Pi Foundation");
  EXPECT_EQ(only.Iface, "lan0");
  EXPECT_EQ(only.IPv6, (std::vector<nic::IPv6Address>{V6("fe80::6"), V6("2001:db8::6")}));
  EXPECT_EQ(askedVendor, (std::vector<std::string>{"b8:27:eb:00:00:06"}));
}

}  // namespace
}  // namespace scanner

namespace scanner {
namespace {

TEST(KeepAnnouncedIPv6Test, OnlyAddressesOnTheScannedLinkJoinTheDeviceThatNamedThem) {
  const auto v6 = [](const char* text) { return *nic::IPv6Address::Parse(text); };
  nic::Interface iface;
  iface.Name = "lan0";
  iface.IPv6 = {{.IP = v6("fe80::1"), .PrefixLength = 64},
                {.IP = v6("2001:db8:77:1::1"), .PrefixLength = 64}};
  std::vector<Device> devices(3);
  devices[0].IP = nic::IPv4Address(10, 0, 0, 2);
  devices[0].IPv6 = {v6("fe80::2")};
  devices[1].IP = nic::IPv4Address(10, 0, 0, 3);
  devices[2].IPv6 = {v6("fe80::9")};  // seen only over IPv6: announces nothing
  const std::unordered_map<nic::IPv4Address, std::vector<nic::IPv6Address>> announced = {
      {nic::IPv4Address(10, 0, 0, 2),
       {v6("2001:db8:77:1::2"), v6("fd00:9::2"), v6("fe80::2"), v6("2001:db8:77:1:a::2")}},
      {nic::IPv4Address(10, 0, 0, 3), {v6("2001:db8:99::3")}},
      {nic::IPv4Address(), {v6("2001:db8:77:1::9")}},
  };
  detail::KeepAnnouncedIPv6(devices, announced, iface);
  EXPECT_EQ(devices[0].IPv6, (std::vector<nic::IPv6Address>{v6("fe80::2"), v6("2001:db8:77:1::2"),
                                                            v6("2001:db8:77:1:a::2")}));
  EXPECT_TRUE(devices[1].IPv6.empty());
  EXPECT_EQ(devices[2].IPv6, (std::vector<nic::IPv6Address>{v6("fe80::9")}));
}

}  // namespace
}  // namespace scanner
