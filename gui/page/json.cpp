#include "gui/page/json.h"

#include <string_view>
#include <utility>

namespace page {
namespace {

template <class Record>
JSON ListToJson(const std::vector<Record>& records) {
  if (records.empty()) return nullptr;
  JSON list = JSON::array();
  for (const auto& record : records) list.push_back(ToJSON(record));
  return list;
}

constexpr std::string_view kPlaceholder = "-";

}  // namespace

DeviceTexts TextsOf(const DeviceInfo& info) {
  const auto shown = [&info](std::string text) {
    return text.empty() && !info.IsGone ? std::string(kPlaceholder) : text;
  };
  return DeviceTexts{.IP = info.IP.String(),
                     .MAC = shown(info.MAC ? info.MAC->String() : std::string()),
                     .Hostname = shown(info.Hostname),
                     .Vendor = shown(info.Vendor),
                     .Iface = info.Iface};
}

std::string MACText(const InterfaceInfo& info) {
  return info.MAC.empty() ? std::string(kPlaceholder) : nic::HardwareAddrString(info.MAC);
}

JSON ToJSON(const InterfaceInfo& info) {
  return JSON{
      {"name", info.Name},    {"ip", info.IP.String()},        {"cidr", info.Subnet.String()},
      {"mac", MACText(info)}, {"isWireless", info.IsWireless}, {"hostCount", info.HostCount}};
}

JSON ToJSON(const DeviceInfo& info) {
  DeviceTexts texts = TextsOf(info);
  return JSON{{"ip", std::move(texts.IP)},
              {"mac", std::move(texts.MAC)},
              {"hostname", std::move(texts.Hostname)},
              {"vendor", std::move(texts.Vendor)},
              {"interface", std::move(texts.Iface)},
              {"isNew", info.IsNew},
              {"isGone", info.IsGone}};
}

JSON ToJSON(const std::vector<InterfaceInfo>& interfaces) { return ListToJson(interfaces); }
JSON ToJSON(const std::vector<DeviceInfo>& devices) { return ListToJson(devices); }

std::string DumpJSON(const JSON& value, int indent) {
  return value.dump(indent, ' ', /*ensure_ascii=*/true, JSON::error_handler_t::replace);
}

}  // namespace page
