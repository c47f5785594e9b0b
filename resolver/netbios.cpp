#include "resolver/netbios.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <random>
#include <string_view>
#include <utility>

#include "base/clean_name.h"
#include "base/socket_io.h"
#include "base/trim.h"
#include "base/unique_fd.h"
#include "resolver/hostname.h"

namespace resolver {
namespace detail {
namespace {

using Clock = std::chrono::steady_clock;

// "host:port" as the socket address it names. Only IPv4 literals are taken: an IPv6
// text has colons in its host part and cannot form a destination this way, and names
// are not looked up, so no outside text can redirect the query.
std::optional<sockaddr_in> ParseDestination(std::string_view destination) {
  const auto colon = destination.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  const std::string host(destination.substr(0, colon));
  const std::string_view portText = destination.substr(colon + 1);
  if (host.find(':') != std::string::npos || portText.empty()) return std::nullopt;
  unsigned port = 0;
  for (char c : portText) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
    if (port > 65535) return std::nullopt;
  }
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_port = htons(static_cast<std::uint16_t>(port));
  if (::inet_pton(AF_INET, host.c_str(), &sa.sin_addr) != 1) return std::nullopt;
  return sa;
}

// Waits until the socket is ready for `events` before the deadline; false once it has
// passed, or on a socket error.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
  return Clock::now() < deadline && base::WaitReady(fd, events, deadline);
}

// An id an off-path sender cannot guess, so a forged reply is not taken for the answer.
std::uint16_t RandomTransactionId() {
  thread_local std::mt19937 generator{std::random_device{}()};
  return static_cast<std::uint16_t>(std::uniform_int_distribution<unsigned>(0, 0xffff)(generator));
}

}  // namespace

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

std::string ParseNodeStatusReply(std::span<const std::uint8_t> reply, std::uint16_t transactionId) {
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
  constexpr std::uint16_t kNBSTAT = 0x0021;
  constexpr std::uint16_t kClassIN = 0x0001;
  const auto at16 = [&](std::size_t offset) {
    return static_cast<std::uint16_t>(reply[offset] << 8 | reply[offset + 1]);
  };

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
  return std::string(base::TrimSpace(cleaned));
}

std::string NetbiosLookupAt(const std::string& addr, std::uint16_t port) {
  const auto destination = ParseDestination(addr + ":" + std::to_string(port));
  if (!destination) return {};

  base::UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!sock.Valid()) return {};
  // Connecting a UDP socket to an address literal sends nothing and completes at once;
  // it also makes the kernel drop datagrams from anyone but the destination.
  if (::connect(sock.Get(), reinterpret_cast<const sockaddr*>(&*destination),
                sizeof(*destination)) != 0) {
    return {};
  }

  const std::uint16_t transactionId = RandomTransactionId();
  const auto request = NodeStatusRequest(transactionId);
  // One deadline bounds both the send and the receive.
  const auto deadline = Clock::now() + kNetbiosTimeLimit;

  for (;;) {
    if (::send(sock.Get(), request.data(), request.size(), MSG_NOSIGNAL) >= 0) break;
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {};
    if (!WaitReady(sock.Get(), POLLOUT, deadline)) return {};
  }

  std::array<std::uint8_t, kNodeStatusReplyBufferSize> buffer{};
  for (;;) {
    // A refused port arrives as ECONNREFUSED on the connected socket.
    const ssize_t received = ::recv(sock.Get(), buffer.data(), buffer.size(), 0);
    if (received >= 2 && (buffer[0] << 8 | buffer[1]) != transactionId) {
      // Not the answer to this query (a late or forged one): keep waiting for it.
      if (Clock::now() >= deadline) return {};
      continue;
    }
    if (received >= 0) {
      return ParseNodeStatusReply(std::span(buffer.data(), static_cast<std::size_t>(received)),
                                  transactionId);
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return {};
    if (!WaitReady(sock.Get(), POLLIN, deadline)) return {};
  }
}

}  // namespace detail

std::string NetbiosLookup(const std::string& addr) {
  return detail::NetbiosLookupAt(addr, detail::kNetbiosPort);
}

}  // namespace resolver
