#include "nic/ip.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>

namespace nic {
namespace {

constexpr std::array<std::uint8_t, 12> kV4InV6Prefix = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};

}  // namespace

IPAddress IPAddress::V4(std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  IPAddress ip;
  ip.bytes_ = {a, b, c, d};
  ip.size_ = 4;
  return ip;
}

IPAddress IPAddress::FromBytes(std::span<const std::uint8_t> bytes) {
  IPAddress ip;
  if (bytes.size() > ip.bytes_.size()) return ip;
  std::copy(bytes.begin(), bytes.end(), ip.bytes_.begin());
  ip.size_ = static_cast<std::uint8_t>(bytes.size());
  return ip;
}

std::optional<IPAddress> IPAddress::Parse(std::string_view text) {
  // inet_pton wants a terminated string; addresses are short.
  if (text.size() >= INET6_ADDRSTRLEN) return std::nullopt;
  std::string terminated(text);
  std::array<std::uint8_t, 16> buf{};
  if (inet_pton(AF_INET, terminated.c_str(), buf.data()) == 1) {
    return FromBytes(std::span(buf).first(4));
  }
  if (inet_pton(AF_INET6, terminated.c_str(), buf.data()) == 1) {
    return FromBytes(buf);
  }
  return std::nullopt;
}

std::optional<std::array<std::uint8_t, 4>> IPAddress::To4() const {
  if (size_ == 4) return std::array<std::uint8_t, 4>{bytes_[0], bytes_[1], bytes_[2], bytes_[3]};
  if (size_ == 16 && std::equal(kV4InV6Prefix.begin(), kV4InV6Prefix.end(), bytes_.begin())) {
    return std::array<std::uint8_t, 4>{bytes_[12], bytes_[13], bytes_[14], bytes_[15]};
  }
  return std::nullopt;
}

std::string IPAddress::String() const {
  if (auto v4 = To4()) {
    char text[INET_ADDRSTRLEN];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", (*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
    return text;
  }
  if (size_ == 16) {
    char text[INET6_ADDRSTRLEN];
    if (inet_ntop(AF_INET6, bytes_.data(), text, sizeof text) != nullptr) return text;
  }
  return {};
}

std::uint32_t ipToUint32(const IPAddress& ip) {
  auto v4 = ip.To4();
  if (!v4) return 0;
  return (std::uint32_t{(*v4)[0]} << 24) | (std::uint32_t{(*v4)[1]} << 16) |
         (std::uint32_t{(*v4)[2]} << 8) | std::uint32_t{(*v4)[3]};
}

IPAddress uint32ToIP(std::uint32_t value) {
  std::array<std::uint8_t, 16> bytes{};
  std::copy(kV4InV6Prefix.begin(), kV4InV6Prefix.end(), bytes.begin());
  bytes[12] = static_cast<std::uint8_t>(value >> 24);
  bytes[13] = static_cast<std::uint8_t>(value >> 16);
  bytes[14] = static_cast<std::uint8_t>(value >> 8);
  bytes[15] = static_cast<std::uint8_t>(value);
  return IPAddress::FromBytes(bytes);
}

}  // namespace nic
