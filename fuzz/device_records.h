// Device and interface records read from fuzz input, for the targets of the outputs
// that show them (the page's JSON, bvx-scan's tables and CSV). One record per line,
// fields joined by tabs; any field may hold any bytes, with \t, \n, \\ and \xHH for the
// bytes that would end a field:
//
//   10.77.0.5	0a:77:00:77:00:05	printer\x1b[2J.lan	Hewlett Packard	lan0	new
//   fe80::5,2001:db8::5 interface	eth0	10.77.0.1	24	02:00:00:00:00:01
//   wireless	254	fe80::1/64,2001:db8::1/64/t
//
// Device fields: IP, MAC, hostname, vendor, interface, flags ("new", "gone"), IPv6
// addresses (comma-separated; what does not parse is left out), model, friendly name,
// DNS-SD services (comma-separated), names (comma-separated; each one's source is its
// length modulo five, in identity::NameSource's order). Interface fields end with its
// IPv6 addresses as ADDRESS/LENGTH, "/t" after a temporary one. Names and vendors stay
// as they are; addresses are what the scanner makes of them, since they never reach the
// outputs as outside text: an IP that is not dotted decimal becomes 10.77.0.<line>, a
// MAC that is not six bytes of hardware address text becomes none (an interface's may
// have 6, 8 or 20), and a gone device keeps only its IP.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/hex.h"
#include "identity/evidence.h"
#include "nic/ipv4_address.h"
#include "nic/ipv4_prefix.h"
#include "nic/ipv6_address.h"
#include "nic/mac_address.h"
#include "service/records.h"

namespace fuzz {

struct Records {
  std::vector<service::DeviceInfo> Devices;
  std::vector<service::InterfaceInfo> Interfaces;
};

namespace detail {

inline std::string Unescape(std::string_view field) {
  std::string out;
  for (std::size_t i = 0; i < field.size(); ++i) {
    if (field[i] != '\\' || i + 1 == field.size()) {
      out += field[i];
      continue;
    }
    const char next = field[++i];
    if (next == 't') {
      out += '\t';
    } else if (next == 'n') {
      out += '\n';
    } else if (next == 'x' && i + 2 < field.size() && base::HexDigitValue(field[i + 1]) >= 0 &&
               base::HexDigitValue(field[i + 2]) >= 0) {
      out += static_cast<char>(base::HexDigitValue(field[i + 1]) << 4 |
                               base::HexDigitValue(field[i + 2]));
      i += 2;
    } else {
      out += next;
    }
  }
  return out;
}

inline std::vector<std::string> SplitFields(std::string_view line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = line.find('\t', start);
    fields.push_back(
        Unescape(line.substr(start, end == std::string_view::npos ? end : end - start)));
    if (end == std::string_view::npos) return fields;
    start = end + 1;
  }
}

inline std::string Field(const std::vector<std::string>& fields, std::size_t index) {
  return index < fields.size() ? fields[index] : std::string();
}

// The leading decimal digits of a field, at most 2^32.
inline std::uint64_t Number(const std::string& text) {
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9' || value > (std::uint64_t{1} << 32)) break;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

inline nic::IPv4Address Address(const std::string& text, std::size_t line) {
  if (const auto ip = nic::IPv4Address::Parse(text)) return *ip;
  return nic::IPv4Address(10, 77, 0, static_cast<std::uint8_t>(line));
}

inline nic::HardwareAddr HardwareAddr(const std::string& text) {
  return nic::ParseHardwareAddr(text, nic::MacSyntax::kSeparatedOrBare)
      .value_or(nic::HardwareAddr{});
}

// The comma-separated parts of `text`.
inline std::vector<std::string> CommaParts(const std::string& text) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  while (!text.empty() && start <= text.size()) {
    const std::size_t comma = text.find(',', start);
    parts.push_back(text.substr(start, comma == std::string::npos ? comma : comma - start));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  return parts;
}

}  // namespace detail

inline Records ParseRecords(std::string_view text) {
  Records records;
  std::size_t start = 0;
  for (std::size_t line = 0; start <= text.size(); ++line) {
    const std::size_t end = text.find('\n', start);
    const auto fields =
        detail::SplitFields(text.substr(start, end == std::string_view::npos ? end : end - start));
    start = end == std::string_view::npos ? text.size() + 1 : end + 1;
    if (fields.size() == 1 && fields[0].empty()) continue;
    if (fields[0] == "interface") {
      service::InterfaceInfo info;
      info.Name = detail::Field(fields, 1);
      info.IP = detail::Address(detail::Field(fields, 2), line);
      info.Subnet = nic::IPv4Prefix::Make(
                        info.IP, static_cast<int>(detail::Number(detail::Field(fields, 3)) % 33))
                        .value_or(nic::IPv4Prefix());
      info.MAC = detail::HardwareAddr(detail::Field(fields, 4));
      info.IsWireless = detail::Field(fields, 5) == "wireless";
      info.HostCount = static_cast<std::int64_t>(detail::Number(detail::Field(fields, 6)));
      for (const std::string& part : detail::CommaParts(detail::Field(fields, 7))) {
        const std::size_t slash = part.find('/');
        const auto ip = nic::IPv6Address::Parse(part.substr(0, slash));
        if (!ip) continue;
        const std::string rest = slash == std::string::npos ? "" : part.substr(slash + 1);
        info.IPv6.push_back({.IP = *ip,
                             .PrefixLength = static_cast<int>(detail::Number(rest) % 129),
                             .Temporary = rest.ends_with("/t")});
      }
      records.Interfaces.push_back(std::move(info));
      continue;
    }
    service::DeviceInfo device;
    device.IP = detail::Address(fields[0], line);
    const std::string flags = detail::Field(fields, 5);
    device.IsGone = flags.find("gone") != std::string::npos;
    device.IsNew = !device.IsGone && flags.find("new") != std::string::npos;
    if (!device.IsGone) {
      device.MAC = nic::MacAddress::FromBytes(detail::HardwareAddr(detail::Field(fields, 1)));
      device.Hostname = detail::Field(fields, 2);
      device.Vendor = detail::Field(fields, 3);
      device.Iface = detail::Field(fields, 4);
      for (const std::string& part : detail::CommaParts(detail::Field(fields, 6))) {
        if (const auto ip = nic::IPv6Address::Parse(part)) device.IPv6.push_back(*ip);
      }
      device.Model = detail::Field(fields, 7);
      device.FriendlyName = detail::Field(fields, 8);
      for (const std::string& part : detail::CommaParts(detail::Field(fields, 9))) {
        device.Services.push_back(part);
      }
      for (std::string& part : detail::CommaParts(detail::Field(fields, 10))) {
        const auto source = static_cast<identity::NameSource>(part.size() % 5);
        device.Names.push_back({.Source = source, .Name = std::move(part)});
      }
    }
    records.Devices.push_back(std::move(device));
  }
  return records;
}

}  // namespace fuzz
