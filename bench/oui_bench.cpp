// Vendor lookup costs: the first lookup (which parses the whole embedded table) and
// steady-state lookups against the filled map.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdint>

#include "oui/oui.h"
#include "resolver/vendor.h"

namespace {

// The real first use, measured once: it includes parsing the table.
void BM_FirstLookup(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(oui::Lookup("00:03:93"));
}
BENCHMARK(BM_FirstLookup)->Iterations(1)->Unit(benchmark::kMillisecond);

// What the first use costs, repeatably: parsing the table into a fresh map.
void BM_ParseTable(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(oui::parseTable(oui::tableText()));
}
BENCHMARK(BM_ParseTable)->Unit(benchmark::kMillisecond);

void BM_LookupVendorHit(benchmark::State& state) {
  const std::array<std::uint8_t, 6> mac = {0xB8, 0x27, 0xEB, 0x12, 0x34, 0x56};
  for (auto _ : state) benchmark::DoNotOptimize(resolver::LookupVendor(mac));
}
BENCHMARK(BM_LookupVendorHit);

void BM_LookupVendorMiss(benchmark::State& state) {
  const std::array<std::uint8_t, 6> mac = {0x02, 0x42, 0xAC, 0x11, 0x00, 0x02};
  for (auto _ : state) benchmark::DoNotOptimize(resolver::LookupVendor(mac));
}
BENCHMARK(BM_LookupVendorMiss);

void BM_LookupLowerCaseKey(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(oui::Lookup("b8:27:eb"));
}
BENCHMARK(BM_LookupLowerCaseKey);

}  // namespace

BENCHMARK_MAIN();
