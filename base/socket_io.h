// base::WaitReady and base::SendTo: poll(2) until a deadline and sendto(2), each wrapped
// once, retrying after a signal interrupts them.
//
//   if (base::WaitReady(sock.Get(), POLLIN, deadline)) ::recvfrom(sock.Get(), ...);
//   if (int error = base::SendTo(sock.Get(), packet, &to, sizeof to)) return error;
#pragma once

#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <span>

namespace base {

// Waits until `fd` is ready for `events` or `deadline` passes. Polls at least once, so
// what is already waiting counts even when the deadline has passed. False when the time
// passed or poll failed; a socket error itself surfaces in the following call.
inline bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd polled{fd, events, 0};
    const int ready = ::poll(&polled, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// Sends `bytes` as one datagram to `to`; 0, or the errno value of the failed send.
inline int SendTo(int fd, std::span<const std::uint8_t> bytes, const void* to, socklen_t toLength,
                  int flags = 0) {
  for (;;) {
    if (::sendto(fd, bytes.data(), bytes.size(), flags, static_cast<const sockaddr*>(to),
                 toLength) >= 0) {
      return 0;
    }
    if (errno != EINTR) return errno;
  }
}

}  // namespace base
