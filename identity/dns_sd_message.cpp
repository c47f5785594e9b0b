#include "identity/dns_sd_message.h"

#include <algorithm>
#include <array>
#include <optional>
#include <tuple>
#include <utility>

#include "base/byte_order.h"
#include "base/clean_name.h"
#include "identity/internal/text.h"

namespace identity {
namespace {

constexpr std::size_t kHeaderSize = 12;
constexpr std::size_t kMaxNameWireLength = 255;
constexpr std::size_t kMaxLabelLength = 63;
constexpr std::uint16_t kFlagResponse = 0x8000;
constexpr std::uint16_t kOpcodeMask = 0x7800;
constexpr std::uint16_t kRcodeMask = 0x000f;
constexpr std::uint16_t kClassMask = 0x7fff;  // the top bit is mDNS's cache-flush bit
constexpr std::uint16_t kClassIN = 1;

constexpr std::array<std::string_view, 19> kCommonTypes{
    "_airplay._tcp", "_raop._tcp",        "_googlecast._tcp",     "_ipp._tcp",
    "_ipps._tcp",    "_printer._tcp",     "_pdl-datastream._tcp", "_uscan._tcp",
    "_smb._tcp",     "_afpovertcp._tcp",  "_device-info._tcp",    "_companion-link._tcp",
    "_hap._tcp",     "_hue._tcp",         "_sonos._tcp",          "_spotify-connect._tcp",
    "_ssh._tcp",     "_workstation._tcp", "_http._tcp",
};

using Labels = std::vector<std::string>;

std::uint16_t U16(std::span<const std::uint8_t> m, std::size_t at) {
  return base::ReadU16(m, at).value_or(0);
}

void PutU16(std::vector<std::uint8_t>& out, std::uint16_t v) {
  out.resize(out.size() + 2);
  base::WriteU16(out, out.size() - 2, v);
}

using detail::LowerAscii;

bool SameLabel(std::string_view a, std::string_view b) { return detail::EqualsIgnoringCase(a, b); }

// Reads the (possibly compressed) name at `at` into `labels`; `end` is the offset just
// past the name where it sits. A pointer must lead before the stretch of labels it
// ends, so every jump goes strictly backwards and no loop is possible.
bool ReadName(std::span<const std::uint8_t> m, std::size_t at, Labels& labels, std::size_t& end) {
  labels.clear();
  std::size_t wireLength = 1;
  std::size_t stretchStart = at;
  bool jumped = false;
  for (;;) {
    if (at >= m.size()) return false;
    const std::uint8_t length = m[at];
    if (length == 0) {
      if (!jumped) end = at + 1;
      return true;
    }
    if ((length & 0xc0) == 0xc0) {
      if (at + 1 >= m.size()) return false;
      const std::size_t target = U16(m, at) & 0x3fff;
      if (target >= stretchStart) return false;
      if (!jumped) end = at + 2;
      jumped = true;
      at = stretchStart = target;
      continue;
    }
    if ((length & 0xc0) != 0) return false;
    if (at + 1 + length > m.size()) return false;
    wireLength += 1 + length;
    if (wireLength > kMaxNameWireLength) return false;
    labels.emplace_back(reinterpret_cast<const char*>(m.data() + at + 1), length);
    at += 1 + length;
  }
}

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
  PutU16(out, id);
  PutU16(out, 0);  // a standard query
  PutU16(out, static_cast<std::uint16_t>(questions.size()));
  PutU16(out, 0);
  PutU16(out, 0);
  PutU16(out, 0);
  // Names end alike ("_tcp.local"): a suffix written before is pointed at.
  std::vector<std::pair<Labels, std::size_t>> written;
  for (const DnsQuestion& q : questions) {
    std::size_t wireLength = 1;
    if (q.Labels.empty()) return {};
    for (const std::string& label : q.Labels) {
      if (label.empty() || label.size() > kMaxLabelLength) return {};
      wireLength += 1 + label.size();
    }
    if (wireLength > kMaxNameWireLength) return {};
    bool pointed = false;
    for (std::size_t i = 0; i < q.Labels.size() && !pointed; ++i) {
      const Labels suffix(q.Labels.begin() + static_cast<std::ptrdiff_t>(i), q.Labels.end());
      const auto earlier = std::ranges::find_if(
          written, [&](const auto& w) { return std::ranges::equal(w.first, suffix, SameLabel); });
      if (earlier != written.end()) {
        PutU16(out, static_cast<std::uint16_t>(0xc000 | earlier->second));
        pointed = true;
        break;
      }
      if (out.size() < 0x3fff) written.emplace_back(suffix, out.size());
      out.push_back(static_cast<std::uint8_t>(q.Labels[i].size()));
      out.insert(out.end(), q.Labels[i].begin(), q.Labels[i].end());
    }
    if (!pointed) out.push_back(0);
    PutU16(out, q.Type);
    PutU16(out, kClassIN);
  }
  return out;
}

DnsSdReply ReadDnsSdReply(std::span<const std::uint8_t> reply, std::uint16_t id) {
  if (reply.size() < kHeaderSize || reply.size() > kDnsSdMaxMessageSize) return {};
  const std::uint16_t flags = U16(reply, 2);
  if (U16(reply, 0) != id || (flags & kFlagResponse) == 0 || (flags & kOpcodeMask) != 0 ||
      (flags & kRcodeMask) != 0) {
    return {};
  }
  const std::size_t questions = U16(reply, 4);
  const std::size_t records = std::size_t{U16(reply, 6)} + U16(reply, 8) + U16(reply, 10);

  Labels owner;
  Labels target;
  std::size_t at = kHeaderSize;
  for (std::size_t i = 0; i < questions; ++i) {
    if (!ReadName(reply, at, owner, at) || at + 4 > reply.size()) return {};
    at += 4;
  }
  DnsSdReply out;
  // Every record is read first, so that a message cut short gives nothing at all.
  for (std::size_t i = 0; i < records; ++i) {
    if (!ReadName(reply, at, owner, at) || at + 10 > reply.size()) return {};
    const std::uint16_t type = U16(reply, at);
    const std::uint16_t rrClass = U16(reply, at + 2) & kClassMask;
    const std::size_t dataLength = U16(reply, at + 8);
    const std::size_t data = at + 10;
    if (data + dataLength > reply.size()) return {};
    at = data + dataLength;
    if (rrClass != kClassIN) continue;
    const auto rdata = reply.subspan(data, dataLength);
    if (type == kDnsTypePTR) {
      std::size_t targetEnd = 0;
      if (!ReadName(reply, data, target, targetEnd) || targetEnd != at) return {};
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
    } else if (type == kDnsTypeSRV) {
      if (dataLength < 7) return {};
      std::size_t targetEnd = 0;
      if (!ReadName(reply, data + 6, target, targetEnd) || targetEnd != at) return {};
      if (const auto instance = InstanceOf(owner)) {
        DnsSdService* s = FindOrAdd(out.Services, instance->second, instance->first);
        if (s != nullptr && s->Port == 0) s->Port = U16(reply, data + 4);
      }
    } else if (type == kDnsTypeTXT) {
      if (const auto instance = InstanceOf(owner)) {
        DnsSdService* s = FindOrAdd(out.Services, instance->second, instance->first);
        if (s != nullptr && s->Txt.empty()) s->Txt = ReadTxt(rdata);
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
