#include "identity/dns_sd_message.h"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include "base/byte_order.h"
#include "base/clean_name.h"
#include "base/dns_message.h"
#include "identity/internal/text.h"

namespace identity {
namespace {

constexpr std::uint16_t kClassIN = 1;

constexpr std::array<std::string_view, 19> kCommonTypes{
    "_airplay._tcp", "_raop._tcp",        "_googlecast._tcp",     "_ipp._tcp",
    "_ipps._tcp",    "_printer._tcp",     "_pdl-datastream._tcp", "_uscan._tcp",
    "_smb._tcp",     "_afpovertcp._tcp",  "_device-info._tcp",    "_companion-link._tcp",
    "_hap._tcp",     "_hue._tcp",         "_sonos._tcp",          "_spotify-connect._tcp",
    "_ssh._tcp",     "_workstation._tcp", "_http._tcp",
};

using Labels = base::DnsLabels;

std::uint16_t U16(std::span<const std::uint8_t> m, std::size_t at) {
  return base::ReadU16(m, at).value_or(0);
}

using detail::LowerAscii;

bool SameLabel(std::string_view a, std::string_view b) { return detail::EqualsIgnoringCase(a, b); }

// A service type's label: "_" and 1..15 letters, digits and hyphens.
bool IsServiceLabel(std::string_view label) {
  if (label.size() < 2 || label.size() > 16 || label[0] != '_') return false;
  return std::ranges::all_of(label.substr(1), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// "_ipp._tcp" for labels {"_ipp", "_tcp", "local"} starting at `first`; none unless they
// are exactly a service type under "local".
std::optional<std::string> TypeOf(const Labels& labels, std::size_t first) {
  if (labels.size() != first + 3) return std::nullopt;
  const std::string& proto = labels[first + 1];
  if (!IsServiceLabel(labels[first]) || !(SameLabel(proto, "_tcp") || SameLabel(proto, "_udp")) ||
      !SameLabel(labels[first + 2], "local")) {
    return std::nullopt;
  }
  std::string type = labels[first] + "." + proto;
  std::ranges::transform(type, type.begin(), LowerAscii);
  return type;
}

bool IsEnumerationName(const Labels& labels) {
  return labels.size() == 4 && SameLabel(labels[0], "_services") &&
         SameLabel(labels[1], "_dns-sd") && SameLabel(labels[2], "_udp") &&
         SameLabel(labels[3], "local");
}

// The instance a record is about: {cleaned instance label, type}.
std::optional<std::pair<std::string, std::string>> InstanceOf(const Labels& labels) {
  if (labels.size() != 4) return std::nullopt;
  auto type = TypeOf(labels, 1);
  if (!type) return std::nullopt;
  std::string instance = base::CleanName(labels[0]);
  if (instance.empty()) return std::nullopt;
  return std::pair{std::move(instance), std::move(*type)};
}

DnsSdService* FindOrAdd(std::vector<DnsSdService>& services, const std::string& type,
                        const std::string& instance) {
  for (DnsSdService& s : services) {
    if (s.Type == type && s.Instance == instance) return &s;
  }
  if (services.size() >= kMaxServices) return nullptr;
  services.push_back({.Type = type, .Instance = instance});
  return &services.back();
}

bool IsTxtKey(std::string_view key) {
  return !key.empty() && std::ranges::all_of(key, [](char c) { return c >= 0x20 && c <= 0x7e; });
}

std::vector<std::pair<std::string, std::string>> ReadTxt(std::span<const std::uint8_t> data) {
  std::vector<std::pair<std::string, std::string>> entries;
  std::size_t at = 0;
  while (at < data.size() && entries.size() < kMaxTxtEntries) {
    const std::size_t length = data[at];
    if (at + 1 + length > data.size()) break;
    const std::string_view entry(reinterpret_cast<const char*>(data.data() + at + 1), length);
    at += 1 + length;
    const std::size_t eq = entry.find('=');
    const std::string_view key = entry.substr(0, eq);
    if (!IsTxtKey(key)) continue;
    const bool seen = std::ranges::any_of(entries, [&](const auto& e) {
      return e.first.size() == key.size() && SameLabel(e.first, key);
    });
    if (seen) continue;  // the first of a key counts
    entries.emplace_back(std::string(key), eq == std::string_view::npos
                                               ? std::string()
                                               : base::CleanName(entry.substr(eq + 1)));
  }
  return entries;
}

void Sort(DnsSdReply& reply) {
  std::ranges::sort(reply.ServiceTypes);
  const auto dup = std::ranges::unique(reply.ServiceTypes);
  reply.ServiceTypes.erase(dup.begin(), dup.end());
  std::ranges::sort(reply.Services, [](const DnsSdService& a, const DnsSdService& b) {
    return std::tie(a.Type, a.Instance) < std::tie(b.Type, b.Instance);
  });
}

}  // namespace

std::span<const std::string_view> CommonServiceTypes() { return kCommonTypes; }

std::vector<DnsQuestion> ServiceDiscoveryQuestions() {
  std::vector<DnsQuestion> questions;
  questions.push_back({.Labels = {"_services", "_dns-sd", "_udp", "local"}});
  for (const std::string_view type : kCommonTypes) {
    const std::size_t dot = type.find('.');
    questions.push_back(
        {.Labels = {std::string(type.substr(0, dot)), std::string(type.substr(dot + 1)), "local"}});
  }
  return questions;
}

std::vector<DnsQuestion> InstanceQuestions(const DnsSdService& service) {
  const std::size_t dot = service.Type.find('.');
  if (dot == std::string::npos) return {};
  Labels name{service.Instance, service.Type.substr(0, dot), service.Type.substr(dot + 1), "local"};
  return {{.Labels = name, .Type = kDnsTypeSRV}, {.Labels = name, .Type = kDnsTypeTXT}};
}

std::vector<std::uint8_t> DnsSdQuery(std::span<const DnsQuestion> questions, std::uint16_t id) {
  if (questions.empty() || questions.size() > 0xffff) return {};
  std::vector<std::uint8_t> out;
  base::AppendU16(out, id);
  base::AppendU16(out, 0);  // a standard query
  base::AppendU16(out, static_cast<std::uint16_t>(questions.size()));
  base::AppendU16(out, 0);
  base::AppendU16(out, 0);
  base::AppendU16(out, 0);
  // Names end alike ("_tcp.local"): a suffix written before is pointed at.
  std::vector<std::pair<Labels, std::size_t>> written;
  for (const DnsQuestion& q : questions) {
    std::size_t wireLength = 1;
    if (q.Labels.empty()) return {};
    for (const std::string& label : q.Labels) {
      if (label.empty() || label.size() > base::kMaxDnsLabelLength) return {};
      wireLength += 1 + label.size();
    }
    if (wireLength > base::kMaxDnsNameWireLength) return {};
    bool pointed = false;
    for (std::size_t i = 0; i < q.Labels.size() && !pointed; ++i) {
      const Labels suffix(q.Labels.begin() + static_cast<std::ptrdiff_t>(i), q.Labels.end());
      const auto earlier = std::ranges::find_if(
          written, [&](const auto& w) { return std::ranges::equal(w.first, suffix, SameLabel); });
      if (earlier != written.end()) {
        base::AppendU16(out, static_cast<std::uint16_t>(0xc000 | earlier->second));
        pointed = true;
        break;
      }
      if (out.size() < 0x3fff) written.emplace_back(suffix, out.size());
      out.push_back(static_cast<std::uint8_t>(q.Labels[i].size()));
      out.insert(out.end(), q.Labels[i].begin(), q.Labels[i].end());
    }
    if (!pointed) out.push_back(0);
    base::AppendU16(out, q.Type);
    base::AppendU16(out, kClassIN);
  }
  return out;
}

DnsSdReply ReadDnsSdReply(std::span<const std::uint8_t> reply, std::uint16_t id) {
  if (reply.size() > kDnsSdMaxMessageSize || U16(reply, 0) != id) return {};
  // Every record is read first, so that a message cut short gives nothing at all.
  const auto records = base::ReadDnsResponse(reply);
  if (!records) return {};

  DnsSdReply out;
  Labels target;
  for (const base::DnsRecord& record : *records) {
    if (record.Class != kClassIN) continue;
    const Labels& owner = record.Owner;
    if (record.Type == kDnsTypePTR) {
      if (!base::ReadDnsDataName(reply, record, 0, target)) return {};
      if (IsEnumerationName(owner)) {
        if (auto listed = TypeOf(target, 0); listed && out.ServiceTypes.size() < kMaxServiceTypes) {
          out.ServiceTypes.push_back(std::move(*listed));
        }
      } else if (const auto ownerType = TypeOf(owner, 0)) {
        const auto instance = InstanceOf(target);
        if (instance && instance->second == *ownerType) {
          FindOrAdd(out.Services, instance->second, instance->first);
        }
      }
    } else if (record.Type == kDnsTypeSRV) {
      if (!base::ReadDnsDataName(reply, record, 6, target)) return {};
      if (const auto instance = InstanceOf(owner)) {
        DnsSdService* s = FindOrAdd(out.Services, instance->second, instance->first);
        if (s != nullptr && s->Port == 0) s->Port = U16(reply, record.DataAt + 4);
      }
    } else if (record.Type == kDnsTypeTXT) {
      if (const auto instance = InstanceOf(owner)) {
        DnsSdService* s = FindOrAdd(out.Services, instance->second, instance->first);
        if (s != nullptr && s->Txt.empty()) {
          s->Txt = ReadTxt(reply.subspan(record.DataAt, record.DataLength));
        }
      }
    }
  }
  Sort(out);
  return out;
}

void MergeDnsSdReply(DnsSdReply& into, const DnsSdReply& from) {
  for (const std::string& type : from.ServiceTypes) {
    if (into.ServiceTypes.size() >= kMaxServiceTypes) break;
    if (std::ranges::find(into.ServiceTypes, type) == into.ServiceTypes.end()) {
      into.ServiceTypes.push_back(type);
    }
  }
  for (const DnsSdService& service : from.Services) {
    DnsSdService* s = FindOrAdd(into.Services, service.Type, service.Instance);
    if (s == nullptr) continue;
    if (s->Port == 0) s->Port = service.Port;
    if (s->Txt.empty()) s->Txt = service.Txt;
  }
  Sort(into);
}

}  // namespace identity
