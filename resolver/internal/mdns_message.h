// The multicast-DNS messages of a reverse lookup: the PTR question for an IPv4 address
// and the reader that takes the answer to it out of a reply, plus the check that a
// reply came from this link.
//
//   const std::string question = resolver::detail::ReversePointerName(addr);  //
//   d.c.b.a.in-addr.arpa auto query = resolver::detail::PointerQuery(question, 0x1234);
//   ... send query, receive reply ...
//   std::optional<std::string> name = resolver::detail::ParsePointerReply(reply, question);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "nic/ipv4_address.h"
#include "nic/ipv4_prefix.h"
#include "nic/ipv6_address.h"

namespace resolver::detail {

inline constexpr std::uint16_t kMdnsPort = 5353;
inline constexpr std::uint16_t kTypePTR = 12;
inline constexpr std::uint16_t kClassIN = 1;
// Longest datagram the reader looks at; multicast DNS allows up to 9000 bytes.
inline constexpr std::size_t kMdnsMaxMessageSize = 9000;

// "d.c.b.a.in-addr.arpa" for the address a.b.c.d.
std::string ReversePointerName(nic::IPv4Address addr);

// A standard query with one question: `name` (dotted, no trailing dot, every label 1..63
// bytes) of type PTR and class IN, with the given id and the unicast-response bit clear.
// Empty when the name cannot be encoded.
std::vector<std::uint8_t> PointerQuery(std::string_view name, std::uint16_t id);
// The same with one such question for each of `names`, in their order; empty when there
// are none or one cannot be encoded.
std::vector<std::uint8_t> PointerQuery(std::span<const std::string_view> names, std::uint16_t id);

// The PTR target a reply gives for `question`, without its trailing dot, or nullopt.
// The reply must be a well-formed response: every record the header counts is present
// and in bounds, compression pointers only point backwards. The first answer record
// whose owner name equals `question` (ignoring ASCII case), of type PTR and class IN
// (the cache-flush bit aside) gives the name. An answer whose target holds a C0 control
// byte or DEL, a byte that cannot be shown literally, is dropped, not repaired; the
// next matching answer may still give the name. Other bytes (markup, UTF-8) stay as
// they are: the caller shows them as text.
std::optional<std::string> ParsePointerReply(std::span<const std::uint8_t> reply,
                                             std::string_view question);

// The IPv6 addresses a reply gives for `name` (a PTR target, dotted, no trailing dot):
// the data of its AAAA records of class IN (the cache-flush bit aside) owned by that
// name, in any section, each once, in their order. Empty for a reply that is not a
// well-formed response, as ParsePointerReply reads it.
std::vector<nic::IPv6Address> AddressRecords(std::span<const std::uint8_t> reply,
                                             std::string_view name);

// The id of a message (0 when shorter than a header).
std::uint16_t MessageId(std::span<const std::uint8_t> message);

// True when a reply from `source` may be believed: a link-local address (169.254/16)
// or an address inside one of `subnets`. Multicast DNS is link-local; anything else
// was routed here or forged.
bool IsLinkSource(nic::IPv4Address source, std::span<const nic::IPv4Prefix> subnets);

}  // namespace resolver::detail
