// The NetBIOS node-status exchange as a host answers it (RFC 1002 NODE STATUS
// REQUEST / RESPONSE): recognising a request and building the response.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace testlan {

using MAC = std::array<std::uint8_t, 6>;

struct NodeName {
  std::string Name;         // up to 15 characters, padded with spaces on the wire
  std::uint8_t Suffix = 0;  // name type: 0x00 workstation
  bool Group = false;       // group name rather than unique name
};

// True for a datagram that asks for node status: at least 50 bytes, a query (R bit
// clear) whose question type at offset 46 is NBSTAT (0x0021).
bool IsNodeStatusRequest(std::span<const std::uint8_t> datagram);

// The response to `request` (its transaction id is echoed): one answer record for the
// wildcard name carrying `names` and a statistics block that starts with `mac`.
std::vector<std::uint8_t> NodeStatusResponse(std::span<const std::uint8_t> request,
                                             const std::vector<NodeName>& names, const MAC& mac);

// "aa:bb:cc:dd:ee:ff" to bytes; nullopt when malformed.
std::optional<MAC> ParseMAC(const std::string& text);

}  // namespace testlan
