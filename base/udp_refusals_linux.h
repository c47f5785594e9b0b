// The refusals an unconnected UDP socket hears of on Linux (ICMP port or host unreachable,
// or a local error): sending one datagram past the refusals of earlier ones that a send
// reports, and reading them, with the destination each names, from the socket's error
// queue (IP_RECVERR must be set on it for either to happen).
//
//   auto fd = base::OpenSocket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, IPPROTO_UDP);
//   ... setsockopt(fd->Get(), IPPROTO_IP, IP_RECVERR, &one, sizeof one) ...
//   if (int error = base::SendDatagramPastRefusals(fd->Get(), query, to)) return error;
//   ... poll: POLLERR ...
//   base::ReadRefusals(fd->Get(), 64, [](const sockaddr_in& to) { ... nothing comes from to ... });
#pragma once

#include <netinet/in.h>

#include <cstdint>
#include <functional>
#include <span>

namespace base {

// Sends `bytes` as one datagram to `to` without raising SIGPIPE; 0, or the errno value of
// the failed send. The next send of an unconnected socket reports a refusal of an earlier
// datagram, to any address, and sends nothing: such a send is tried again, a few times,
// since each report clears one.
int SendDatagramPastRefusals(int fd, std::span<const std::uint8_t> bytes, const sockaddr_in& to);

// Reads at most `most` entries of the error queue of `fd` and calls `refused` for each
// refusal of a datagram to an IPv4 address (ICMP unreachable or a local error) with the
// address and port it was sent to. Returns when the queue is empty.
void ReadRefusals(int fd, int most, const std::function<void(const sockaddr_in& to)>& refused);

}  // namespace base
