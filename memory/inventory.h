// Device memory: the devices this machine has seen, kept in one SQLite file while the
// user wants it (memory is on exactly while the file exists). Keyed by MAC address, it
// holds each device's label, first and last sighting, last address and interface,
// latest names, a watch flag and its presence intervals, merged across consecutive
// scans of an interface.
//
//   memory::Inventory inventory(memory::DefaultFile().value());
//   if (auto on = inventory.TurnOn(); !on) ... on.error().Message() ...
//   auto recorded = inventory.RecordScan("eth0", memory::Now(), sightings);
//   if (recorded.Warning) ... one line for the user ...
//   for (const auto& [mac, seen] : recorded.Memory->Seen) ... seen.IsNew ...
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "nic/ipv4_address.h"
#include "nic/mac_address.h"

namespace memory {

// Times are whole seconds of UTC.
using Time = std::chrono::sys_seconds;
Time Now();

// The schema version this program writes (PRAGMA user_version).
inline constexpr int kSchemaVersion = 2;

// What a scan found of one device that has a MAC address.
struct Sighting {
  nic::MacAddress MAC{};
  nic::IPv4Address IP{};
  std::string Iface{};
  std::string Hostname{};  // empty when the scan found none; the stored one stays
  std::string Vendor{};
  std::string Kind{};  // what sort of device, where known
  std::string Model{};
};

// One remembered device.
struct Device {
  nic::MacAddress MAC{};
  std::string Label{};  // empty: none
  Time FirstSeen{};
  Time LastSeen{};
  std::optional<nic::IPv4Address> LastIP{};
  std::string Iface{};
  std::string Hostname{};
  std::string Vendor{};
  std::string Kind{};
  std::string Model{};
  bool Watch = false;
  // The number of the latest scan that saw it; the store's own bookkeeping, not
  // exported or imported.
  std::int64_t SeenIn = 0;

  bool operator==(const Device&) const = default;
};

// One interval in which a device was online, both ends included.
struct Presence {
  Time From{};
  Time To{};

  bool operator==(const Presence&) const = default;
};

// What memory says of one device sighted by a scan, after recording it.
struct Recalled {
  Device Stored;
  bool IsNew = false;     // never seen on this machine before this scan
  bool CameBack = false;  // watched, and missing from the previous scan of its interface
};

// What one scan changed.
struct ScanMemory {
  std::unordered_map<nic::MacAddress, Recalled> Seen;
  // Watched devices of the scanned interface that were in its previous scan and are
  // missing from this one.
  std::vector<Device> WentOffline;
};

// The outcome of recording a scan; it never fails the scan. Memory is nullopt while
// memory is off and when the file could not be used (Warning then says why).
struct Recorded {
  std::optional<ScanMemory> Memory;
  std::optional<std::string> Warning;  // one line naming the file
};

// A named domain error: the MAC matches no remembered device.
struct UnknownDeviceError {
  nic::MacAddress MAC{};
  std::string Error() const;  // "no remembered device 02:00:00:00:00:05"
};

// A named domain error: an operation that needs memory while it is off.
struct MemoryOffError {
  std::string Error() const;  // "device memory is off"
};

// $XDG_DATA_HOME/bvx-ipscanner/devices.sqlite3, or ~/.local/share/... when that is
// unset or not absolute. Touches no file. Fails without a home folder.
std::expected<std::filesystem::path, base::Error> DefaultFile();

// Every operation opens the file anew and closes it before it returns, so several
// threads and processes may use one file at once: writers wait for each other (WAL,
// a busy timeout), and a file removed by one is off for all. Every method may be
// called from any thread, concurrently. No method creates the file but TurnOn.
class Inventory {
 public:
  explicit Inventory(std::filesystem::path file) : file_(std::move(file)) {}

  const std::filesystem::path& File() const { return file_; }

  // True while the file exists.
  bool IsOn() const;
  // Creates the folder (0700) and the file (0600) with the current schema; a file that
  // exists is opened, migrated and kept.
  std::expected<void, base::Error> TurnOn();
  // Deletes the file with its journal; what it held is gone.
  std::expected<void, base::Error> TurnOff();

  // Records the devices of one successful scan of `iface` at `now`, in one
  // transaction. Sightings may repeat a MAC. A corrupt file, or one this process may not
  // read in a folder it may change, is moved aside to
  // "devices.sqlite3.corrupt-<UTC time>" and a new one started; a file that cannot
  // be written (a full disk, a read-only folder) is left as it was. Both warn.
  Recorded RecordScan(const std::string& iface, Time now, const std::vector<Sighting>& sightings);

  // Every remembered device, by MAC. Fails with MemoryOffError while off.
  std::expected<std::vector<Device>, base::Error> Devices();
  std::expected<Device, base::Error> Find(nic::MacAddress mac);
  std::expected<std::vector<Presence>, base::Error> PresenceOf(nic::MacAddress mac);
  // Fail with UnknownDeviceError for a MAC never seen, MemoryOffError while off. A
  // label is stored as base::CleanName gives it, as names are.
  std::expected<void, base::Error> SetLabel(nic::MacAddress mac, const std::string& label);
  std::expected<void, base::Error> SetWatch(nic::MacAddress mac, bool watch);
  std::expected<void, base::Error> Forget(nic::MacAddress mac);
  // Merges devices from an export: unknown ones are added; for known ones the earlier
  // first and the later last sighting win, a non-empty imported label replaces the
  // stored one (cleaned as SetLabel does), and the watch flags combine. Returns how
  // many devices were added.
  std::expected<std::int64_t, base::Error> Import(const std::vector<Device>& devices);

 private:
  const std::filesystem::path file_;
};

}  // namespace memory
