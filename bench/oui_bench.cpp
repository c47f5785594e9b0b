// Vendor lookup costs: the first lookup (which parses the whole embedded table) and
// steady-state lookups against the parsed table, for each prefix width.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "oui/oui.h"
#include "resolver/vendor.h"

namespace {

using MAC = std::array<std::uint8_t, 6>;

// The real first use, measured once: it includes parsing the table.
void FirstLookup(benchmark::State& state) {
  const MAC mac = {0x00, 0x03, 0x93, 0x12, 0x34, 0x56};
  for (auto _ : state) benchmark::DoNotOptimize(resolver::LookupVendor(mac));
}
BENCHMARK(FirstLookup)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the first use costs, repeatably: parsing the table afresh.
void ParseTable(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(oui::Table::Parse(oui::EmbeddedText()));
}
BENCHMARK(ParseTable)->Unit(benchmark::kMillisecond);

void LookupVendorOf(benchmark::State& state, MAC mac) {
  for (auto _ : state) benchmark::DoNotOptimize(resolver::LookupVendor(mac));
}
// A 24-bit block (MA-L) with no longer prefixes inside it.
BENCHMARK_CAPTURE(LookupVendorOf, Hit, MAC{0xB8, 0x27, 0xEB, 0x12, 0x34, 0x56});
// Inside a block of the registration authority: the 36-bit search, then the 28-bit one.
BENCHMARK_CAPTURE(LookupVendorOf, HitMAM, MAC{0x20, 0x85, 0x93, 0xB1, 0x23, 0x45});
BENCHMARK_CAPTURE(LookupVendorOf, HitMAS, MAC{0x70, 0xB3, 0xD5, 0xF2, 0xF0, 0x01});
// An unlisted, globally administered prefix.
BENCHMARK_CAPTURE(LookupVendorOf, Miss, MAC{0x00, 0xFF, 0xFF, 0x11, 0x00, 0x02});
// Locally administered: answered before the table.
BENCHMARK_CAPTURE(LookupVendorOf, Randomized, MAC{0x02, 0x42, 0xAC, 0x11, 0x00, 0x02});

}  // namespace

BENCHMARK_MAIN();
