#include "scanner/gateway.h"

namespace scanner {

void MarkGateway(std::vector<Device>& devices, std::optional<nic::IPv4Address> gateway) {
  for (Device& device : devices) {
    device.Evidence.IsGateway = gateway && device.IP != nic::IPv4Address() && device.IP == *gateway;
  }
}

}  // namespace scanner
