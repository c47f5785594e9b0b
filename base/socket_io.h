// System calls on descriptors, each wrapped once: opening a socket, poll(2) until a
// deadline, sendto(2), read(2) and write(2), the last four retrying after a signal
// interrupts them; a non-blocking connect(2) with its outcome (SO_ERROR), and one send(2)
// that never raises SIGPIPE.
//
//   auto sock = base::OpenSocket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);  // close-on-exec
//   if (!sock) return fail("opening a UDP socket", sock.error());     // an errno value
//   if (base::WaitReady(sock->Get(), POLLIN, deadline)) ::recvfrom(sock->Get(), ...);
//   if (int error = base::SendTo(sock->Get(), packet, &to, sizeof to)) return error;
//   pollfd fds[2] = {...};
//   base::Poll(fds, std::nullopt);                                    // waits for ever
//   int started = base::StartConnect(tcp.Get(), &to, sizeof to);      // EINPROGRESS: wait for
//   ... EPOLLOUT ...  int outcome = base::TakeSocketError(tcp.Get()); // 0 or ECONNREFUSED, ...
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>

#include "base/unique_fd.h"

namespace base {

// A new socket of `type` (SOCK_NONBLOCK may be or'ed in), always close-on-exec, so no
// child process inherits it; the errno value when the system refuses.
inline std::expected<UniqueFd, int> OpenSocket(int domain, int type, int protocol) {
  UniqueFd fd(::socket(domain, type | SOCK_CLOEXEC, protocol));
  if (!fd.Valid()) return std::unexpected(errno);
  return fd;
}

// Polls `fds` until one is ready or `deadline` passes (never, for nullopt). Polls at
// least once, so what is already waiting counts even when the deadline has passed. The
// number of ready descriptors (0 when the time passed), or the errno value of a failed
// poll.
inline std::expected<int, int> Poll(std::span<pollfd> fds,
                                    std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(
          *deadline - std::chrono::steady_clock::now());
      timeout = static_cast<int>(std::clamp<std::int64_t>(left.count(), 0, INT32_MAX));
    }
    const int ready = ::poll(fds.data(), static_cast<nfds_t>(fds.size()), timeout);
    if (ready >= 0) return ready;
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// Waits until `fd` is ready for `events` or `deadline` passes, as Poll. False when the
// time passed or poll failed; a socket error itself surfaces in the following call.
inline bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  pollfd polled{fd, events, 0};
  const auto ready = Poll(std::span(&polled, 1), deadline);
  return ready && *ready > 0;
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

// Reads what is there, up to `buffer`'s size: the bytes read (0 at the end of the
// input), or the errno value of a failed read (EAGAIN on an empty non-blocking one).
inline std::expected<std::size_t, int> ReadSome(int fd, std::span<char> buffer) {
  for (;;) {
    const ssize_t n = ::read(fd, buffer.data(), buffer.size());
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

// Writes all of `bytes`, in as many writes as it takes; 0, or the errno value of the
// failed write (EPIPE, and EIO for a write that took nothing).
inline int WriteAll(int fd, std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return EIO;
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return 0;
}

// Starts connecting the non-blocking socket `fd` to `to`: 0 when connected at once,
// EINPROGRESS while the handshake runs (the socket turns writable when it ends; then
// TakeSocketError tells how), or the errno value of a refusal known at once.
inline int StartConnect(int fd, const void* to, socklen_t toLength) {
  if (::connect(fd, static_cast<const sockaddr*>(to), toLength) == 0) return 0;
  // A signal during a non-blocking connect leaves it running, as EINPROGRESS does.
  return errno == EINTR ? EINPROGRESS : errno;
}

// The pending error of a socket, cleared as it is read (SO_ERROR): 0 for none (a
// connect that succeeded), ECONNREFUSED for a reset, the errno value of a failed query.
inline int TakeSocketError(int fd) {
  int error = 0;
  socklen_t length = sizeof error;
  if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0) return errno;
  return error;
}

// Sends what the socket takes now of `bytes` (without SIGPIPE when the peer has gone):
// the number of bytes taken, or the errno value (EAGAIN when its buffer is full).
inline std::expected<std::size_t, int> SendSome(int fd, std::span<const char> bytes) {
  for (;;) {
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return std::unexpected(errno);
  }
}

}  // namespace base
