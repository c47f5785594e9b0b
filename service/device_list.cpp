#include "service/device_list.h"

#include <algorithm>
#include <utility>

namespace service {

std::vector<DeviceInfo> BuildDeviceList(std::vector<scanner::Device> devices,
                                        std::int64_t scanCount,
                                        std::set<nic::IPv4Address>& prevDevMap) {
  // IPv4Address orders as the 32-bit number its bytes spell.
  std::sort(devices.begin(), devices.end(),
            [](const auto& a, const auto& b) { return a.IP < b.IP; });

  std::vector<DeviceInfo> records;
  records.reserve(devices.size() + prevDevMap.size());
  std::set<nic::IPv4Address> current;
  for (auto& device : devices) {
    current.insert(device.IP);
    const bool isNew = scanCount > 1 && !prevDevMap.contains(device.IP);
    records.push_back(DeviceInfo{.IP = device.IP,
                                 .MAC = nic::MacAddress::FromBytes(device.MAC),
                                 .Hostname = std::move(device.Hostname),
                                 .Vendor = std::move(device.Vendor),
                                 .Iface = std::move(device.Iface),
                                 .IsNew = isNew,
                                 .IsGone = false});
  }
  if (scanCount > 1) {
    for (const auto& ip : prevDevMap) {
      if (!current.contains(ip)) records.push_back(DeviceInfo{.IP = ip, .IsGone = true});
    }
  }
  prevDevMap = std::move(current);
  return records;
}

}  // namespace service
