#include "resolver/internal/mdns_message.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>

#include "base/byte_order.h"
#include "base/clean_name.h"

namespace resolver::detail {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxNameWireLength = 255;
constexpr std::size_t kMaxLabelLength = 63;
constexpr std::uint16_t kFlagResponse = 0x8000;
constexpr std::uint16_t kOpcodeMask = 0x7800;
constexpr std::uint16_t kRcodeMask = 0x000f;
constexpr std::uint16_t kClassMask = 0x7fff;  // the top bit is mDNS's cache-flush bit

// Every read is bounds-checked before; past the end would read as 0.
std::uint16_t ReadU16(std::span<const std::uint8_t> m, std::size_t at) {
  return base::ReadU16(m, at).value_or(0);
}

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.resize(out.size() + 2);
  base::WriteU16(out, out.size() - 2, v);
}

std::vector<std::string_view> SplitLabels(std::string_view name) {
  std::vector<std::string_view> labels;
  while (!name.empty()) {
    const auto dot = name.find('.');
    labels.push_back(name.substr(0, dot));
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
    if (name.empty()) labels.emplace_back();  // a trailing dot: an empty label, refused
  }
  return labels;
}

// Reads the (possibly compressed) name at `at`. On success sets `labels` and `end`, the
// offset just past the name where it sits (not where a pointer led). A pointer must
// lead before the start of the stretch of labels it ends, so every jump goes strictly
// backwards and a loop is impossible.
bool ReadName(std::span<const std::uint8_t> m, std::size_t at, std::vector<std::string>& labels,
              std::size_t& end) {
  labels.clear();
  std::size_t wireLength = 1;  // the final zero byte
  std::size_t stretchStart = at;
  bool jumped = false;
  for (;;) {
    if (at >= m.size()) return false;
    const std::uint8_t length = m[at];
    if (length == 0) {
      if (!jumped) end = at + 1;
      return true;
    }
    if ((length & 0xc0) == 0xc0) {
      if (at + 1 >= m.size()) return false;
      const std::size_t target = ReadU16(m, at) & 0x3fff;
      if (target >= stretchStart) return false;
      if (!jumped) end = at + 2;
      jumped = true;
      at = stretchStart = target;
      continue;
    }
    if ((length & 0xc0) != 0) return false;  // 0x40 and 0x80 label types are not in use
    if (at + 1 + length > m.size()) return false;
    wireLength += 1 + length;
    if (wireLength > kMaxNameWireLength) return false;
    labels.emplace_back(reinterpret_cast<const char*>(m.data() + at + 1), length);
    at += 1 + length;
  }
}

bool SameName(const std::vector<std::string>& labels, const std::vector<std::string_view>& want) {
  return std::ranges::equal(labels, want, [](const std::string& a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
      auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
      return lower(x) == lower(y);
    });
  });
}

// The dotted text of a PTR target, each label cleaned for showing, or nullopt when it
// cannot be shown as given: the root name, a control byte or DEL, a dot inside a label
// (the text would name something else), or a label that cleaning leaves empty.
std::optional<std::string> DottedTarget(const std::vector<std::string>& labels) {
  if (labels.empty()) return std::nullopt;
  std::string name;
  for (const auto& label : labels) {
    for (const char c : label) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f || c == '.') return std::nullopt;
    }
    const std::string cleaned = base::CleanName(label);
    if (cleaned.empty()) return std::nullopt;
    if (!name.empty()) name += '.';
    name += cleaned;
  }
  return name;
}

}  // namespace

std::string ReversePointerName(nic::IPv4Address addr) {
  const auto& b = addr.Bytes();
  return std::to_string(b[3]) + "." + std::to_string(b[2]) + "." + std::to_string(b[1]) + "." +
         std::to_string(b[0]) + ".in-addr.arpa";
}

std::vector<std::uint8_t> PointerQuery(std::string_view name, std::uint16_t id) {
  const std::string_view names[] = {name};
  return PointerQuery(std::span<const std::string_view>(names), id);
}

