// Device memory's store, timed: one /24 scan into a new store, and one scan's update of
// a store holding 10,000 devices and 1,000,000 presence intervals, and the listing of
// that store. Sends nothing on any network.
//
//   memory_bench [-n RUNS] [-k FOLDER]   # -k: keep the large store in FOLDER
#include <sqlite3.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "memory/inventory.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kDevices = 10000;
constexpr int kIntervalsEach = 100;  // 1,000,000 in all

nic::MacAddress MacOf(int n) {
  return nic::MacAddress({0x02, 0x00, 0x00, static_cast<std::uint8_t>(n >> 16),
                          static_cast<std::uint8_t>(n >> 8), static_cast<std::uint8_t>(n)});
}

// 254 devices of a /24, numbered from `first`.
std::vector<memory::Sighting> Subnet(int first) {
  std::vector<memory::Sighting> sightings;
  for (int i = 0; i < 254; ++i) {
    sightings.push_back(
        memory::Sighting{.MAC = MacOf(first + i),
                         .IP = nic::IPv4Address(10, 0, 0, static_cast<std::uint8_t>(i + 1)),
                         .Iface = "eth0",
                         .Hostname = "host-" + std::to_string(first + i) + ".lan",
                         .Vendor = "Raspberry Pi Trading Ltd",
                         .Kind = "",
                         .Model = ""});
  }
  return sightings;
}

