#include "cmd/arp-sweep/sweep_target.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace arpsweep {
namespace {

TEST(ParseArgumentsTest, TakesOneInterfaceNameAndNothingElse) {
  const struct {
    std::vector<const char*> Argv;
    const char* Expected;  // the name, or the error
  } cases[] = {
      {{"bvx-arp-sweep", "lan0"}, "lan0"},
      {{"bvx-arp-sweep", "enp0s31f6"}, "enp0s31f6"},
      {{"bvx-arp-sweep", "br-lan.10"}, "br-lan.10"},
      {{"bvx-arp-sweep", "123456789012345"}, "123456789012345"},
      {{"bvx-arp-sweep"}, "usage: bvx-arp-sweep INTERFACE"},
      {{}, "usage: bvx-arp-sweep INTERFACE"},
      {{"bvx-arp-sweep", "lan0", "lan1"}, "usage: bvx-arp-sweep INTERFACE"},
      {{"bvx-arp-sweep", nullptr}, "usage: bvx-arp-sweep INTERFACE"},
      {{"bvx-arp-sweep", ""}, "bad interface name \"\""},
      {{"bvx-arp-sweep", "1234567890123456"}, "bad interface name \"1234567890123456\""},
      {{"bvx-arp-sweep", "."}, "bad interface name \".\""},
      {{"bvx-arp-sweep", ".."}, "bad interface name \"..\""},
      {{"bvx-arp-sweep", "../../etc"}, "bad interface name \"..?..?etc\""},
      {{"bvx-arp-sweep", "lan 0"}, "bad interface name \"lan?0\""},
      {{"bvx-arp-sweep", "eth0:1"}, "bad interface name \"eth0?1\""},  // a label, no interface
      {{"bvx-arp-sweep", "-h"}, "-h"},  // a name like any other: there are no options
      {{"bvx-arp-sweep", "lan\x1b[2J"}, "bad interface name \"lan??2J\""},
  };
  for (const auto& c : cases) {
    const auto parsed = ParseArguments(c.Argv);
    const std::string got = parsed ? *parsed : parsed.error().Message();
    EXPECT_EQ(got, c.Expected);
  }
}

nic::Interface Record(std::string name, nic::IPv4Address ip, int prefix, nic::HardwareAddr mac,
                      bool wireless = false) {
  nic::Interface i;
  i.Name = std::move(name);
  i.IP = ip;
  i.Prefix = nic::IPv4Prefix::Make(ip, prefix);
  i.MAC = std::move(mac);
  i.IsWireless = wireless;
  return i;
}

const nic::HardwareAddr kMAC = {0x02, 0x77, 0x1a, 0x00, 0x00, 0x01};

TEST(PickTargetTest, TakesTheInterfacesFirstAddressAndRefusesWhatItCannotSweep) {
  const std::vector<nic::Interface> listed = {
      Record("eth0", nic::IPv4Address(192, 168, 1, 7), 24, kMAC),
      Record("lan0", nic::IPv4Address(10, 78, 0, 1), 22, kMAC, true),
      Record("lan0", nic::IPv4Address(10, 99, 0, 1), 24, kMAC),
      Record("wide0", nic::IPv4Address(10, 0, 0, 1), 8, kMAC),
      Record("big0", nic::IPv4Address(10, 1, 0, 1), 16, kMAC),
      Record("tun0", nic::IPv4Address(10, 8, 0, 2), 24, {}),
      Record("ib0", nic::IPv4Address(10, 9, 0, 2), 24, nic::HardwareAddr(20, 0x11)),
  };
  const auto lan = PickTarget(listed, "lan0");
  ASSERT_TRUE(lan.has_value()) << lan.error().Message();
  EXPECT_EQ(lan->Own.String(), "10.78.0.1/22");
  EXPECT_EQ(lan->MAC.String(), "02:77:1a:00:00:01");
  EXPECT_TRUE(lan->Wireless);
  EXPECT_TRUE(PickTarget(listed, "big0").has_value()) << "65,534 addresses are allowed";

  const struct {
    const char* Name;
    const char* Error;
  } refused[] = {
      {"lan9", "interface lan9: no usable IPv4 address"},
      {"wide0", "interface wide0: 10.0.0.0/8 has 16777214 addresses, more than 65534"},
      {"tun0", "interface tun0: no Ethernet address"},
      {"ib0", "interface ib0: no Ethernet address"},
  };
  for (const auto& r : refused) {
    const auto target = PickTarget(listed, r.Name);
    ASSERT_FALSE(target.has_value()) << r.Name;
    EXPECT_EQ(target.error().Message(), r.Error);
  }
}

TEST(PickTargetTest, HostsAreTheSubnetWithoutTheOwnAddress) {
  const auto hostsOf = [](nic::IPv4Address ip, int prefix) {
    const auto target = PickTarget({Record("lan0", ip, prefix, kMAC)}, "lan0");
    std::vector<std::string> hosts;
    for (const nic::IPv4Address addr : target->Hosts()) hosts.push_back(addr.String());
    return hosts;
  };
  EXPECT_EQ(hostsOf(nic::IPv4Address(10, 0, 0, 5), 30), (std::vector<std::string>{"10.0.0.6"}));
  EXPECT_EQ(hostsOf(nic::IPv4Address(10, 0, 0, 4), 31), (std::vector<std::string>{"10.0.0.5"}));
  EXPECT_TRUE(hostsOf(nic::IPv4Address(10, 0, 0, 4), 32).empty());
  const auto wide = hostsOf(nic::IPv4Address(10, 78, 0, 1), 22);
  ASSERT_EQ(wide.size(), 1021U);
  EXPECT_EQ(wide.front(), "10.78.0.2");
  EXPECT_EQ(wide.back(), "10.78.3.254");
  EXPECT_EQ(hostsOf(nic::IPv4Address(10, 1, 0, 1), 16).size(), 65533U);
}

}  // namespace
}  // namespace arpsweep
