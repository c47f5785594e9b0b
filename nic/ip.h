// The IP address value: bytes in network order, either the 4-byte IPv4 form or the
// 16-byte IPv4-mapped form. Both forms of one address have the same dotted text and
// the same 32-bit value; compare and key addresses only by those.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace nic {

class IPAddress {
 public:
  IPAddress() = default;  // empty: no address
  static IPAddress V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d);
  // Any length is kept as given up to 16 bytes; longer input gives an empty value.
  static IPAddress FromBytes(std::span<const std::uint8_t> bytes);
  // Dotted-decimal IPv4 ("10.0.0.1", 4-byte form) or IPv6 text (16 bytes); nullopt otherwise.
  static std::optional<IPAddress> Parse(std::string_view text);

  std::span<const std::uint8_t> Bytes() const { return {bytes_.data(), size_}; }
  std::size_t Size() const { return size_; }
  bool Empty() const { return size_ == 0; }

  // The 4-byte form: itself when 4 bytes, the last four of an IPv4-mapped 16-byte value.
  std::optional<std::array<std::uint8_t, 4>> To4() const;
  // Dotted decimal for addresses with an IPv4 form, IPv6 text for other 16-byte
  // values, empty text for anything else.
  std::string String() const;

 private:
  std::array<std::uint8_t, 16> bytes_{};
  std::uint8_t size_ = 0;
};

// The four bytes of the IPv4 form read big-endian; 0 when there is none.
std::uint32_t ipToUint32(const IPAddress& ip);
// A new 16-byte IPv4-mapped address holding the value big-endian.
IPAddress uint32ToIP(std::uint32_t value);

}  // namespace nic
