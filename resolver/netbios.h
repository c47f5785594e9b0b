// The NetBIOS node-status query (RFC 1002): the request and the reply reader. The
// name-lookup loop (resolver/hostname.h) sends one to each host it races for a name.
//
//   auto request = resolver::detail::NodeStatusRequest(id);  // sent to the host's port 137
//   std::string name = resolver::detail::ParseNodeStatusReply(reply, id);  // "" when none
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

// The node-status request for the wildcard name "*" under `transactionId`: 50 bytes
// that differ between queries only in the first two.
std::array<std::uint8_t, kNodeStatusRequestSize> NodeStatusRequest(std::uint16_t transactionId);

// The first name entry of the reply to the request `transactionId` without its control
// bytes (C0, NUL and white space among them, and DEL) and trimmed of spaces at both ends.
// Empty unless the datagram is that reply: the same transaction id, the response flag,
// at least one answer, an NBSTAT record of class IN for the wildcard name whose data
// lies inside the datagram and holds at least one name entry.
std::string ParseNodeStatusReply(std::span<const std::uint8_t> reply, std::uint16_t transactionId);

}  // namespace resolver::detail
