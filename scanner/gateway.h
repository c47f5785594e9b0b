// Which device of a scan is the gateway of the scanned interface's default route: its
// evidence says so (identity::Evidence::IsGateway), for the rules that make a gateway
// whose other evidence agrees a router.
//
//   scanner::MarkGateway(devices, nic::DefaultGateway(link.Index).value_or(std::nullopt));
#pragma once

#include <optional>
#include <vector>

#include "nic/ipv4_address.h"
#include "scanner/discovery.h"

namespace scanner {

// Marks the device whose IPv4 address is `gateway` and unmarks every other (all of them
// when there is no gateway). A device seen only over IPv6 is never the gateway.
void MarkGateway(std::vector<Device>& devices, std::optional<nic::IPv4Address> gateway);

}  // namespace scanner
