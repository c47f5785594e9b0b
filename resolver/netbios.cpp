#include "resolver/netbios.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "base/byte_order.h"
#include "base/clean_name.h"
#include "base/trim.h"

namespace resolver::detail {

std::array<std::uint8_t, kNodeStatusRequestSize> NodeStatusRequest(std::uint16_t transactionId) {
  std::array<std::uint8_t, kNodeStatusRequestSize> request{};
  request[0] = static_cast<std::uint8_t>(transactionId >> 8);  // NAME_TRN_ID; flags 0
  request[1] = static_cast<std::uint8_t>(transactionId & 0xff);
  request[5] = 0x01;   // QDCOUNT 1; no answer, authority or additional records
  request[12] = 0x20;  // 32-byte encoded name label follows
  // "*" padded with fifteen NUL bytes, each byte split into two letters 'A' + nibble.
  std::array<std::uint8_t, 16> wildcard{'*'};
  for (std::size_t i = 0; i < wildcard.size(); ++i) {
    request[13 + 2 * i] = static_cast<std::uint8_t>('A' + (wildcard[i] >> 4));
    request[14 + 2 * i] = static_cast<std::uint8_t>('A' + (wildcard[i] & 0x0f));
  }
  request[45] = 0x00;  // empty scope ends the name
  request[47] = 0x21;  // QUESTION_TYPE NBSTAT
  request[49] = 0x01;  // QUESTION_CLASS IN
  return request;
}

namespace {

// What one name entry's suffix and group flag say the host does; none for other names
// (a workgroup's <00>, a messenger's <03>, ...).
std::optional<identity::NetbiosRole> RoleOf(std::uint8_t suffix, bool group) {
  switch (suffix) {
    case 0x00:
      if (!group) return identity::NetbiosRole::kWorkstation;
      break;
    case 0x20:
      return identity::NetbiosRole::kFileServer;
    case 0x1c:
      if (group) return identity::NetbiosRole::kDomainController;
      break;
    case 0x1b:
    case 0x1d:
      return identity::NetbiosRole::kMasterBrowser;
    default:
      break;
  }
  return std::nullopt;
}

}  // namespace

NodeStatus ParseNodeStatusReply(std::span<const std::uint8_t> reply, std::uint16_t transactionId) {
  // The answer record follows the 12-byte header: the wildcard name as a 32-byte label
  // and the empty scope, then type, class, TTL, RDLENGTH, and the data: NUM_NAMES and
  // 18-byte entries (15 name bytes, suffix, two flag bytes).
  constexpr std::size_t kNameLabelOffset = 12;
  constexpr std::size_t kNameEndOffset = 45;
  constexpr std::size_t kTypeOffset = 46;
  constexpr std::size_t kClassOffset = 48;
  constexpr std::size_t kDataLengthOffset = 54;
  constexpr std::size_t kDataOffset = 56;  // NUM_NAMES
  constexpr std::size_t kFirstNameOffset = 57;
  constexpr std::size_t kNameLength = 15;
  constexpr std::size_t kEntryLength = 18;
  constexpr std::size_t kSuffixOffset = 15;  // within an entry; its flags follow
  constexpr std::uint8_t kGroupFlag = 0x80;
  constexpr std::uint16_t kNBSTAT = 0x0021;
  constexpr std::uint16_t kClassIN = 0x0001;
  const auto at16 = [&](std::size_t offset) { return base::ReadU16(reply, offset).value_or(0); };

  if (reply.size() < kFirstNameOffset) return {};
  if (at16(0) != transactionId) return {};
  if ((reply[2] & 0x80) == 0) return {};  // R bit: a response
  if (at16(6) == 0) return {};            // ANCOUNT
  if (reply[kNameLabelOffset] != 0x20 || reply[kNameEndOffset] != 0) return {};
  if (at16(kTypeOffset) != kNBSTAT || at16(kClassOffset) != kClassIN) return {};
  const std::size_t dataLength = at16(kDataLengthOffset);
  if (kDataOffset + dataLength > reply.size()) return {};
  const std::size_t numNames = reply[kDataOffset];
  if (numNames == 0 || 1 + numNames * kEntryLength > dataLength) return {};

  std::string_view name(reinterpret_cast<const char*>(reply.data() + kFirstNameOffset),
                        kNameLength);
  // Names are padded with spaces, though some hosts pad with NULs. The name is cleaned
  // first, so that padding behind a control ("PC   \x01") is still trimmed.
  const std::string cleaned = base::CleanName(name);
  NodeStatus status{.Name = std::string(base::TrimSpace(cleaned)), .Roles = {}};
  for (std::size_t i = 0; i < numNames; ++i) {
    const std::size_t entry = kFirstNameOffset + i * kEntryLength;
    const auto role =
        RoleOf(reply[entry + kSuffixOffset], (reply[entry + kSuffixOffset + 1] & kGroupFlag) != 0);
    if (role && std::ranges::find(status.Roles, *role) == status.Roles.end()) {
      status.Roles.push_back(*role);
    }
  }
  std::ranges::sort(status.Roles);
  return status;
}

}  // namespace resolver::detail
