#include "gui/page/json.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string_view>
#include <utility>

#include "identity/kind.h"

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
  return DeviceTexts{
      .IP = info.HasIPv4() || info.IsGone ? info.IP.String() : std::string(kPlaceholder),
      .MAC = shown(info.MAC ? info.MAC->String() : std::string()),
      .Hostname = shown(info.Hostname),
      .Vendor = shown(info.Vendor),
      .Iface = info.Iface,
      .Kind = std::string(identity::KindName(info.Kind)),
      .Model = shown(info.Model),
      .FriendlyName = shown(info.FriendlyName)};
}

std::vector<std::string> IPv6Texts(const DeviceInfo& info) {
  std::vector<std::string> texts;
  texts.reserve(info.IPv6.size());
  for (const auto& ip : info.IPv6) texts.push_back(ip.String());
  return texts;
}

std::string MACText(const InterfaceInfo& info) {
  return info.MAC.empty() ? std::string(kPlaceholder) : nic::HardwareAddrString(info.MAC);
}

std::vector<std::string> IPv6PrefixTexts(const InterfaceInfo& info) {
  std::vector<std::string> routable;
  std::vector<std::string> linkLocal;
  for (const auto& addr : info.IPv6) {
    auto& into = addr.IP.IsLinkLocal() ? linkLocal : routable;
    std::string text = addr.Network().String() + "/" + std::to_string(addr.PrefixLength);
    if (std::find(into.begin(), into.end(), text) == into.end()) into.push_back(std::move(text));
  }
  return routable.empty() ? linkLocal : routable;
}

JSON ToJSON(const InterfaceInfo& info) {
  return JSON{{"name", info.Name},
              {"ip", info.IP.String()},
              {"cidr", info.Subnet.String()},
              {"mac", MACText(info)},
              {"isWireless", info.IsWireless},
              {"hostCount", info.HostCount},
              {"ipv6Prefixes", IPv6PrefixTexts(info)}};
}

std::string UTCText(std::chrono::sys_seconds time) {
  const std::time_t seconds = time.time_since_epoch().count();
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

std::optional<std::chrono::sys_seconds> ParseUTCText(std::string_view text) {
  using namespace std::chrono;
  // Exactly YYYY-MM-DDTHH:MM:SSZ.
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  const auto number = [&](std::size_t at, std::size_t length) -> std::optional<int> {
    int value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9') return std::nullopt;
      value = value * 10 + (text[i] - '0');
    }
    return value;
  };
  const auto y = number(0, 4), mo = number(5, 2), d = number(8, 2), h = number(11, 2),
             mi = number(14, 2), s = number(17, 2);
  // Nothing was seen before 1970; UTCText writes the years from then on with four digits.
  if (!y || !mo || !d || !h || !mi || !s || *y < 1970 || *h > 23 || *mi > 59 || *s > 59) {
    return std::nullopt;
  }
  const year_month_day date{year(*y), month(static_cast<unsigned>(*mo)),
                            day(static_cast<unsigned>(*d))};
  if (!date.ok()) return std::nullopt;
  return sys_days(date) + hours(*h) + minutes(*mi) + seconds(*s);
}

std::string_view NameSourceText(identity::NameSource source) {
  switch (source) {
    case identity::NameSource::kDns:
      return "dns";
    case identity::NameSource::kMdns:
      return "mdns";
    case identity::NameSource::kNetbios:
      return "netbios";
    case identity::NameSource::kDnsSd:
      return "dns-sd";
    case identity::NameSource::kUpnp:
      return "upnp";
  }
  return "dns";
}

JSON ToJSON(const DeviceInfo& info) {
  DeviceTexts texts = TextsOf(info);
  JSON json{{"ip", std::move(texts.IP)},
            {"mac", std::move(texts.MAC)},
            {"hostname", std::move(texts.Hostname)},
            {"vendor", std::move(texts.Vendor)},
            {"interface", std::move(texts.Iface)},
            {"isNew", info.IsNew},
            {"isGone", info.IsGone},
            {"ipv6", IPv6Texts(info)},
            {"kind", std::move(texts.Kind)},
            {"model", std::move(texts.Model)},
            {"friendlyName", std::move(texts.FriendlyName)},
            {"ports", info.Ports},
            {"services", info.Services},
            {"identifiedBy", info.IdentifiedBy}};
  if (info.Memory) {
    const auto time = [](const auto& t) { return t ? UTCText(*t) : std::string(); };
    json["label"] = info.Memory->Label;
    json["firstSeen"] = time(info.Memory->FirstSeen);
    json["lastSeen"] = time(info.Memory->LastSeen);
  }
  JSON names = JSON::array();
  for (const auto& name : info.Names) {
    names.push_back(JSON{{"source", NameSourceText(name.Source)}, {"name", name.Name}});
  }
  json["names"] = std::move(names);
  return json;
}

