#include "service/device_list.h"

#include <algorithm>

namespace service {
namespace {

std::string OrPlaceholder(std::string text) { return text.empty() ? "-" : std::move(text); }

}  // namespace

std::uint32_t IPToUint32(std::span<const std::uint8_t> ip) {
  const auto v4 = nic::IPv4Address::FromBytes(ip);
  return v4 ? v4->ToUint32() : 0;
}

std::string MACText(std::span<const std::uint8_t> mac) {
  if (mac.empty()) return "-";
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(mac.size() * 3);
  for (std::size_t i = 0; i < mac.size(); ++i) {
    if (i > 0) text += ':';
    text += kDigits[mac[i] >> 4];
    text += kDigits[mac[i] & 0x0f];
  }
  return text;
}

std::vector<DeviceInfo> BuildDeviceList(std::vector<scanner::Device> devices,
                                        std::int64_t scanCount, std::set<std::string>& prevDevMap) {
  std::sort(devices.begin(), devices.end(), [](const auto& a, const auto& b) {
    return IPToUint32(a.IP.Bytes()) < IPToUint32(b.IP.Bytes());
  });

  std::vector<DeviceInfo> records;
  records.reserve(devices.size() + prevDevMap.size());
  std::set<std::string> current;
  for (auto& device : devices) {
    std::string ip = device.IP.String();
    current.insert(ip);
    const bool isNew = scanCount > 1 && !prevDevMap.contains(ip);
    records.push_back(DeviceInfo{.IP = std::move(ip),
                                 .MAC = MACText(device.MAC),
                                 .Hostname = OrPlaceholder(std::move(device.Hostname)),
                                 .Vendor = OrPlaceholder(std::move(device.Vendor)),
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
