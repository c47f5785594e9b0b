// Test helper: a fixed interface for tests that stand in for the kernel's listing.
//
//   deps.ListInterfaces = [] {
//     return std::expected<std::vector<nic::Interface>, base::Error>(
//         std::vector{testsupport::Eth0()});
//   };
#pragma once

#include "nic/nic.h"

namespace testsupport {

// A wired eth0 at 10.0.0.5 on 10.0.0.0/24 with the MAC 00:03:93:aa:bb:cc.
inline nic::Interface Eth0() {
  nic::Interface n;
  n.Name = "eth0";
  n.IP = nic::IPv4Address(10, 0, 0, 5);
  n.Prefix = nic::IPv4Prefix::Make(n.IP, 24);
  n.MAC = {0x00, 0x03, 0x93, 0xaa, 0xbb, 0xcc};
  return n;
}

}  // namespace testsupport
