#include "cmd/scan/output.h"

#include <algorithm>
#include <cstdint>
#include <string_view>

#include "base/clean_name.h"
#include "gui/page/json.h"
#include "identity/kind.h"
#include "resolver/vendor.h"

namespace scancmd {
namespace {

using service::DeviceInfo;

std::vector<DeviceInfo> Live(const std::vector<DeviceInfo>& devices) {
  std::vector<DeviceInfo> out;
  std::copy_if(devices.begin(), devices.end(), std::back_inserter(out),
               [](const DeviceInfo& d) { return !d.IsGone; });
  return out;
}

// A text from outside as the outputs show it.
std::string Printable(const std::string& text) { return base::CleanName(text); }

// The record as every output shows it. Names come from the network: they were cleaned
// where they were captured, and are cleaned again here so that no record can bring a
// terminal control sequence, invalid UTF-8 or a reordering character into any output.
// A name that cleaning empties is no name, and gets the placeholder.
DeviceInfo Shown(DeviceInfo d) {
  for (std::string* text : {&d.Hostname, &d.Vendor, &d.Iface, &d.Model, &d.FriendlyName}) {
    *text = base::CleanName(*text);
  }
  for (auto* list : {&d.Services, &d.IdentifiedBy}) {
    for (std::string& text : *list) text = base::CleanName(text);
  }
  if (d.Memory) d.Memory->Label = base::CleanName(d.Memory->Label);
  return d;
}

std::size_t DisplayWidth(const std::string& text) {
  // UTF-8 continuation bytes take no column.
  return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
    return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
  }));
}

std::string Table(const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::size_t> widths;
  for (const auto& row : rows) {
    widths.resize(std::max(widths.size(), row.size()));
    for (std::size_t i = 0; i < row.size(); ++i) {
      widths[i] = std::max(widths[i], DisplayWidth(row[i]));
    }
  }
  std::string out;
  for (const auto& row : rows) {
    std::string line;
    for (std::size_t i = 0; i < row.size(); ++i) {
      line += row[i];
      if (i + 1 < row.size()) line += std::string(widths[i] - DisplayWidth(row[i]) + 2, ' ');
    }
    out += line + "\n";
  }
  return out;
}

std::string Status(const DeviceInfo& d) {
  if (d.IsGone) return "gone";
  if (d.IsNew) return "new";
  return "online";
}

// A randomized address has no vendor; say why instead of leaving the cell blank. The
// exports show the placeholder.
std::string VendorCell(const DeviceInfo& d) {
  if (!d.Vendor.empty()) return d.Vendor;
  if (d.MAC && resolver::IsLocallyAdministered(d.MAC->Bytes())) return "(randomized)";
  return "-";
}

// A spreadsheet takes a cell that starts with one of these for a formula.
bool StartsLikeFormula(const std::string& text) {
  return !text.empty() && text != "-" &&
         std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
}

std::string CsvField(const std::string& text) {
  std::string out = StartsLikeFormula(text) ? "\"'" : "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The address a table has room for: the first beyond the link, else the link-local one.
std::string ShownIPv6(const DeviceInfo& d) {
  const auto routable =
      std::find_if(d.IPv6.begin(), d.IPv6.end(), [](const auto& ip) { return !ip.IsLinkLocal(); });
  if (routable != d.IPv6.end()) return routable->String();
  return d.IPv6.empty() ? std::string() : d.IPv6.front().String();
}

}  // namespace

std::string InterfaceTable(const std::vector<service::InterfaceInfo>& interfaces) {
  std::vector<std::vector<std::string>> rows = {
      {"NAME", "ADDRESS", "CIDR", "MAC", "WIRELESS", "HOSTS"}};
  const bool anyIPv6 = std::any_of(interfaces.begin(), interfaces.end(),
                                   [](const auto& i) { return !i.IPv6.empty(); });
  if (anyIPv6) rows[0].emplace_back("IPV6");
  for (const auto& i : interfaces) {
    rows.push_back({base::CleanName(i.Name), i.IP.String(), i.Subnet.String(), page::MACText(i),
                    i.IsWireless ? "yes" : "no", std::to_string(i.HostCount)});
    if (!anyIPv6) continue;
    std::string prefixes;
    for (const auto& prefix : page::IPv6PrefixTexts(i)) {
      prefixes += (prefixes.empty() ? "" : ",") + prefix;
    }
    rows.back().push_back(prefixes.empty() ? "-" : prefixes);
  }
  return Table(rows);
}

