// Hardware addresses: nic::MacAddress, the value of one 6-byte (EUI-48) address, and
// nic::HardwareAddr, the bytes of a link-layer address of any length as the system
// reports it (6 for Ethernet and Wi-Fi; 8 or 20 on some links; none on tunnels).
//
//   auto mac = nic::MacAddress::Parse("00-1E-C2-9E-28-6B");
//   mac->String();                                   // "00:1e:c2:9e:28:6b"
//   std::unordered_map<nic::MacAddress, std::string> names;  // hashable, ordered
//   nic::ParseHardwareAddr("001e.c29e.286b.0001");   // 8 bytes
//   nic::HardwareAddrString(bytes);                  // "00:1e:c2:9e:28:6b:00:01"
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace nic {

using HardwareAddr = std::vector<std::uint8_t>;

// The text forms a parse accepts. Digits are hexadecimal of either case; one
// separator is used throughout.
enum class MacSyntax {
  kSeparated,        // pairs joined by ":" or by "-", or groups of four joined by "."
  kSeparatedOrBare,  // also the digits alone, two per byte ("001ec29e286b")
};

// Strict hardware address text giving 6, 8 or 20 bytes. Fails with
// "address <text>: invalid MAC".
std::expected<HardwareAddr, base::Error> ParseHardwareAddr(
    std::string_view text, MacSyntax syntax = MacSyntax::kSeparated);

// Lower-case pairs joined by ":"; empty text for no bytes.
std::string HardwareAddrString(std::span<const std::uint8_t> bytes);

class MacAddress {
 public:
  constexpr MacAddress() = default;  // 00:00:00:00:00:00
  constexpr explicit MacAddress(const std::array<std::uint8_t, 6>& bytes) : bytes_(bytes) {}

  // Exactly six bytes; nullopt for any other length.
  static std::optional<MacAddress> FromBytes(std::span<const std::uint8_t> bytes);
  // As ParseHardwareAddr, accepting six-byte results only.
  static std::optional<MacAddress> Parse(std::string_view text,
                                         MacSyntax syntax = MacSyntax::kSeparated);

  constexpr const std::array<std::uint8_t, 6>& Bytes() const { return bytes_; }
  std::string String() const { return HardwareAddrString(bytes_); }  // "00:1e:c2:9e:28:6b"

  constexpr auto operator<=>(const MacAddress&) const = default;

 private:
  std::array<std::uint8_t, 6> bytes_{};
};

}  // namespace nic

template <>
struct std::hash<nic::MacAddress> {
  std::size_t operator()(const nic::MacAddress& mac) const noexcept {
    std::uint64_t value = 0;
    for (std::uint8_t byte : mac.Bytes()) value = value << 8 | byte;
    return std::hash<std::uint64_t>{}(value);
  }
};
