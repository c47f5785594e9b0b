#include "nic/ipv6_address.h"

#include <vector>

#include "nic/ipv4_address.h"

namespace nic {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The groups of `text` (no "::" inside): hex groups separated by ':', the last of which
// may be a dotted IPv4 address counting as two groups. False when malformed.
bool ParseGroups(std::string_view text, std::vector<std::uint16_t>& groups) {
  if (text.empty()) return true;
  std::size_t at = 0;
  for (;;) {
    const std::size_t colon = text.find(':', at);
    const std::string_view part =
        text.substr(at, colon == std::string_view::npos ? std::string_view::npos : colon - at);
    if (colon == std::string_view::npos && part.find('.') != std::string_view::npos) {
      const auto v4 = IPv4Address::Parse(part);
      if (!v4) return false;
      const auto& b = v4->Bytes();
      groups.push_back(static_cast<std::uint16_t>((b[0] << 8) | b[1]));
      groups.push_back(static_cast<std::uint16_t>((b[2] << 8) | b[3]));
      return true;
    }
    if (part.empty() || part.size() > 4) return false;
    unsigned value = 0;
    for (char c : part) {
      const int digit = HexDigit(c);
      if (digit < 0) return false;
      value = value * 16 + static_cast<unsigned>(digit);
    }
    groups.push_back(static_cast<std::uint16_t>(value));
    if (colon == std::string_view::npos) return true;
    at = colon + 1;
    if (at == text.size()) return false;  // a trailing ':'
  }
}

}  // namespace

std::optional<IPv6Address> IPv6Address::Parse(std::string_view text) {
  if (text.size() > 45) return std::nullopt;  // longer than any valid form
  std::vector<std::uint16_t> head;
  std::vector<std::uint16_t> tail;
  const std::size_t gap = text.find("::");
  if (gap == std::string_view::npos) {
    if (!ParseGroups(text, head) || head.size() != 8) return std::nullopt;
  } else {
    const std::string_view before = text.substr(0, gap);
    const std::string_view after = text.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) return std::nullopt;
    if (!after.empty() && after.front() == ':') return std::nullopt;  // ":::"
    if (before.find('.') != std::string_view::npos) return std::nullopt;
    if (!ParseGroups(before, head) || !ParseGroups(after, tail)) return std::nullopt;
    if (head.size() + tail.size() > 7) return std::nullopt;  // "::" stands for at least one
  }
  std::array<std::uint8_t, 16> bytes{};
  std::size_t group = 0;
  const auto put = [&](std::uint16_t value) {
    bytes[2 * group] = static_cast<std::uint8_t>(value >> 8);
    bytes[2 * group + 1] = static_cast<std::uint8_t>(value);
    ++group;
  };
  for (std::uint16_t value : head) put(value);
  group = 8 - tail.size();
  for (std::uint16_t value : tail) put(value);
  return IPv6Address(bytes);
}

std::string IPv6Address::String() const {
  static constexpr char kHex[] = "0123456789abcdef";
  // ::ffff:a.b.c.d
  if (const auto v4 = IPv4Address::FromBytes(bytes_)) return "::ffff:" + v4->String();
  // The longest run of two or more zero groups; the first of equal ones.
  std::size_t bestStart = 8;
  std::size_t bestLength = 1;
  for (std::size_t i = 0; i < 8;) {
    if (Group(i) != 0) {
      ++i;
      continue;
    }
    std::size_t end = i;
    while (end < 8 && Group(end) == 0) ++end;
    if (end - i > bestLength) {
      bestStart = i;
      bestLength = end - i;
    }
    i = end;
  }
  std::string text;
  text.reserve(39);
  for (std::size_t i = 0; i < 8; ++i) {
    if (i == bestStart) {
      text += "::";
      i += bestLength - 1;
      continue;
    }
    if (!text.empty() && text.back() != ':') text += ':';
    const std::uint16_t value = Group(i);
    bool started = false;
    for (int shift = 12; shift >= 0; shift -= 4) {
      const unsigned digit = (value >> shift) & 0xf;
      if (digit == 0 && !started && shift > 0) continue;
      started = true;
      text += kHex[digit];
    }
  }
  return text;
}

}  // namespace nic
