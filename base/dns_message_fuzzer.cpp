// Fuzz target for the DNS message reader: any bytes are read without a crash; every name
// read is bounded (labels of 1..63 bytes, at most 255 bytes on the wire), ends inside the
// message and, written out plainly, reads back the same; every record of a response lies
// inside the message, in section order.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/dns_message.h"
#include "fuzz/fuzz_check.h"

namespace {

void CheckName(const base::DnsLabels& labels) {
  std::size_t wireLength = 1;
  for (const auto& label : labels) {
    BVX_FUZZ_CHECK(!label.empty() && label.size() <= base::kMaxDnsLabelLength);
    wireLength += 1 + label.size();
  }
  BVX_FUZZ_CHECK(wireLength <= base::kMaxDnsNameWireLength);
  std::vector<std::uint8_t> plain;
  for (const auto& label : labels) {
    plain.push_back(static_cast<std::uint8_t>(label.size()));
    plain.insert(plain.end(), label.begin(), label.end());
  }
  plain.push_back(0);
  base::DnsLabels again;
  std::size_t end = 0;
  BVX_FUZZ_CHECK(base::ReadDnsName(plain, 0, again, end));
  BVX_FUZZ_CHECK(again == labels && end == plain.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> message(data, size);
  base::DnsLabels labels;
  for (std::size_t at = 0; at < size && at < 512; ++at) {
    std::size_t end = 0;
    if (!base::ReadDnsName(message, at, labels, end)) continue;
    BVX_FUZZ_CHECK(end > at && end <= size);
    CheckName(labels);
  }

  const auto records = base::ReadDnsResponse(message);
  if (!records) return 0;
  BVX_FUZZ_CHECK(size >= base::kDnsHeaderSize);
  // Each record takes a name of one byte or more and ten fixed bytes.
  BVX_FUZZ_CHECK(records->size() * 11 <= size - base::kDnsHeaderSize);
  std::size_t lastEnd = base::kDnsHeaderSize;
  base::DnsSection lastSection = base::DnsSection::kAnswer;
  for (const base::DnsRecord& record : *records) {
    BVX_FUZZ_CHECK(record.DataAt >= lastEnd + 11 && record.DataEnd() <= size);
    BVX_FUZZ_CHECK(record.Section >= lastSection);
    BVX_FUZZ_CHECK(record.Class <= 0x7fff);
    CheckName(record.Owner);
    if (base::ReadDnsDataName(message, record, 0, labels)) CheckName(labels);
    lastEnd = record.DataEnd();
    lastSection = record.Section;
  }
  return 0;
}
