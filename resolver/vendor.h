// The maker of a network device from its MAC address, via the embedded IEEE table.
//
//   std::string vendor = resolver::LookupVendor(macBytes);  // "" when unknown or randomized
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace resolver {

// Vendor name for the address's longest registered prefix (36, then 28, then 24 bits);
// empty for fewer than 3 bytes, an unlisted prefix or a locally administered address.
// Safe to call from any thread.
std::string LookupVendor(std::span<const std::uint8_t> mac);

// True when the address is locally administered (the second-lowest bit of its first
// byte set: second hex digit 2, 6, A or E), as randomized addresses are. Such an
// address belongs to no vendor, whatever its first bytes.
bool IsLocallyAdministered(std::span<const std::uint8_t> mac);

// "00:03:93" for the bytes 00 03 93 ...; empty for fewer than 3 bytes.
std::string MacPrefix(std::span<const std::uint8_t> mac);

}  // namespace resolver
