// The maker of a network device from its MAC address, via the embedded OUI table.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace resolver {

// Vendor name for the address's OUI; empty for fewer than 3 bytes or an unlisted OUI.
std::string LookupVendor(std::span<const std::uint8_t> mac);

// "00:03:93" for the bytes 00 03 93 ...; empty for fewer than 3 bytes.
std::string MacPrefix(std::span<const std::uint8_t> mac);

}  // namespace resolver
