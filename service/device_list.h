// Scan results as service records: sorted by address, placeholders for missing values,
// new and gone marks against the previous successful scan.
#pragma once

#include <cstdint>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "scanner/discovery.h"
#include "service/records.h"

namespace service {

// The IPv4 value of 4 bytes or of the 16-byte IPv4-mapped form, first byte most
// significant; 0 for anything else.
std::uint32_t IPToUint32(std::span<const std::uint8_t> ip);

// Lower-case hexadecimal pairs joined by ":"; "-" for no bytes.
std::string MACText(std::span<const std::uint8_t> mac);

// The records of one successful scan, `scanCount` being the count including it.
// Live records come sorted by address, then one gone record per address of
// `prevDevMap` missing now (only from the second scan on). `prevDevMap` is replaced
// by this scan's addresses.
std::vector<DeviceInfo> BuildDeviceList(std::vector<scanner::Device> devices,
                                        std::int64_t scanCount, std::set<std::string>& prevDevMap);

}  // namespace service
