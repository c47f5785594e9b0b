// Fuzz target for bvx-arp-sweep's lines, both sides: whatever the reader accepts is at
// most kArpHelperLineMax bytes and is exactly the text the helper's formatter writes for
// the parsed value, so one value has one spelling and nothing else passes; and whatever
// the formatter writes the reader takes back unchanged.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "scanner/arp_helper_lines.h"

namespace {

// The helper's side: every line it can write, from the first 11 bytes taken as an
// address, a MAC and a prefix length, parses back to the same values and fits the bound.
void CheckFormatted(const std::uint8_t* data, std::size_t size) {
  if (size < 11) return;
  const nic::IPv4Address addr(data[0], data[1], data[2], data[3]);
  const nic::MacAddress mac({data[4], data[5], data[6], data[7], data[8], data[9]});
  const auto own = nic::IPv4Prefix::Make(addr, data[10] % 33);
  BVX_FUZZ_CHECK(own.has_value());
  const std::string sweep = scanner::FormatArpHelperSweep(*own);
  const std::string answered = scanner::FormatArpHelperAnswer(addr, mac);
  const std::string unanswered = scanner::FormatArpHelperAnswer(addr, std::nullopt);
  for (const std::string& line : {sweep, answered, unanswered}) {
    BVX_FUZZ_CHECK(line.size() <= scanner::kArpHelperLineMax);
  }
  const auto parsedSweep = scanner::ParseArpHelperLine(sweep);
  BVX_FUZZ_CHECK(parsedSweep && parsedSweep->Kind == scanner::ArpHelperLineKind::kSweep &&
                 parsedSweep->Sweep == *own);
  const auto parsedAnswer = scanner::ParseArpHelperLine(answered);
  BVX_FUZZ_CHECK(parsedAnswer && parsedAnswer->Kind == scanner::ArpHelperLineKind::kAnswered &&
                 parsedAnswer->Addr == addr && parsedAnswer->MAC == mac);
  const auto parsedNone = scanner::ParseArpHelperLine(unanswered);
  BVX_FUZZ_CHECK(parsedNone && parsedNone->Kind == scanner::ArpHelperLineKind::kUnanswered &&
                 parsedNone->Addr == addr);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  CheckFormatted(data, size);
  const std::string_view line(reinterpret_cast<const char*>(data), size);
  const auto parsed = scanner::ParseArpHelperLine(line);
  if (!parsed) return 0;
  BVX_FUZZ_CHECK(size <= scanner::kArpHelperLineMax);
  switch (parsed->Kind) {
    case scanner::ArpHelperLineKind::kSweep:
      BVX_FUZZ_CHECK(scanner::FormatArpHelperSweep(parsed->Sweep) == line);
      break;
    case scanner::ArpHelperLineKind::kAnswered:
      BVX_FUZZ_CHECK(parsed->MAC.has_value());
      BVX_FUZZ_CHECK(scanner::FormatArpHelperAnswer(parsed->Addr, parsed->MAC) == line);
      break;
    case scanner::ArpHelperLineKind::kUnanswered:
      BVX_FUZZ_CHECK(!parsed->MAC.has_value());
      BVX_FUZZ_CHECK(scanner::FormatArpHelperAnswer(parsed->Addr, std::nullopt) == line);
      break;
  }
  return 0;
}
