// The Internet checksum of IP and ICMP headers: the ones' complement of the ones'
// complement sum of the data as big-endian 16-bit words (an odd last byte padded with a
// zero byte).
//
//   std::array<std::uint8_t, 8> header = {8, 0, 0, 0, 0x12, 0x34, 0, 1};
//   const std::uint16_t sum = base::InternetChecksum(header);  // goes into bytes 2 and 3
//   // Summed again with the checksum in place, the data gives 0.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace base {

constexpr std::uint16_t InternetChecksum(std::span<const std::uint8_t> data) {
  std::uint32_t sum = 0;
  for (std::size_t i = 0; i + 1 < data.size(); i += 2) sum += (data[i] << 8) | data[i + 1];
  if (data.size() % 2) sum += data.back() << 8;
  while (sum >> 16) sum = (sum & 0xffff) + (sum >> 16);
  return static_cast<std::uint16_t>(~sum);
}

}  // namespace base