memory::Time At(std::int64_t seconds) {
  return memory::Time(std::chrono::seconds(1'800'000'000 + seconds));
}

double Millis(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// Processor time of this process so far (user and system), in milliseconds.
double CPUMillis() {
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  const auto ms = [](const timeval& t) { return t.tv_sec * 1000.0 + t.tv_usec / 1000.0; };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

void Report(const char* what, const std::vector<double>& ms, double goal) {
  std::printf("%-58s median %8.2f ms  min %8.2f  max %8.2f  (%zu runs)%s\n", what, Median(ms),
              *std::min_element(ms.begin(), ms.end()), *std::max_element(ms.begin(), ms.end()),
              ms.size(), goal > 0 ? (Median(ms) <= goal ? "  goal met" : "  GOAL MISSED") : "");
}

bool Exec(sqlite3* db, const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(db, sql, nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "%s: %s\n", sql, error);
    sqlite3_free(error);
    return false;
  }
  return true;
}

// Fills a new store with kDevices devices and kIntervalsEach intervals each, straight
// through SQLite: what years of scans would have left.
bool Populate(const fs::path& file) {
  memory::Inventory inventory(file);
  if (auto on = inventory.TurnOn(); !on) {
    std::fprintf(stderr, "%s\n", on.error().Message().c_str());
    return false;
  }
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  bool ok = Exec(db, "BEGIN");
  sqlite3_stmt* device = nullptr;
  sqlite3_stmt* interval = nullptr;
  sqlite3_prepare_v2(
      db,
      "INSERT INTO devices(mac, label, first_seen, last_seen, last_ip, interface, "
      "hostname, vendor, watch, seen_in) VALUES(?, ?, ?, ?, ?, 'eth0', ?, 'Vendor', ?, 1)",
      -1, &device, nullptr);
  sqlite3_prepare_v2(db, "INSERT INTO presence(mac, online_from, online_to) VALUES(?, ?, ?)", -1,
                     &interval, nullptr);
  for (int n = 0; n < kDevices && ok; ++n) {
    const std::string mac = MacOf(n).String();
    const std::string ip =
        "10.0." + std::to_string(n / 254 % 256) + "." + std::to_string(1 + n % 254);
    const std::string host = "host-" + std::to_string(n) + ".lan";
    const std::string label = n % 10 == 0 ? "Device " + std::to_string(n) : "";
    sqlite3_bind_text(device, 1, mac.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(device, 2, label.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(device, 3, 1'800'000'000 - kIntervalsEach * 3600);
    sqlite3_bind_int64(device, 4, 1'800'000'000 - 1800);
    sqlite3_bind_text(device, 5, ip.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(device, 6, host.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int(device, 7, n % 50 == 0 ? 1 : 0);
    ok = sqlite3_step(device) == SQLITE_DONE;
    sqlite3_reset(device);
    for (int i = 0; i < kIntervalsEach && ok; ++i) {
      const std::int64_t from = 1'800'000'000 - (kIntervalsEach - i) * 3600;
      sqlite3_bind_text(interval, 1, mac.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_int64(interval, 2, from);
      sqlite3_bind_int64(interval, 3, from + 1800);
      ok = sqlite3_step(interval) == SQLITE_DONE;
      sqlite3_reset(interval);
    }
  }
  sqlite3_finalize(device);
  sqlite3_finalize(interval);
  ok = ok && Exec(db, "INSERT INTO scans(interface, seq, at) VALUES('eth0', 1, 1799998200)") &&
       Exec(db, "COMMIT");
  sqlite3_close(db);
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 21;
  std::string keep;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::string(argv[i]) == "-n") runs = std::atoi(argv[i + 1]);
    if (std::string(argv[i]) == "-k") keep = argv[i + 1];
  }
  char pattern[] = "/tmp/bvx-memory-bench-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) return 1;
  const fs::path folder = pattern;

  // One /24 scan into a new, empty store, each run its own file.
  std::vector<double> first;
  for (int run = 0; run < runs; ++run) {
    memory::Inventory inventory(folder / ("fresh-" + std::to_string(run)) / "devices.sqlite3");
    if (!inventory.TurnOn()) return 1;
    const auto sightings = Subnet(0);
    const auto start = Clock::now();
    auto recorded = inventory.RecordScan("eth0", At(0), sightings);
    first.push_back(Millis(Clock::now() - start));
    if (recorded.Warning || !recorded.Memory) return 1;
  }
  Report("store one /24 scan (254 new devices) in a new store", first, 0);

  const fs::path large = keep.empty() ? folder / "large" / "devices.sqlite3"
                                      : fs::path(keep) / "bvx-ipscanner" / "devices.sqlite3";
  const auto populating = Clock::now();
  if (!Populate(large)) return 1;
  std::printf("filled a store with %d devices and %d presence intervals in %.1f s (%.1f MB)\n",
              kDevices, kDevices * kIntervalsEach, Millis(Clock::now() - populating) / 1000.0,
              static_cast<double>(fs::file_size(large)) / 1e6);

  // One scan's update: 254 known devices, alternately the same ones (their intervals
  // extended) and others (new intervals opened, the previous ones' watched devices
  // reported offline).
  memory::Inventory inventory(large);
  std::vector<double> update;
  const double cpuBefore = CPUMillis();
  for (int run = 0; run < runs; ++run) {
    const auto sightings = Subnet(run % 2 == 0 ? 0 : 5000);
    const auto start = Clock::now();
    auto recorded = inventory.RecordScan("eth0", At(60 * (run + 1)), sightings);
    update.push_back(Millis(Clock::now() - start));
    if (recorded.Warning || !recorded.Memory) {
      std::fprintf(stderr, "%s\n", recorded.Warning ? recorded.Warning->c_str() : "memory off");
      return 1;
    }
  }
  Report("one scan's update (254 devices) of 10,000 devices, 1,000,000 intervals", update, 20);
  std::printf("%-58s mean   %8.2f ms of processor time per update\n", "",
              (CPUMillis() - cpuBefore) / runs);

  std::vector<double> listing;
  for (int run = 0; run < runs; ++run) {
    const auto start = Clock::now();
    auto devices = inventory.Devices();
    listing.push_back(Millis(Clock::now() - start));
    if (!devices || devices->size() != kDevices) return 1;
  }
  Report("listing the 10,000 remembered devices (in process)", listing, 100);

  fs::remove_all(folder);
  if (!keep.empty()) std::printf("kept %s\n", large.c_str());
  return 0;
}
