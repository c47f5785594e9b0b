#include "scanner/gateway.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace scanner {
namespace {

Device At(const std::string& ip, bool marked = false) {
  Device device;
  device.IP = nic::IPv4Address::Parse(ip).value();
  device.Evidence.IsGateway = marked;
  return device;
}

std::vector<bool> Marks(const std::vector<Device>& devices) {
  std::vector<bool> marks;
  for (const Device& device : devices) marks.push_back(device.Evidence.IsGateway);
  return marks;
}

TEST(MarkGatewayTest, MarksTheGatewayAlone) {
  const auto gateway = nic::IPv4Address::Parse("192.168.1.1");
  struct Case {
    const char* What;
    std::vector<Device> Devices;
    std::optional<nic::IPv4Address> Gateway;
    std::vector<bool> Want;
  };
  std::vector<Case> cases = {
      {"the gateway among others",
       {At("192.168.1.7"), At("192.168.1.1"), At("192.168.1.10")},
       gateway,
       {false, true, false}},
      {"a mark from before on another device goes",
       {At("192.168.1.7", true), At("192.168.1.1")},
       gateway,
       {false, true}},
      {"no gateway: nobody",
       {At("192.168.1.1", true), At("192.168.1.2")},
       std::nullopt,
       {false, false}},
      {"a gateway that did not answer: nobody", {At("192.168.1.2")}, gateway, {false}},
      {"a device seen only over IPv6 is never the gateway",
       {At("0.0.0.0")},
       nic::IPv4Address(),
       {false}},
      {"no devices", {}, gateway, {}},
  };
  for (Case& c : cases) {
    MarkGateway(c.Devices, c.Gateway);
    EXPECT_EQ(Marks(c.Devices), c.Want) << c.What;
  }
}

}  // namespace
}  // namespace scanner
