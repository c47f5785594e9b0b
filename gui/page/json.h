// The page's JSON forms of the service's records, and text encoding that never fails.
//
//   std::string text = page::DumpJSON(page::ToJSON(devices));  // "[{"ip":...}]" or "null"
#pragma once

#include <chrono>
#include <expected>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "identity/evidence.h"
#include "memory/inventory.h"
#include "service/records.h"

namespace page {

using service::DeviceInfo;
using service::InterfaceInfo;

// Keys keep the order in which they were added.
using JSON = nlohmann::ordered_json;

// The texts of a device as the page shows them: a live record's missing MAC, hostname,
// vendor, model and friendly name as "-", a gone record's as empty text; the interface
// name as it is; the kind by its name ("printer", "unknown").
struct DeviceTexts {
  std::string IP;
  std::string MAC;
  std::string Hostname;
  std::string Vendor;
  std::string Iface;
  std::string Kind;
  std::string Model;
  std::string FriendlyName;
};
DeviceTexts TextsOf(const DeviceInfo& info);  // IP "-" for a live device without IPv4
// A device's IPv6 addresses as RFC 5952 text, in the record's order (link-local first).
std::vector<std::string> IPv6Texts(const DeviceInfo& info);
// An interface's hardware address as lower-case pairs joined by ":", "-" when none.
std::string MACText(const InterfaceInfo& info);

// An interface's IPv6 prefixes as text ("2001:db8:1::/64"), each once, in the kernel's
// order: those of its routable addresses, or its link-local one when it has no other.
std::vector<std::string> IPv6PrefixTexts(const InterfaceInfo& info);

// Keys in record order: name, ip, cidr, mac, isWireless, hostCount, ipv6Prefixes (a list
// of IPv6PrefixTexts). An empty list is null.
JSON ToJSON(const std::vector<InterfaceInfo>& interfaces);
// Where a name came from, as the page says it: "dns", "mdns", "netbios", "dns-sd", "upnp".
std::string_view NameSourceText(identity::NameSource source);

// Keys in record order: ip, mac, hostname, vendor, interface, isNew, isGone, ipv6 (a list
// of IPv6Texts), kind, model, friendlyName, ports (numbers, ascending), services (DNS-SD
// types, sorted), identifiedBy (texts), while device memory is on label, firstSeen,
// lastSeen (UTCText, "" when unknown), and last names: every name learned, in the order
// learned, as {"source": NameSourceText, "name": text}. An empty list is null.
JSON ToJSON(const std::vector<DeviceInfo>& devices);
JSON ToJSON(const InterfaceInfo& info);
JSON ToJSON(const DeviceInfo& info);

// A remembered device: mac, label, lastIP, hostname, vendor, firstSeen, lastSeen, watch,
// interface, kind, model. A list of them is always an array.
JSON ToJSON(const memory::Device& device);
JSON ToJSON(const std::vector<memory::Device>& devices);
// The same list as text, laid out as ToJSON(devices).dump(2) lays it out (UTF-8 kept,
// invalid UTF-8 replaced), written directly: a large inventory never stands as one
// JSON tree.
std::string DevicesText(const std::vector<memory::Device>& devices);
// The inverse, for an import: an array of such objects; only "mac" is required, the
// times default to `now`. Fails with the first bad entry's reason.
std::expected<std::vector<memory::Device>, std::string> DevicesFromJSON(const JSON& list,
                                                                        memory::Time now);

// ISO 8601 in UTC to the second: "2026-12-18T02:42:35Z"; the parse takes exactly that
// form, from 1970 on.
std::string UTCText(std::chrono::sys_seconds time);
std::optional<std::chrono::sys_seconds> ParseUTCText(std::string_view text);

// Serialises without ever throwing: names read from the network may be any bytes, so
// invalid UTF-8 is replaced by U+FFFD and the output is ASCII with \u escapes.
// indent < 0 gives the compact form.
std::string DumpJSON(const JSON& value, int indent = -1);

}  // namespace page
