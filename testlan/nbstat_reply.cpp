#include "testlan/nbstat_reply.h"

#include <algorithm>
#include <cstdio>

#include "base/byte_order.h"

namespace testlan {
namespace {

constexpr std::size_t kRequestSize = 50;
constexpr std::size_t kQuestionTypeOffset = 46;
constexpr std::uint16_t kNBSTAT = 0x0021;
constexpr std::uint16_t kClassIN = 0x0001;
constexpr std::uint16_t kResponseFlags = 0x8400;  // response, authoritative answer
constexpr std::uint16_t kActiveName = 0x0400;     // ACT bit of NAME_FLAGS
constexpr std::uint16_t kGroupName = 0x8000;      // G bit of NAME_FLAGS
constexpr std::size_t kNameChars = 15;
constexpr std::size_t kStatisticsSize = 46;

// The wildcard name "*" in first-level encoding: length 32, "CK", thirty "A", end.
void PutWildcardName(std::vector<std::uint8_t>& out) {
  out.push_back(32);
  std::array<std::uint8_t, 16> raw{};
  raw[0] = '*';
  for (std::uint8_t b : raw) {
    out.push_back(static_cast<std::uint8_t>('A' + (b >> 4)));
    out.push_back(static_cast<std::uint8_t>('A' + (b & 0x0f)));
  }
  out.push_back(0);
}

}  // namespace

bool IsNodeStatusRequest(std::span<const std::uint8_t> datagram) {
  if (datagram.size() < kRequestSize) return false;
  const bool isResponse = (datagram[2] & 0x80) != 0;
  const auto type = static_cast<std::uint16_t>(datagram[kQuestionTypeOffset] << 8 |
                                               datagram[kQuestionTypeOffset + 1]);
  return !isResponse && type == kNBSTAT;
}

std::vector<std::uint8_t> NodeStatusResponse(std::span<const std::uint8_t> request,
                                             const std::vector<NodeName>& names, const MAC& mac) {
  std::vector<std::uint8_t> out;
  out.reserve(57 + 18 * names.size() + kStatisticsSize);
  out.push_back(request.size() > 0 ? request[0] : 0);
  out.push_back(request.size() > 1 ? request[1] : 0);
  base::AppendU16(out, kResponseFlags);
  base::AppendU16(out, 0);  // QDCOUNT
  base::AppendU16(out, 1);  // ANCOUNT
  base::AppendU16(out, 0);  // NSCOUNT
  base::AppendU16(out, 0);  // ARCOUNT
  PutWildcardName(out);
  base::AppendU16(out, kNBSTAT);
  base::AppendU16(out, kClassIN);
  base::AppendU16(out, 0);  // TTL, high half
  base::AppendU16(out, 0);  // TTL, low half
  const std::size_t count = std::min<std::size_t>(names.size(), 255);
  base::AppendU16(out, static_cast<std::uint16_t>(1 + 18 * count + kStatisticsSize));
  out.push_back(static_cast<std::uint8_t>(count));
  for (std::size_t i = 0; i < count; ++i) {
    std::string padded = names[i].Name.substr(0, kNameChars);
    padded.resize(kNameChars, ' ');
    out.insert(out.end(), padded.begin(), padded.end());
    out.push_back(names[i].Suffix);
    base::AppendU16(out,
                    static_cast<std::uint16_t>(kActiveName | (names[i].Group ? kGroupName : 0)));
  }
  std::array<std::uint8_t, kStatisticsSize> statistics{};
  std::copy(mac.begin(), mac.end(), statistics.begin());  // UNIT_ID
  out.insert(out.end(), statistics.begin(), statistics.end());
  return out;
}

std::optional<MAC> ParseMAC(const std::string& text) {
  MAC mac{};
  unsigned v[6];
  char tail = 0;
  if (std::sscanf(text.c_str(), "%2x:%2x:%2x:%2x:%2x:%2x%c", &v[0], &v[1], &v[2], &v[3], &v[4],
                  &v[5], &tail) != 6 ||
      text.size() != 17) {
    return std::nullopt;
  }
  for (int i = 0; i < 6; ++i) mac[i] = static_cast<std::uint8_t>(v[i]);
  return mac;
}

}  // namespace testlan
