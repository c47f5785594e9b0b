// Scan results as service records: sorted by address, new and gone marks against the
// previous successful scan.
#pragma once

#include <cstdint>
#include <set>
#include <string_view>
#include <vector>

#include "memory/inventory.h"
#include "nic/ipv4_address.h"
#include "scanner/discovery.h"
#include "service/records.h"
#include "service/scan_observer.h"

namespace service {

// The record of one device as the scan knows it: classified (identity::Classify) over its
// evidence with its hostname and vendor, with its open ports, the DNS-SD types it offers
// (sorted, each once) and every name it has. Neither new nor gone: those marks compare
// scans. BuildDeviceList and the device updates of a running scan both make their records
// with it.
DeviceInfo ToRecord(scanner::Device device);

// The records of one successful scan, `scanCount` being the count including it.
// Live records come sorted by address (those without an IPv4 address last, by MAC),
// then one gone record per address of
// `prevDevMap` missing now (only from the second scan on). `prevDevMap` is replaced
// by this scan's addresses.
std::vector<DeviceInfo> BuildDeviceList(std::vector<scanner::Device> devices,
                                        std::int64_t scanCount,
                                        std::set<nic::IPv4Address>& prevDevMap);

// What the machine knows of itself, for its own record.
struct ThisMachine {
  nic::HardwareAddr MAC{};  // the scanned interface's
  std::string Vendor{};     // of that MAC
  std::string HostName{};   // as the system gives it
  std::string Model{};      // from its firmware (nic::HostModel); empty when unknown
};

// Marks the scanner's own record, the one at `own`: it is a computer identified as
// "self", with the interface's MAC (a six-byte one), its vendor, the machine's host
// name (cleaned) where the scan found none, and its model. Other records stay as they are.
void MarkThisDevice(std::vector<DeviceInfo>& records, nic::IPv4Address own,
                    const ThisMachine& machine);

// What device memory is told of a scan: every device with a six-byte MAC address, with
// its kind and model where they are known.
std::vector<memory::Sighting> Sightings(const std::vector<scanner::Device>& devices);

// Gives every record what memory holds of it: label, first and last sighting, and
// "new" meaning never seen on this machine for devices with a MAC address (devices
// without one keep the mark against the previous scan). Returns the watched devices
// that went offline or came back, in that order.
std::vector<WatchedChange> ApplyMemory(std::vector<DeviceInfo>& records,
                                       const memory::ScanMemory& memory);

}  // namespace service
