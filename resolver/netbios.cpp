#include "resolver/netbios.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <string_view>
#include <utility>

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

// Milliseconds left until the deadline, rounded up so a wait never ends early.
int RemainingMillis(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// Waits until the socket is ready for `events` or the deadline passes; false on the
// deadline or a socket error.
bool WaitReady(int fd, short events, Clock::time_point deadline) {
  for (;;) {
    if (Clock::now() >= deadline) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, RemainingMillis(deadline));
    if (n > 0) return true;  // errors surface in the following send or receive
    if (n == 0) return false;
    if (errno != EINTR) return false;
  }
}

}  // namespace

std::array<std::uint8_t, kNodeStatusRequestSize> NodeStatusRequest() {
  std::array<std::uint8_t, kNodeStatusRequestSize> request{};
  request[1] = 0x01;   // NAME_TRN_ID 1; flags 0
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

std::string ParseNodeStatusReply(std::span<const std::uint8_t> reply) {
  constexpr std::size_t kNumNamesOffset = 56;
  constexpr std::size_t kFirstNameOffset = 57;
  constexpr std::size_t kNameLength = 15;
  constexpr std::size_t kFirstEntryEnd = 75;  // name, suffix byte and two flag bytes
  if (reply.size() < kFirstNameOffset) return {};
  if (reply[kNumNamesOffset] == 0) return {};
  if (reply.size() < kFirstEntryEnd) return {};

  std::string name(reinterpret_cast<const char*>(reply.data() + kFirstNameOffset), kNameLength);
  // NUL bytes are not white space and stay.
  return std::string(base::TrimSpace(name));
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

  const auto request = NodeStatusRequest();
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
    if (received >= 0) {
      return ParseNodeStatusReply(std::span(buffer.data(), static_cast<std::size_t>(received)));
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
