// The NetBIOS node-status query (RFC 1002): the request, the reply reader and the UDP
// exchange behind resolver::NetbiosLookup.
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace resolver::detail {

inline constexpr std::uint16_t kNetbiosPort = 137;
inline constexpr std::size_t kNodeStatusRequestSize = 50;
inline constexpr std::size_t kNodeStatusReplyBufferSize = 1024;
inline constexpr std::chrono::seconds kNetbiosTimeLimit{1};

// The node-status request for the wildcard name "*": the same 50 bytes for every query.
std::array<std::uint8_t, kNodeStatusRequestSize> NodeStatusRequest();

// The first name entry of a node-status reply, trimmed of white space at both ends;
// empty when the reply is shorter than 57 bytes, lists no names, or is cut off before
// the end of the first entry (75 bytes).
std::string ParseNodeStatusReply(std::span<const std::uint8_t> reply);

// NetbiosLookup against any UDP port, so tests can run a responder without privileges.
std::string NetbiosLookupAt(const std::string& addr, std::uint16_t port);

}  // namespace resolver::detail
