// The page's JSON forms of the service's records, and text encoding that never fails.
//
//   std::string text = page::DumpJSON(page::ToJSON(devices));  // "[{"ip":...}]" or "null"
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "service/records.h"

namespace page {

using service::DeviceInfo;
using service::InterfaceInfo;

// Keys keep the order in which they were added.
using JSON = nlohmann::ordered_json;

// The texts of a device as the page shows them: a live record's missing MAC, hostname
// and vendor as "-", a gone record's as empty text; the interface name as it is.
struct DeviceTexts {
  std::string IP;
  std::string MAC;
  std::string Hostname;
  std::string Vendor;
  std::string Iface;
};
DeviceTexts TextsOf(const DeviceInfo& info);
// An interface's hardware address as lower-case pairs joined by ":", "-" when none.
std::string MACText(const InterfaceInfo& info);

// Keys in record order: name, ip, cidr, mac, isWireless, hostCount. An empty list is null.
JSON ToJSON(const std::vector<InterfaceInfo>& interfaces);
// Keys in record order: ip, mac, hostname, vendor, interface, isNew, isGone. An empty
// list is null.
JSON ToJSON(const std::vector<DeviceInfo>& devices);
JSON ToJSON(const InterfaceInfo& info);
JSON ToJSON(const DeviceInfo& info);

// Serialises without ever throwing: names read from the network may be any bytes, so
// invalid UTF-8 is replaced by U+FFFD and the output is ASCII with \u escapes.
// indent < 0 gives the compact form.
std::string DumpJSON(const JSON& value, int indent = -1);

}  // namespace page
