// The one way a routing-netlink dump is asked for: a request of one message type whose
// body is the family header the kernel expects (ifaddrmsg, ndmsg, ndtmsg, rtmsg, ...),
// sent to the kernel on a NETLINK_ROUTE socket; and the one way its answer is read, a
// message at a time, with bounded reads of the kernel's structures out of the bytes.
//
//   ndmsg family{};
//   family.ndm_family = AF_INET;
//   if (int error = base::RequestNetlinkDump(sock.Get(), RTM_GETNEIGH, sequence, family)) ...
//   auto read = base::ReadNetlinkDump(sock.Get(), sequence, deadline,
//       [](std::uint16_t type, std::span<const std::uint8_t> message) { ... });
//   if (!read) ... read.error().Message();  // "no answer"
#pragma once

#include <linux/netlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/socket_io.h"

namespace base {

// Sends the dump request; 0, or the errno value of the failed send.
template <typename FamilyHeader>
int RequestNetlinkDump(int fd, std::uint16_t type, std::uint32_t sequence,
                       const FamilyHeader& header) {
  struct {
    nlmsghdr Header;
    FamilyHeader Body;
  } request{};
  request.Header.nlmsg_len = sizeof request;
  request.Header.nlmsg_type = type;
  request.Header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  request.Header.nlmsg_seq = sequence;
  request.Body = header;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(&request),
                                            sizeof request);
  return SendTo(fd, bytes, &kernel, sizeof kernel);
}

// Netlink's 4-byte alignment of messages and attributes.
constexpr std::size_t NetlinkAlign(std::size_t n) { return (n + 3) & ~std::size_t{3}; }

// The kernel structure T at `offset` of `bytes`; nullopt when the bytes end before it.
template <class T>
std::optional<T> ReadNetlinkValue(std::span<const std::uint8_t> bytes, std::size_t offset) {
  if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) return std::nullopt;
  T value;
  std::memcpy(&value, bytes.data() + offset, sizeof(T));
  return value;
}

// Reads the answer to the dump request `sequence` on `fd` until its end, handing each of
// its messages (netlink header first, whole) to `onMessage` with its type. Messages of
// another sequence are skipped; a datagram is read up to its first malformed header.
// Fails with "no answer" when nothing came by `deadline`, "refused" at an error message,
// the errno text of a failed read, or "no end" after 4096 datagrams (a dump of one
// machine's table is a few).
inline std::expected<void, Error> ReadNetlinkDump(
    int fd, std::uint32_t sequence, std::chrono::steady_clock::time_point deadline,
    const std::function<void(std::uint16_t type, std::span<const std::uint8_t> message)>&
        onMessage) {
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (int datagrams = 0; datagrams < 4096; ++datagrams) {
    if (!WaitReady(fd, POLLIN, deadline)) return std::unexpected(Error("no answer"));
    const ssize_t received = ::recv(fd, buffer.data(), buffer.size(), 0);
    if (received < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(Error(std::strerror(errno)));
    }
    const auto datagram =
        std::span<const std::uint8_t>(buffer).first(static_cast<std::size_t>(received));
    for (std::size_t at = 0; at < datagram.size();) {
      const auto header = ReadNetlinkValue<nlmsghdr>(datagram, at);
      if (!header || header->nlmsg_len < sizeof(nlmsghdr) ||
          header->nlmsg_len > datagram.size() - at) {
        break;
      }
      const auto message = datagram.subspan(at, header->nlmsg_len);
      at += NetlinkAlign(header->nlmsg_len);
      if (header->nlmsg_seq != sequence) continue;
      if (header->nlmsg_type == NLMSG_DONE) return {};
      if (header->nlmsg_type == NLMSG_ERROR) return std::unexpected(Error("refused"));
      onMessage(header->nlmsg_type, message);
    }
  }
  return std::unexpected(Error("no end"));
}

}  // namespace base
