// nic::IPv4Address, the value of one IPv4 address: four bytes in network order,
// ordered as the 32-bit number they spell, usable as a key in ordered and hashed maps.
//
//   constexpr auto gateway = nic::IPv4Address(192, 168, 1, 1);
//   std::optional<nic::IPv4Address> ip = nic::IPv4Address::Parse("10.0.0.7");
//   ip->String();                           // "10.0.0.7"
//   ip->ToUint32() + 1;                     // 0x0A000008
//   nic::IPv4Address::FromUint32(0x0A000008).String();  // "10.0.0.8"
//   nic::IPv4Address::FromBytes(sixteenBytesOfFfff10007);  // 10.0.0.7 from ::ffff:10.0.0.7
#pragma once

#include <array>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nic {

class IPv4Address {
 public:
  constexpr IPv4Address() = default;  // 0.0.0.0
  constexpr IPv4Address(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d)
      : bytes_{a, b, c, d} {}
  constexpr explicit IPv4Address(const std::array<std::uint8_t, 4>& bytes) : bytes_(bytes) {}

  // The address whose four bytes read big-endian give `value`.
  static constexpr IPv4Address FromUint32(std::uint32_t value) {
    return IPv4Address(static_cast<std::uint8_t>(value >> 24),
                       static_cast<std::uint8_t>(value >> 16),
                       static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value));
  }

  // The address of 4 bytes, or of the 16 bytes of the IPv4-mapped IPv6 form
  // (::ffff:a.b.c.d); nullopt for any other length or any other IPv6 address.
  static constexpr std::optional<IPv4Address> FromBytes(std::span<const std::uint8_t> bytes) {
    constexpr std::array<std::uint8_t, 12> kMappedPrefix = {0, 0, 0, 0, 0,    0,
                                                            0, 0, 0, 0, 0xff, 0xff};
    if (bytes.size() == 16) {
      for (std::size_t i = 0; i < kMappedPrefix.size(); ++i) {
        if (bytes[i] != kMappedPrefix[i]) return std::nullopt;
      }
      bytes = bytes.subspan(12);
    }
    if (bytes.size() != 4) return std::nullopt;
    return IPv4Address(bytes[0], bytes[1], bytes[2], bytes[3]);
  }

  // Strict dotted decimal: exactly four parts of one to three digits, each at most 255,
  // without leading zeros ("01"), signs, spaces or anything after the fourth part.
  static constexpr std::optional<IPv4Address> Parse(std::string_view text);

  constexpr std::uint32_t ToUint32() const {
    return (std::uint32_t{bytes_[0]} << 24) | (std::uint32_t{bytes_[1]} << 16) |
           (std::uint32_t{bytes_[2]} << 8) | std::uint32_t{bytes_[3]};
  }
  constexpr const std::array<std::uint8_t, 4>& Bytes() const { return bytes_; }

  std::string String() const;  // dotted decimal, "10.0.0.7"

  // Byte-wise order is the order of the 32-bit values.
  constexpr auto operator<=>(const IPv4Address&) const = default;

 private:
  std::array<std::uint8_t, 4> bytes_{};
};

constexpr std::optional<IPv4Address> IPv4Address::Parse(std::string_view text) {
  std::array<std::uint8_t, 4> bytes{};
  std::size_t part = 0;
  std::size_t digits = 0;
  unsigned value = 0;
  for (char c : text) {
    if (c >= '0' && c <= '9') {
      if (digits > 0 && value == 0) return std::nullopt;  // leading zero
      value = value * 10 + static_cast<unsigned>(c - '0');
      if (value > 255) return std::nullopt;
      ++digits;
    } else if (c == '.' && digits > 0 && part < 3) {
      bytes[part++] = static_cast<std::uint8_t>(value);
      digits = 0;
      value = 0;
    } else {
      return std::nullopt;
    }
  }
  if (part != 3 || digits == 0) return std::nullopt;
  bytes[3] = static_cast<std::uint8_t>(value);
  return IPv4Address(bytes);
}

}  // namespace nic

template <>
struct std::hash<nic::IPv4Address> {
  std::size_t operator()(const nic::IPv4Address& ip) const noexcept {
    return std::hash<std::uint32_t>{}(ip.ToUint32());
  }
};
