// The NetBIOS node-status query (RFC 1002): the request and the reply reader. The
// name-lookup loop (resolver/hostname.h) sends one to each host it races for a name.
//
//   auto request = resolver::detail::NodeStatusRequest(id);  // sent to the host's port 137
//   auto status = resolver::detail::ParseNodeStatusReply(reply, id);
//   status.Name;   // "" when none
//   status.Roles;  // {identity::NetbiosRole::kWorkstation, ...}
#pragma once

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "identity/evidence.h"

namespace resolver::detail {

inline constexpr std::uint16_t kNetbiosPort = 137;
inline constexpr std::size_t kNodeStatusRequestSize = 50;
inline constexpr std::size_t kNodeStatusReplyBufferSize = 1024;
inline constexpr std::chrono::seconds kNetbiosTimeLimit{1};

// The node-status request for the wildcard name "*" under `transactionId`: 50 bytes
// that differ between queries only in the first two.
std::array<std::uint8_t, kNodeStatusRequestSize> NodeStatusRequest(std::uint16_t transactionId);

// What a node-status reply tells: the host's name and what its names' suffixes say it does.
struct NodeStatus {
  std::string Name;
  // Each role once, in the enumeration's order: <00> unique a workstation, <20> a file
  // server, <1C> group a domain controller, <1D> or <1B> a master browser.
  std::vector<identity::NetbiosRole> Roles;

  bool operator==(const NodeStatus&) const = default;
};

// Name: the first name entry of the reply to the request `transactionId` without its
// control bytes (C0, NUL and white space among them, and DEL) and trimmed of spaces at
// both ends; Roles: from every entry. Both empty unless the datagram is that reply: the
// same transaction id, the response flag, at least one answer, an NBSTAT record of class
// IN for the wildcard name whose data lies inside the datagram and holds at least one
// name entry.
NodeStatus ParseNodeStatusReply(std::span<const std::uint8_t> reply, std::uint16_t transactionId);

}  // namespace resolver::detail
