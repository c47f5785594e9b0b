// Test helper: address values from literal text, for tables of cases. A text that does
// not parse ends the test with an exception (std::bad_optional_access).
//
//   service::DeviceInfo d{.IP = testsupport::V4("10.0.0.7"),
//                         .MAC = testsupport::Mac("00:03:93:00:00:0a")};
#pragma once

#include <string_view>

#include "nic/ipv4_address.h"
#include "nic/ipv4_prefix.h"
#include "nic/mac_address.h"

namespace testsupport {

inline nic::IPv4Address V4(std::string_view text) { return nic::IPv4Address::Parse(text).value(); }
inline nic::MacAddress Mac(std::string_view text) { return nic::MacAddress::Parse(text).value(); }
inline nic::IPv4Prefix Prefix(std::string_view text) {
  return nic::IPv4Prefix::Parse(text).value();
}

}  // namespace testsupport
