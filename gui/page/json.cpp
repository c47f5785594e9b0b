#include "gui/page/json.h"

namespace page {
namespace {

template <class Record>
JSON ListToJson(const std::vector<Record>& records) {
  if (records.empty()) return nullptr;
  JSON list = JSON::array();
  for (const auto& record : records) list.push_back(ToJSON(record));
  return list;
}

}  // namespace

JSON ToJSON(const InterfaceInfo& info) {
  return JSON{{"name", info.Name},
              {"ip", info.IP},
              {"cidr", info.CIDR},
              {"mac", info.MAC},
              {"isWireless", info.IsWireless},
              {"hostCount", info.HostCount}};
}

JSON ToJSON(const DeviceInfo& info) {
  return JSON{{"ip", info.IP},         {"mac", info.MAC},         {"hostname", info.Hostname},
              {"vendor", info.Vendor}, {"interface", info.Iface}, {"isNew", info.IsNew},
              {"isGone", info.IsGone}};
}

JSON ToJSON(const std::vector<InterfaceInfo>& interfaces) { return ListToJson(interfaces); }
JSON ToJSON(const std::vector<DeviceInfo>& devices) { return ListToJson(devices); }

std::string DumpJSON(const JSON& value, int indent) {
  return value.dump(indent, ' ', /*ensure_ascii=*/true, JSON::error_handler_t::replace);
}

}  // namespace page
