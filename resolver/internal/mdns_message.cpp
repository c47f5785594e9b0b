#include "resolver/internal/mdns_message.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstddef>

#include "base/byte_order.h"
#include "base/clean_name.h"
#include "base/dns_message.h"

namespace resolver::detail {
namespace {

// Every read is bounds-checked before; past the end would read as 0.
std::uint16_t ReadU16(std::span<const std::uint8_t> m, std::size_t at) {
  return base::ReadU16(m, at).value_or(0);
}

std::vector<std::string_view> SplitLabels(std::string_view name) {
  std::vector<std::string_view> labels;
  while (!name.empty()) {
    const auto dot = name.find('.');
    labels.push_back(name.substr(0, dot));
    if (dot == std::string_view::npos) break;
    name.remove_prefix(dot + 1);
    if (name.empty()) labels.emplace_back();  // a trailing dot: an empty label, refused
  }
  return labels;
}

bool SameName(const std::vector<std::string>& labels, const std::vector<std::string_view>& want) {
  return std::ranges::equal(labels, want, [](const std::string& a, std::string_view b) {
    return std::ranges::equal(a, b, [](char x, char y) {
      auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
      return lower(x) == lower(y);
    });
  });
}

// The dotted text of a PTR target, each label cleaned for showing, or nullopt when it
// cannot be shown as given: the root name, a control byte or DEL, a dot inside a label
// (the text would name something else), or a label that cleaning leaves empty.
std::optional<std::string> DottedTarget(const std::vector<std::string>& labels) {
  if (labels.empty()) return std::nullopt;
  std::string name;
  for (const auto& label : labels) {
    for (const char c : label) {
      const auto byte = static_cast<unsigned char>(c);
      if (byte < 0x20 || byte == 0x7f || c == '.') return std::nullopt;
    }
    const std::string cleaned = base::CleanName(label);
    if (cleaned.empty()) return std::nullopt;
    if (!name.empty()) name += '.';
    name += cleaned;
  }
  return name;
}

}  // namespace

std::string ReversePointerName(nic::IPv4Address addr) {
  const auto& b = addr.Bytes();
  return std::to_string(b[3]) + "." + std::to_string(b[2]) + "." + std::to_string(b[1]) + "." +
         std::to_string(b[0]) + ".in-addr.arpa";
}

std::vector<std::uint8_t> PointerQuery(std::string_view name, std::uint16_t id) {
  const std::string_view names[] = {name};
  return PointerQuery(std::span<const std::string_view>(names), id);
}

std::vector<std::uint8_t> PointerQuery(std::span<const std::string_view> names, std::uint16_t id) {
  if (names.empty() || names.size() > 0xffff) return {};
  std::vector<std::uint8_t> out;
  base::AppendU16(out, id);
  base::AppendU16(out, 0);  // a standard query
  base::AppendU16(out, static_cast<std::uint16_t>(names.size()));
  base::AppendU16(out, 0);
  base::AppendU16(out, 0);
  base::AppendU16(out, 0);
  for (const std::string_view name : names) {
    const auto labels = SplitLabels(name);
    if (labels.empty() || name.size() + 2 > base::kMaxDnsNameWireLength) return {};
    for (const auto label : labels) {
      if (label.empty() || label.size() > base::kMaxDnsLabelLength) return {};
      out.push_back(static_cast<std::uint8_t>(label.size()));
      out.insert(out.end(), label.begin(), label.end());
    }
    out.push_back(0);
    base::AppendU16(out, kTypePTR);
    base::AppendU16(out, kClassIN);
  }
  return out;
}

std::uint16_t MessageId(std::span<const std::uint8_t> message) {
  return message.size() < 2 ? 0 : ReadU16(message, 0);
}

std::optional<std::string> ParsePointerReply(std::span<const std::uint8_t> reply,
                                             std::string_view question) {
  // Every record is read first, so that a message cut short or counting records it does
  // not hold gives nothing at all.
  const auto records = base::ReadDnsResponse(reply);
  if (!records) return std::nullopt;
  const auto want = SplitLabels(question);
  base::DnsLabels target;
  for (const base::DnsRecord& record : *records) {
    if (record.Section != base::DnsSection::kAnswer || record.Type != kTypePTR ||
        record.Class != kClassIN || !SameName(record.Owner, want)) {
      continue;
    }
    if (!base::ReadDnsDataName(reply, record, 0, target)) return std::nullopt;
    if (auto name = DottedTarget(target)) return name;
  }
  return std::nullopt;
}

std::vector<nic::IPv6Address> AddressRecords(std::span<const std::uint8_t> reply,
                                             std::string_view name) {
  constexpr std::uint16_t kTypeAAAA = 28;
  const auto records = base::ReadDnsResponse(reply);
  if (!records) return {};
  const auto want = SplitLabels(name);
  std::vector<nic::IPv6Address> found;
  for (const base::DnsRecord& record : *records) {
    if (record.Type != kTypeAAAA || record.Class != kClassIN || !SameName(record.Owner, want)) {
      continue;
    }
    const auto ip = nic::IPv6Address::FromBytes(reply.subspan(record.DataAt, record.DataLength));
    if (ip && std::ranges::find(found, *ip) == found.end()) found.push_back(*ip);
  }
  return found;
}

bool IsLinkSource(nic::IPv4Address source, std::span<const nic::IPv4Prefix> subnets) {
  constexpr auto kLinkLocal = *nic::IPv4Prefix::Make(nic::IPv4Address(169, 254, 0, 0), 16);
  if (kLinkLocal.Contains(source)) return true;
  return std::ranges::any_of(subnets, [&](const nic::IPv4Prefix& s) { return s.Contains(source); });
}

}  // namespace resolver::detail
