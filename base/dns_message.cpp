#include "base/dns_message.h"

#include <utility>

#include "base/byte_order.h"

namespace base {
namespace {

constexpr std::uint16_t kFlagResponse = 0x8000;
constexpr std::uint16_t kOpcodeMask = 0x7800;
constexpr std::uint16_t kRcodeMask = 0x000f;
constexpr std::uint16_t kClassMask = 0x7fff;
constexpr std::size_t kQuestionFixedSize = 4;  // type, class
constexpr std::size_t kRecordFixedSize = 10;   // type, class, TTL, data length

// Every read is bounds-checked before; past the end would read as 0.
std::uint16_t U16(std::span<const std::uint8_t> m, std::size_t at) {
  return ReadU16(m, at).value_or(0);
}

}  // namespace

bool ReadDnsName(std::span<const std::uint8_t> message, std::size_t at, DnsLabels& labels,
                 std::size_t& end) {
  labels.clear();
  std::size_t wireLength = 1;  // the final zero byte
  std::size_t stretchStart = at;
  bool jumped = false;
  for (;;) {
    if (at >= message.size()) return false;
    const std::uint8_t length = message[at];
    if (length == 0) {
      if (!jumped) end = at + 1;
      return true;
    }
    if ((length & 0xc0) == 0xc0) {
      if (at + 1 >= message.size()) return false;
      const std::size_t target = U16(message, at) & 0x3fff;
      if (target >= stretchStart) return false;
      if (!jumped) end = at + 2;
      jumped = true;
      at = stretchStart = target;
      continue;
    }
    if ((length & 0xc0) != 0) return false;  // 0x40 and 0x80 label types are not in use
    if (at + 1 + length > message.size()) return false;
    wireLength += 1 + length;
    if (wireLength > kMaxDnsNameWireLength) return false;
    labels.emplace_back(reinterpret_cast<const char*>(message.data() + at + 1), length);
    at += 1 + length;
  }
}

bool ReadDnsDataName(std::span<const std::uint8_t> message, const DnsRecord& record,
                     std::size_t skip, DnsLabels& labels) {
  std::size_t end = 0;
  return skip < record.DataLength && ReadDnsName(message, record.DataAt + skip, labels, end) &&
         end == record.DataEnd();
}

std::optional<std::vector<DnsRecord>> ReadDnsResponse(std::span<const std::uint8_t> message) {
  if (message.size() < kDnsHeaderSize) return std::nullopt;
  const std::uint16_t flags = U16(message, 2);
  if ((flags & kFlagResponse) == 0 || (flags & kOpcodeMask) != 0 || (flags & kRcodeMask) != 0) {
    return std::nullopt;
  }
  const std::size_t questions = U16(message, 4);
  const std::size_t answers = U16(message, 6);
  const std::size_t authorities = U16(message, 8);
  const std::size_t records = answers + authorities + U16(message, 10);

  DnsLabels name;
  std::size_t at = kDnsHeaderSize;
  for (std::size_t i = 0; i < questions; ++i) {
    if (!ReadDnsName(message, at, name, at) || at + kQuestionFixedSize > message.size()) {
      return std::nullopt;
    }
    at += kQuestionFixedSize;
  }
  std::vector<DnsRecord> out;
  for (std::size_t i = 0; i < records; ++i) {
    DnsRecord record;
    if (!ReadDnsName(message, at, record.Owner, at) || at + kRecordFixedSize > message.size()) {
      return std::nullopt;
    }
    record.Section = i < answers                 ? DnsSection::kAnswer
                     : i < answers + authorities ? DnsSection::kAuthority
                                                 : DnsSection::kAdditional;
    record.Type = U16(message, at);
    record.Class = U16(message, at + 2) & kClassMask;
    record.DataLength = U16(message, at + 8);
    record.DataAt = at + kRecordFixedSize;
    if (record.DataEnd() > message.size()) return std::nullopt;
    at = record.DataEnd();
    out.push_back(std::move(record));
  }
  return out;
}

}  // namespace base
