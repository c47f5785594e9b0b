// The DNS-SD messages of a device's identity: the queries asked of its port 5353 (one
// question for the list of its service types, one for each common type, then SRV and
// TXT for an instance), and the reader of its replies.
//
//   auto query = identity::DnsSdQuery(identity::ServiceDiscoveryQuestions(), 0x4242);
//   ... send to the device's port 5353 from an ephemeral port, receive a reply ...
//   identity::DnsSdReply reply = identity::ReadDnsSdReply(datagram, 0x4242);
//   reply.Services;  // {.Type = "_ipp._tcp", .Instance = "Office", .Port = 631, .Txt = ...}
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "identity/evidence.h"

namespace identity {

inline constexpr std::uint16_t kDnsSdPort = 5353;
inline constexpr std::uint16_t kDnsTypePTR = 12;
inline constexpr std::uint16_t kDnsTypeTXT = 16;
inline constexpr std::uint16_t kDnsTypeSRV = 33;
// Longest datagram read; multicast DNS allows up to 9000 bytes.
inline constexpr std::size_t kDnsSdMaxMessageSize = 9000;
// At most this many service instances a device, types it lists, and TXT entries an instance.
inline constexpr std::size_t kMaxServices = 32;
inline constexpr std::size_t kMaxServiceTypes = 64;
inline constexpr std::size_t kMaxTxtEntries = 32;

// The common service types asked for directly, since some devices do not answer the
// enumeration of their types: "_ipp._tcp", "_airplay._tcp", ...
std::span<const std::string_view> CommonServiceTypes();

struct DnsQuestion {
  std::vector<std::string> Labels{};  // {"_ipp", "_tcp", "local"}
  std::uint16_t Type = kDnsTypePTR;
};

// PTR questions for "_services._dns-sd._udp.local" and each common type.
std::vector<DnsQuestion> ServiceDiscoveryQuestions();

// SRV and TXT questions for the instance `service.Instance` of `service.Type`.
std::vector<DnsQuestion> InstanceQuestions(const DnsSdService& service);

// A standard query holding `questions` under `id`; empty when a label is empty or
// longer than 63 bytes, or a name longer than 255 bytes.
std::vector<std::uint8_t> DnsSdQuery(std::span<const DnsQuestion> questions, std::uint16_t id);

struct DnsSdReply {
  std::vector<std::string> ServiceTypes{};  // sorted, unique: from the enumeration
  std::vector<DnsSdService> Services{};     // sorted by type, then instance

  bool operator==(const DnsSdReply&) const = default;
};

// What a reply to the query `id` says. Empty unless the datagram is a well-formed
// response (no error code, every counted record present and in bounds, compression
// pointers only backwards) with that id. Records of every section count: PTRs of the
// enumeration give types, PTRs of a type give instances, SRV gives an instance's port
// and TXT its entries (the first of a key, keys of printable ASCII). Types are
// "_name._tcp" or "_name._udp" under "local"; texts are cleaned (base::CleanName).
DnsSdReply ReadDnsSdReply(std::span<const std::uint8_t> reply, std::uint16_t id);

// Adds what `from` holds to `into`: new types and instances (at most kMaxServiceTypes
// and kMaxServices), an instance's port and TXT where `into` had none.
void MergeDnsSdReply(DnsSdReply& into, const DnsSdReply& from);

}  // namespace identity
