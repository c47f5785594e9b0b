// Scan results as service records: sorted by address, new and gone marks against the
// previous successful scan.
#pragma once

#include <cstdint>
#include <set>
#include <vector>

#include "nic/ipv4_address.h"
#include "scanner/discovery.h"
#include "service/records.h"

namespace service {

// The records of one successful scan, `scanCount` being the count including it.
// Live records come sorted by address, then one gone record per address of
// `prevDevMap` missing now (only from the second scan on). `prevDevMap` is replaced
// by this scan's addresses. A hardware address of other than six bytes is left out.
std::vector<DeviceInfo> BuildDeviceList(std::vector<scanner::Device> devices,
                                        std::int64_t scanCount,
                                        std::set<nic::IPv4Address>& prevDevMap);

}  // namespace service