std::string DeviceTable(const std::vector<DeviceInfo>& devices) {
  std::vector<DeviceInfo> sorted = devices;
  std::stable_sort(sorted.begin(), sorted.end(), [](const DeviceInfo& a, const DeviceInfo& b) {
    if (a.IsGone != b.IsGone) return b.IsGone;
    if (a.HasIPv4() != b.HasIPv4()) return a.HasIPv4();  // IPv6-only rows after the others
    return a.IP < b.IP;
  });
  const bool remembering = std::any_of(devices.begin(), devices.end(),
                                       [](const DeviceInfo& d) { return d.Memory.has_value(); });
  const bool anyIPv6 = std::any_of(devices.begin(), devices.end(),
                                   [](const DeviceInfo& d) { return !d.IPv6.empty(); });
  std::vector<std::vector<std::string>> rows = {
      {"IP", "MAC", "HOSTNAME", "VENDOR", "KIND", "MODEL", "STATUS"}};
  if (anyIPv6) rows[0].emplace_back("IPV6");
  if (remembering) rows[0].emplace_back("LABEL");
  for (const auto& shown : sorted) {
    const DeviceInfo d = Shown(shown);
    const auto orDash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
    rows.push_back({page::TextsOf(d).IP, d.MAC ? d.MAC->String() : "-", orDash(d.Hostname),
                    VendorCell(d), std::string(identity::KindName(d.Kind)), orDash(d.Model),
                    Status(d)});
    if (anyIPv6) rows.back().push_back(orDash(ShownIPv6(d)));
    if (remembering) rows.back().push_back(d.Memory ? d.Memory->Label : std::string());
  }
  return Table(rows);
}

std::string ExportJSON(const std::vector<DeviceInfo>& devices) {
  page::JSON list = page::JSON::array();
  for (const auto& d : Live(devices)) list.push_back(page::ToJSON(Shown(d)));
  // Not ASCII-escaped: the page's export writes the text itself, as UTF-8.
  return list.dump(2, ' ', false, page::JSON::error_handler_t::replace);
}

std::string ExportCSV(const std::vector<DeviceInfo>& devices) {
  std::string out = "IP,MAC,Hostname,Vendor\n";
  bool first = true;
  for (const auto& d : Live(devices)) {
    if (!first) out += "\n";
    first = false;
    const page::DeviceTexts texts = page::TextsOf(Shown(d));
    out += CsvField(texts.IP) + "," + CsvField(texts.MAC) + "," + CsvField(texts.Hostname) + "," +
           CsvField(texts.Vendor);
  }
  return out;
}

std::string RememberedTable(const std::vector<memory::Device>& devices) {
  std::vector<memory::Device> sorted = devices;
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    return a.LastIP.value_or(nic::IPv4Address{}) < b.LastIP.value_or(nic::IPv4Address{});
  });
  std::vector<std::vector<std::string>> rows = {
      {"MAC", "LABEL", "LAST IP", "HOSTNAME", "VENDOR", "FIRST SEEN", "LAST SEEN", "WATCH"}};
  const auto orDash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
  for (const auto& d : sorted) {
    rows.push_back({d.MAC.String(), orDash(Printable(d.Label)), d.LastIP ? d.LastIP->String() : "-",
                    orDash(Printable(d.Hostname)), orDash(Printable(d.Vendor)),
                    page::UTCText(d.FirstSeen), page::UTCText(d.LastSeen), d.Watch ? "yes" : "no"});
  }
  return Table(rows);
}

std::string RememberedJSON(const std::vector<memory::Device>& devices) {
  std::vector<memory::Device> shown = devices;
  for (auto& d : shown) {
    for (std::string* text : {&d.Label, &d.Iface, &d.Hostname, &d.Vendor, &d.Kind, &d.Model}) {
      *text = base::CleanName(*text);
    }
  }
  return page::DevicesText(shown);
}

std::string Changes(const std::vector<DeviceInfo>& devices) {
  std::string out;
  for (const auto& d : devices) {
    const page::DeviceTexts texts = page::TextsOf(Shown(d));
    if (d.IsNew) {
      out += "new   " + texts.IP + "  " + texts.MAC + "  " + texts.Hostname + "  " + texts.Vendor +
             "\n";
    } else if (d.IsGone) {
      out += "gone  " + texts.IP + "\n";
    }
  }
  return out;
}

std::string WatchedLines(const std::vector<service::WatchedChange>& changes) {
  std::string out;
  for (const auto& c : changes) {
    std::string name = !c.Label.empty() ? c.Label : c.Hostname;
    out += std::string(c.Online ? "back  " : "off   ") + (c.IP ? c.IP->String() : "-") + "  " +
           c.MAC.String();
    if (!name.empty()) out += "  " + Printable(name);
    out += "\n";
  }
  return out;
}

}  // namespace scancmd
