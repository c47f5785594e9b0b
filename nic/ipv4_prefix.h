// nic::IPv4Prefix, an IPv4 address with a prefix length: an interface's address on its
// subnet ("192.168.1.23/24") or a subnet itself ("192.168.1.0/24").
//
//   auto prefix = nic::IPv4Prefix::Parse("192.168.1.23/24");
//   prefix->Network().String();                           // "192.168.1.0"
//   prefix->Masked().String();                            // "192.168.1.0/24"
//   prefix->Contains(nic::IPv4Address(192, 168, 1, 200)); // true
//   nic::IPv4Prefix::FromMask(ip, nic::IPv4Address(255, 255, 255, 0));  // a /24, or nullopt
#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "nic/ipv4_address.h"

namespace nic {

class IPv4Prefix {
 public:
  static constexpr int kMaxLength = 32;

  constexpr IPv4Prefix() = default;  // 0.0.0.0/0

  // nullopt when `length` is outside 0..32. The address keeps its host bits.
  static constexpr std::optional<IPv4Prefix> Make(IPv4Address address, int length) {
    if (length < 0 || length > kMaxLength) return std::nullopt;
    return IPv4Prefix(address, length);
  }
  // The length of a contiguous mask (ones, then zeros); nullopt for any other mask.
  static constexpr std::optional<IPv4Prefix> FromMask(IPv4Address address, IPv4Address mask) {
    const std::uint32_t bits = mask.ToUint32();
    const std::uint32_t zeros = ~bits;
    if ((zeros & (zeros + 1)) != 0) return std::nullopt;  // a one after a zero
    int length = 0;
    for (std::uint32_t b = bits; b != 0; b <<= 1) ++length;
    return IPv4Prefix(address, length);
  }
  // Strict "a.b.c.d/n": the address as IPv4Address::Parse takes it, n a decimal 0..32
  // without leading zeros or sign.
  static std::optional<IPv4Prefix> Parse(std::string_view text);

  constexpr IPv4Address Address() const { return address_; }
  constexpr int Length() const { return length_; }
  constexpr IPv4Address Mask() const { return IPv4Address::FromUint32(MaskBits()); }
  // The address with its host bits cleared.
  constexpr IPv4Address Network() const {
    return IPv4Address::FromUint32(address_.ToUint32() & MaskBits());
  }
  constexpr IPv4Prefix Masked() const { return IPv4Prefix(Network(), length_); }
  // Every address of the prefix, network and broadcast addresses included: 2^(32-n).
  constexpr std::uint64_t AddressCount() const { return std::uint64_t{1} << (32 - length_); }
  constexpr bool Contains(IPv4Address ip) const {
    return (ip.ToUint32() & MaskBits()) == (address_.ToUint32() & MaskBits());
  }

  std::string String() const;  // "192.168.1.23/24", the address as held

  constexpr auto operator<=>(const IPv4Prefix&) const = default;

 private:
  constexpr IPv4Prefix(IPv4Address address, int length) : address_(address), length_(length) {}
  constexpr std::uint32_t MaskBits() const {
    return length_ == 0 ? 0 : ~std::uint32_t{0} << (32 - length_);
  }

  IPv4Address address_;
  int length_ = 0;
};

}  // namespace nic
