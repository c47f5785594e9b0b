// Reading DNS messages as multicast-DNS and DNS-SD responders send them: a name,
// compressed by pointers that may lead only backwards, and the records of a response,
// each with its owner name, type, class and where its data lies. What a record means is
// the caller's.
//
//   auto records = base::ReadDnsResponse(datagram);
//   if (!records) return {};  // not a well-formed response
//   for (const base::DnsRecord& r : *records) {
//     if (r.Type != 12 || r.Section != base::DnsSection::kAnswer) continue;
//     base::DnsLabels target;
//     if (!base::ReadDnsDataName(datagram, r, 0, target)) return {};  // a PTR's target
//   }
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace base {

inline constexpr std::size_t kDnsHeaderSize = 12;
inline constexpr std::size_t kMaxDnsNameWireLength = 255;
inline constexpr std::size_t kMaxDnsLabelLength = 63;

// A name's labels as they stand on the wire (any bytes, 1..63 each); none for the root.
using DnsLabels = std::vector<std::string>;

// Reads the (possibly compressed) name at `at` of `message` into `labels`, and sets `end`
// to the offset just past the name where it sits (not where a pointer led). False for a
// name that runs past the message, holds more than 255 bytes on the wire or a label of an
// unused type (0x40, 0x80), or has a pointer that does not lead before the stretch of
// labels it ends: so every jump goes strictly backwards and no loop is possible.
bool ReadDnsName(std::span<const std::uint8_t> message, std::size_t at, DnsLabels& labels,
                 std::size_t& end);

enum class DnsSection : std::uint8_t { kAnswer, kAuthority, kAdditional };

struct DnsRecord {
  DnsLabels Owner{};
  DnsSection Section = DnsSection::kAnswer;
  std::uint16_t Type = 0;
  std::uint16_t Class = 0;  // without the top bit, multicast DNS's cache-flush bit
  std::size_t DataAt = 0;   // where its data starts in the message
  std::size_t DataLength = 0;

  std::size_t DataEnd() const { return DataAt + DataLength; }
};

// Reads the name that the data of `record` holds from its byte `skip` on (a PTR's target
// at 0, an SRV's at 6) into `labels`: false unless ReadDnsName reads one there and it ends
// where the data ends.
bool ReadDnsDataName(std::span<const std::uint8_t> message, const DnsRecord& record,
                     std::size_t skip, DnsLabels& labels);

// The records of every section of a DNS response, in their order; none unless `message`
// is a well-formed response: a header with the response bit, the standard opcode and no
// error code, then every question and record the header counts present, each name read
// by ReadDnsName and each record's data inside the message.
std::optional<std::vector<DnsRecord>> ReadDnsResponse(std::span<const std::uint8_t> message);

}  // namespace base