JSON ToJSON(const memory::Device& device) {
  return JSON{{"mac", device.MAC.String()},
              {"label", device.Label},
              {"lastIP", device.LastIP ? device.LastIP->String() : std::string()},
              {"hostname", device.Hostname},
              {"vendor", device.Vendor},
              {"firstSeen", UTCText(device.FirstSeen)},
              {"lastSeen", UTCText(device.LastSeen)},
              {"watch", device.Watch},
              {"interface", device.Iface},
              {"kind", device.Kind},
              {"model", device.Model}};
}

JSON ToJSON(const std::vector<memory::Device>& devices) {
  JSON list = JSON::array();
  for (const auto& device : devices) list.push_back(ToJSON(device));
  return list;
}

std::string DevicesText(const std::vector<memory::Device>& devices) {
  if (devices.empty()) return "[]";
  std::string out = "[";
  // A text value exactly as the serializer writes it.
  const auto text = [&out](const std::string& value) {
    bool plain = true;
    for (const char c : value) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte >= 0x80 || c == '"' || c == '\\') {
        plain = false;
        break;
      }
    }
    if (plain) {
      out += '"';
      out += value;
      out += '"';
    } else {
      out += JSON(value).dump(-1, ' ', false, JSON::error_handler_t::replace);
    }
  };
  const auto key = [&out](const char* name) {
    out += ",\n    \"";
    out += name;
    out += "\": ";
  };
  for (const auto& d : devices) {
    out += out.size() == 1 ? "\n  {\n    \"mac\": " : ",\n  {\n    \"mac\": ";
    text(d.MAC.String());
    key("label");
    text(d.Label);
    key("lastIP");
    text(d.LastIP ? d.LastIP->String() : std::string());
    key("hostname");
    text(d.Hostname);
    key("vendor");
    text(d.Vendor);
    key("firstSeen");
    text(UTCText(d.FirstSeen));
    key("lastSeen");
    text(UTCText(d.LastSeen));
    key("watch");
    out += d.Watch ? "true" : "false";
    key("interface");
    text(d.Iface);
    key("kind");
    text(d.Kind);
    key("model");
    text(d.Model);
    out += "\n  }";
  }
  return out + "\n]";
}

std::expected<std::vector<memory::Device>, std::string> DevicesFromJSON(const JSON& list,
                                                                        memory::Time now) {
  using Bad = std::unexpected<std::string>;
  if (!list.is_array()) return Bad("the inventory must be a list of devices");
  std::vector<memory::Device> devices;
  for (std::size_t i = 0; i < list.size(); ++i) {
    const JSON& entry = list[i];
    const std::string where = "device " + std::to_string(i + 1) + ": ";
    if (!entry.is_object()) return Bad(where + "must be an object");
    const auto text = [&](const char* key) -> std::expected<std::string, std::string> {
      if (!entry.contains(key) || entry[key].is_null()) return std::string();
      if (!entry[key].is_string()) return Bad(where + "\"" + key + "\" must be text");
      return entry[key].get<std::string>();
    };
    memory::Device device;
    auto mac = text("mac");
    if (!mac) return Bad(mac.error());
    auto parsed = nic::MacAddress::Parse(*mac);
    if (!parsed) return Bad(where + "\"" + *mac + "\" is not a MAC address");
    device.MAC = *parsed;
    for (auto [key, field] : {std::pair{"label", &device.Label},
                              {"hostname", &device.Hostname},
                              {"vendor", &device.Vendor},
                              {"interface", &device.Iface},
                              {"kind", &device.Kind},
                              {"model", &device.Model}}) {
      auto value = text(key);
      if (!value) return Bad(value.error());
      *field = *std::move(value);
    }
    auto ip = text("lastIP");
    if (!ip) return Bad(ip.error());
    if (!ip->empty()) {
      device.LastIP = nic::IPv4Address::Parse(*ip);
      if (!device.LastIP) return Bad(where + "\"" + *ip + "\" is not an IPv4 address");
    }
    for (auto [key, field] :
         {std::pair{"firstSeen", &device.FirstSeen}, {"lastSeen", &device.LastSeen}}) {
      auto value = text(key);
      if (!value) return Bad(value.error());
      if (value->empty()) {
        *field = now;
        continue;
      }
      auto time = ParseUTCText(*value);
      if (!time)
        return Bad(where + "\"" + *value + "\" is not a time such as 2026-12-18T02:42:35Z");
      *field = *time;
    }
    if (entry.contains("watch") && !entry["watch"].is_null()) {
      if (!entry["watch"].is_boolean()) return Bad(where + "\"watch\" must be true or false");
      device.Watch = entry["watch"].get<bool>();
    }
    devices.push_back(std::move(device));
  }
  return devices;
}

JSON ToJSON(const std::vector<InterfaceInfo>& interfaces) { return ListToJson(interfaces); }
JSON ToJSON(const std::vector<DeviceInfo>& devices) { return ListToJson(devices); }

std::string DumpJSON(const JSON& value, int indent) {
  return value.dump(indent, ' ', /*ensure_ascii=*/true, JSON::error_handler_t::replace);
}

}  // namespace page
