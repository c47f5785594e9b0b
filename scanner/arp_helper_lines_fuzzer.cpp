// Fuzz target for the reader of bvx-arp-sweep's lines: whatever it accepts is at most
// kArpHelperLineMax bytes and is exactly the text the helper's formatter writes for the
// parsed value, so one value has one spelling and nothing else passes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz/fuzz_check.h"
#include "scanner/arp_helper_lines.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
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
