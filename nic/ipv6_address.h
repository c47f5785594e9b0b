// nic::IPv6Address, the value of one IPv6 address: sixteen bytes in network order,
// ordered byte by byte (the order of the 128-bit number), usable as a key in ordered and
// hashed maps; its kind (link-local, unique local, global); and nic::IPv6InterfaceAddress,
// one address of an interface with its prefix length and the kernel's temporary flag.
//
//   std::optional<nic::IPv6Address> ip = nic::IPv6Address::Parse("2001:DB8:0:0::1");
//   ip->String();                                   // "2001:db8::1" (RFC 5952)
//   nic::KindOf(*ip);                               // nic::IPv6Kind::kGlobal
//   nic::IPv6Address::Parse("fe80::1")->IsLinkLocal();  // true
//   nic::IPv6InterfaceAddress{.IP = *ip, .PrefixLength = 64}.Network().String();  // "2001:db8::"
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

class IPv6Address {
 public:
  constexpr IPv6Address() = default;  // ::
  constexpr explicit IPv6Address(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

  // The address of exactly 16 bytes; nullopt for any other length.
  static constexpr std::optional<IPv6Address> FromBytes(std::span<const std::uint8_t> bytes) {
    if (bytes.size() != 16) return std::nullopt;
    std::array<std::uint8_t, 16> copy{};
    for (std::size_t i = 0; i < copy.size(); ++i) copy[i] = bytes[i];
    return IPv6Address(copy);
  }

  // The text forms of RFC 4291: eight groups of one to four hex digits in either case,
  // one "::" for a run of zero groups, and a dotted IPv4 tail in place of the last two
  // groups. No zone ("%eth0"), brackets, prefix or spaces.
  static std::optional<IPv6Address> Parse(std::string_view text);

  constexpr const std::array<std::uint8_t, 16>& Bytes() const { return bytes_; }
  constexpr std::uint16_t Group(std::size_t i) const {
    return static_cast<std::uint16_t>((bytes_[2 * i] << 8) | bytes_[2 * i + 1]);
  }

  // The RFC 5952 text: lower case, no leading zeros, the longest run of two or more zero
  // groups (the first of equal runs) as "::", and ::ffff:a.b.c.d for IPv4-mapped ones.
  std::string String() const;

  constexpr bool IsLinkLocal() const {  // fe80::/10
    return bytes_[0] == 0xfe && (bytes_[1] & 0xc0) == 0x80;
  }
  constexpr bool IsUniqueLocal() const { return (bytes_[0] & 0xfe) == 0xfc; }  // fc00::/7
  constexpr bool IsMulticast() const { return bytes_[0] == 0xff; }             // ff00::/8
  // Unicast beyond the link: neither unspecified, loopback, link-local nor multicast
  // (unique local ones included).
  constexpr bool IsRoutableUnicast() const {
    if (IsMulticast() || IsLinkLocal()) return false;
    for (std::size_t i = 0; i < 15; ++i) {
      if (bytes_[i] != 0) return true;
    }
    return false;  // :: and ::1
  }

  // The first `length` bits kept, the rest zero; length is clamped to 0..128.
  constexpr IPv6Address Masked(int length) const {
    std::array<std::uint8_t, 16> out{};
    for (int i = 0; i < 16; ++i) {
      const int bits = length - 8 * i;
      if (bits >= 8) {
        out[i] = bytes_[i];
      } else if (bits > 0) {
        out[i] = static_cast<std::uint8_t>(bytes_[i] & (0xff << (8 - bits)));
      }
    }
    return IPv6Address(out);
  }

  constexpr auto operator<=>(const IPv6Address&) const = default;

 private:
  std::array<std::uint8_t, 16> bytes_{};
};

// How far an address reaches and how long it lives, in the order addresses are listed.
enum class IPv6Kind {
  kLinkLocal,    // fe80::/10, valid on one link only
  kUniqueLocal,  // fc00::/7, a site's own
  kGlobal,       // any other unicast address
  kTemporary,    // a global one the kernel marks as temporary (privacy extensions)
};

// The kind from the address itself; `temporary` is what the kernel says of its own
// addresses (IFA_F_TEMPORARY); nobody can tell it of another host's.
constexpr IPv6Kind KindOf(const IPv6Address& ip, bool temporary = false) {
  if (ip.IsLinkLocal()) return IPv6Kind::kLinkLocal;
  if (temporary) return IPv6Kind::kTemporary;
  if (ip.IsUniqueLocal()) return IPv6Kind::kUniqueLocal;
  return IPv6Kind::kGlobal;
}

// One IPv6 address of an interface as the kernel lists it.
struct IPv6InterfaceAddress {
  IPv6Address IP{};
  int PrefixLength = 0;    // 0..128
  bool Temporary = false;  // IFA_F_TEMPORARY

  IPv6Kind Kind() const { return KindOf(IP, Temporary); }
  IPv6Address Network() const { return IP.Masked(PrefixLength); }
  bool operator==(const IPv6InterfaceAddress&) const = default;
};

}  // namespace nic

template <>
struct std::hash<nic::IPv6Address> {
  std::size_t operator()(const nic::IPv6Address& ip) const noexcept {
    std::size_t h = 0;
    for (std::uint8_t b : ip.Bytes()) h = h * 131 + b;
    return h;
  }
};