std::vector<std::uint8_t> PointerQuery(std::span<const std::string_view> names, std::uint16_t id) {
  if (names.empty() || names.size() > 0xffff) return {};
  std::vector<std::uint8_t> out;
  PutU16(out, id);
  PutU16(out, 0);  // a standard query
  PutU16(out, static_cast<std::uint16_t>(names.size()));
  PutU16(out, 0);
  PutU16(out, 0);
  PutU16(out, 0);
  for (const std::string_view name : names) {
    const auto labels = SplitLabels(name);
    if (labels.empty() || name.size() + 2 > kMaxNameWireLength) return {};
    for (const auto label : labels) {
      if (label.empty() || label.size() > kMaxLabelLength) return {};
      out.push_back(static_cast<std::uint8_t>(label.size()));
      out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
    PutU16(out, kTypePTR);
    PutU16(out, kClassIN);
  }
  return out;
}

std::uint16_t MessageId(std::span<const std::uint8_t> message) {
  return message.size() < 2 ? 0 : ReadU16(message, 0);
}

std::optional<std::string> ParsePointerReply(std::span<const std::uint8_t> reply,
                                             std::string_view question) {
  if (reply.size() < kHeaderSize) return std::nullopt;
  const std::uint16_t flags = ReadU16(reply, 2);
  if ((flags & kFlagResponse) == 0 || (flags & kOpcodeMask) != 0 || (flags & kRcodeMask) != 0) {
    return std::nullopt;
  }
  const std::size_t questions = ReadU16(reply, 4);
  const std::size_t answers = ReadU16(reply, 6);
  const std::size_t records = answers + ReadU16(reply, 8) + ReadU16(reply, 10);
  const auto want = SplitLabels(question);

  std::vector<std::string> labels;
  std::size_t at = kHeaderSize;
  for (std::size_t i = 0; i < questions; ++i) {
    if (!ReadName(reply, at, labels, at) || at + 4 > reply.size()) return std::nullopt;
    at += 4;
  }

  // Every record is read, so that a message cut short or counting records it does not
  // hold gives nothing at all.
  std::optional<std::string> found;
  std::vector<std::string> target;
  for (std::size_t i = 0; i < records; ++i) {
    if (!ReadName(reply, at, labels, at) || at + 10 > reply.size()) return std::nullopt;
    const std::uint16_t type = ReadU16(reply, at);
    const std::uint16_t rrClass = ReadU16(reply, at + 2) & kClassMask;
    const std::size_t dataLength = ReadU16(reply, at + 8);
    const std::size_t data = at + 10;
    if (data + dataLength > reply.size()) return std::nullopt;
    at = data + dataLength;
    if (found || i >= answers || type != kTypePTR || rrClass != kClassIN ||
        !SameName(labels, want)) {
      continue;
    }
    std::size_t targetEnd = 0;
    if (!ReadName(reply, data, target, targetEnd) || targetEnd != at) return std::nullopt;
    found = DottedTarget(target);
  }
  return found;
}

std::vector<nic::IPv6Address> AddressRecords(std::span<const std::uint8_t> reply,
                                             std::string_view name) {
  constexpr std::uint16_t kTypeAAAA = 28;
  if (reply.size() < kHeaderSize) return {};
  const std::uint16_t flags = ReadU16(reply, 2);
  if ((flags & kFlagResponse) == 0 || (flags & kOpcodeMask) != 0 || (flags & kRcodeMask) != 0) {
    return {};
  }
  const std::size_t questions = ReadU16(reply, 4);
  const std::size_t records = ReadU16(reply, 6) + ReadU16(reply, 8) + ReadU16(reply, 10);
  const auto want = SplitLabels(name);
  std::vector<std::string> labels;
  std::size_t at = kHeaderSize;
  for (std::size_t i = 0; i < questions; ++i) {
    if (!ReadName(reply, at, labels, at) || at + 4 > reply.size()) return {};
    at += 4;
  }
  std::vector<nic::IPv6Address> found;
  for (std::size_t i = 0; i < records; ++i) {
    if (!ReadName(reply, at, labels, at) || at + 10 > reply.size()) return {};
    const std::uint16_t type = ReadU16(reply, at);
    const std::uint16_t rrClass = ReadU16(reply, at + 2) & kClassMask;
    const std::size_t dataLength = ReadU16(reply, at + 8);
    const std::size_t data = at + 10;
    if (data + dataLength > reply.size()) return {};
    at = data + dataLength;
    if (type != kTypeAAAA || rrClass != kClassIN || !SameName(labels, want)) continue;
    const auto ip = nic::IPv6Address::FromBytes(reply.subspan(data, dataLength));
    if (ip && std::ranges::find(found, *ip) == found.end()) found.push_back(*ip);
  }
  return found;
}

bool IsLinkSource(nic::IPv4Address source, std::span<const nic::IPv4Prefix> subnets) {
  constexpr auto kLinkLocal = *nic::IPv4Prefix::Make(nic::IPv4Address(169, 254, 0, 0), 16);
  if (kLinkLocal.Contains(source)) return true;
  return std::ranges::any_of(subnets, [&](const nic::IPv4Prefix& s) { return s.Contains(source); });
}

}  // namespace resolver::detail
