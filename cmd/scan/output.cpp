#include "cmd/scan/output.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <string_view>
#include <utility>

#include "gui/page/json.h"
#include "nic/ipv4_address.h"
#include "resolver/vendor.h"
#include "service/mac.h"

namespace scancmd {
namespace {

using service::DeviceInfo;

std::vector<DeviceInfo> Live(const std::vector<DeviceInfo>& devices) {
  std::vector<DeviceInfo> out;
  std::copy_if(devices.begin(), devices.end(), std::back_inserter(out),
               [](const DeviceInfo& d) { return !d.IsGone; });
  return out;
}

// Valid UTF-8 with anything else replaced, as the text reaches the page.
std::string ValidUtF8(const std::string& text) {
  const std::string encoded =
      page::JSON(text).dump(-1, ' ', false, page::JSON::error_handler_t::replace);
  return page::JSON::parse(encoded).get<std::string>();
}

// The code point of the UTF-8 sequence at text[i] (valid UTF-8) and its length.
std::pair<char32_t, std::size_t> DecodeAt(const std::string& text, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[i + k]); };
  if (byte(0) < 0x80) return {byte(0), 1};
  if (byte(0) < 0xe0) return {(byte(0) & 0x1fu) << 6 | (byte(1) & 0x3fu), 2};
  if (byte(0) < 0xf0) {
    return {(byte(0) & 0x0fu) << 12 | (byte(1) & 0x3fu) << 6 | (byte(2) & 0x3fu), 3};
  }
  return {(byte(0) & 0x07u) << 18 | (byte(1) & 0x3fu) << 12 | (byte(2) & 0x3fu) << 6 |
              (byte(3) & 0x3fu),
          4};
}

// Code points a terminal or a text view acts on instead of showing: the C1 controls
// (U+009B starts an escape sequence like ESC [) and the bidirectional embeddings,
// overrides and isolates, which reorder the text around them.
bool IsHiddenControl(char32_t c) {
  return (c >= 0x80 && c <= 0x9f) || (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// Names come from the network: keep terminal control sequences out of the tables.
std::string Printable(const std::string& text) {
  const std::string valid = ValidUtF8(text);
  std::string out;
  out.reserve(valid.size());
  for (std::size_t i = 0; i < valid.size();) {
    const auto [c, length] = DecodeAt(valid, i);
    if (c < 0x20 || c == 0x7f || IsHiddenControl(c)) {
      out += '?';
    } else {
      out.append(valid, i, length);
    }
    i += length;
  }
  return out;
}

// JSON text with the hidden controls inside its strings written as \u escapes, as the
// page's export writes them; everything else stays UTF-8.
std::string EscapeHiddenControls(const std::string& json) {
  std::string out;
  out.reserve(json.size());
  for (std::size_t i = 0; i < json.size();) {
    const auto [c, length] = DecodeAt(json, i);
    if (IsHiddenControl(c)) {
      std::array<char, 7> escaped{};
      std::snprintf(escaped.data(), escaped.size(), "\\u%04x", static_cast<unsigned>(c));
      out += escaped.data();
    } else {
      out.append(json, i, length);
    }
    i += length;
  }
  return out;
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

std::uint32_t AddressKey(const std::string& ip) {
  auto parsed = nic::IPv4Address::Parse(ip);
  return parsed ? parsed->ToUint32() : 0;
}

std::string Status(const DeviceInfo& d) {
  if (d.IsGone) return "gone";
  if (d.IsNew) return "new";
  return "online";
}

// A randomized address has no vendor; say why instead of leaving the cell blank. The
// record itself keeps the placeholder, as the exports show it.
std::string VendorCell(const DeviceInfo& d) {
  if (!d.Vendor.empty() && d.Vendor != "-") return Printable(d.Vendor);
  auto mac = service::ParseMAC(d.MAC);
  if (mac && resolver::IsLocallyAdministered(*mac)) return "(randomized)";
  return "-";
}

// A spreadsheet takes a cell that starts with one of these for a formula.
bool StartsLikeFormula(const std::string& text) {
  return !text.empty() && text != "-" &&
         std::string_view("=+-@\t\r").find(text[0]) != std::string_view::npos;
}

std::string CsvField(const std::string& value) {
  const std::string text = ValidUtF8(value);
  std::string out = StartsLikeFormula(text) ? "\"'" : "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string InterfaceTable(const std::vector<service::InterfaceInfo>& interfaces) {
  std::vector<std::vector<std::string>> rows = {
      {"NAME", "ADDRESS", "CIDR", "MAC", "WIRELESS", "HOSTS"}};
  for (const auto& i : interfaces) {
    rows.push_back({Printable(i.Name), i.IP, i.CIDR, i.MAC, i.IsWireless ? "yes" : "no",
                    std::to_string(i.HostCount)});
  }
  return Table(rows);
}

std::string DeviceTable(const std::vector<DeviceInfo>& devices) {
  std::vector<DeviceInfo> sorted = devices;
  std::stable_sort(sorted.begin(), sorted.end(), [](const DeviceInfo& a, const DeviceInfo& b) {
    if (a.IsGone != b.IsGone) return b.IsGone;
    return AddressKey(a.IP) < AddressKey(b.IP);
  });
  std::vector<std::vector<std::string>> rows = {{"IP", "MAC", "HOSTNAME", "VENDOR", "STATUS"}};
  for (const auto& d : sorted) {
    const auto orDash = [](const std::string& s) { return s.empty() ? std::string("-") : s; };
    rows.push_back({d.IP, orDash(d.MAC), orDash(Printable(d.Hostname)), VendorCell(d), Status(d)});
  }
  return Table(rows);
}

std::string ExportJSON(const std::vector<DeviceInfo>& devices) {
  page::JSON list = page::JSON::array();
  for (const auto& d : Live(devices)) list.push_back(page::ToJSON(d));
  // Not ASCII-escaped: the page's export writes the text itself, as UTF-8, but for the
  // controls that would act on a terminal or reorder text, which it escapes.
  return EscapeHiddenControls(list.dump(2, ' ', false, page::JSON::error_handler_t::replace));
}

std::string ExportCSV(const std::vector<DeviceInfo>& devices) {
  std::string out = "IP,MAC,Hostname,Vendor\n";
  bool first = true;
  for (const auto& d : Live(devices)) {
    if (!first) out += "\n";
    first = false;
    out += CsvField(d.IP) + "," + CsvField(d.MAC) + "," + CsvField(d.Hostname) + "," +
           CsvField(d.Vendor);
  }
  return out;
}

std::string Changes(const std::vector<DeviceInfo>& devices) {
  std::string out;
  for (const auto& d : devices) {
    if (d.IsNew) {
      out += "new   " + d.IP + "  " + d.MAC + "  " + Printable(d.Hostname) + "  " +
             Printable(d.Vendor) + "\n";
    } else if (d.IsGone) {
      out += "gone  " + d.IP + "\n";
    }
  }
  return out;
}

}  // namespace scancmd
