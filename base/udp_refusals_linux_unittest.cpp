#include "base/udp_refusals_linux.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "base/socket_io.h"
#include "base/unique_fd.h"

namespace base {
namespace {

using std::chrono::steady_clock;

sockaddr_in LocalAddress(int fd) {
  sockaddr_in at{};
  socklen_t length = sizeof at;
  EXPECT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length), 0);
  return at;
}

// A UDP socket on a loopback port of its own, non-blocking, with IP_RECVERR set when
// `hearRefusals`.
UniqueFd LoopbackSocket(bool hearRefusals) {
  auto sock = OpenSocket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, IPPROTO_UDP);
  EXPECT_TRUE(sock.has_value());
  if (!sock) return UniqueFd();
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::bind(sock->Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  const int one = 1;
  if (hearRefusals) {
    EXPECT_EQ(::setsockopt(sock->Get(), IPPROTO_IP, IP_RECVERR, &one, sizeof one), 0);
  }
  return *std::move(sock);
}

// A loopback address whose port was free a moment ago: a datagram to it is refused.
sockaddr_in ClosedPort() {
  const UniqueFd gone = LoopbackSocket(false);
  return LocalAddress(gone.Get());
}

// Waits until a refusal is pending on `fd` (poll reports POLLERR for it) or `deadline`.
bool AwaitRefusal(int fd, steady_clock::time_point deadline) {
  pollfd polled{fd, 0, 0};
  const auto ready = Poll(std::span(&polled, 1), deadline);
  return ready && *ready > 0 && (polled.revents & POLLERR) != 0;
}

TEST(UdpRefusals, EachRefusedDestinationIsReadFromTheErrorQueue) {
  const UniqueFd sock = LoopbackSocket(true);
  const std::array<std::uint8_t, 3> datagram{1, 2, 3};
  const sockaddr_in first = ClosedPort();
  const sockaddr_in second = ClosedPort();
  std::vector<std::uint16_t> refused;
  const auto record = [&](const sockaddr_in& to) {
    EXPECT_EQ(ntohl(to.sin_addr.s_addr), INADDR_LOOPBACK);
    refused.push_back(ntohs(to.sin_port));
  };

  // Nothing refused yet: nothing to read, and the read does not wait.
  ReadRefusals(sock.Get(), 8, record);
  EXPECT_TRUE(refused.empty());

  // The second send meets the first one's refusal, if it has come, and goes past it.
  ASSERT_EQ(SendDatagramPastRefusals(sock.Get(), datagram, first), 0);
  ASSERT_EQ(SendDatagramPastRefusals(sock.Get(), datagram, second), 0);
  const auto deadline = steady_clock::now() + std::chrono::seconds(5);
  while (refused.size() < 2 && AwaitRefusal(sock.Get(), deadline)) {
    const std::size_t before = refused.size();
    ReadRefusals(sock.Get(), 1, record);
    ASSERT_LE(refused.size(), before + 1) << "at most `most` entries a call";
  }
  EXPECT_EQ(refused, (std::vector{ntohs(first.sin_port), ntohs(second.sin_port)}));
}

TEST(UdpRefusals, ASendPastAnEarlierRefusalStillLeaves) {
  const UniqueFd sock = LoopbackSocket(true);
  const UniqueFd listener = LoopbackSocket(false);
  const sockaddr_in to = LocalAddress(listener.Get());
  const std::array<std::uint8_t, 3> datagram{1, 2, 3};
  const auto deadline = steady_clock::now() + std::chrono::seconds(5);
  const auto ignore = [](const sockaddr_in&) {};

  // A pending refusal fails the next plain send, which sends nothing.
  ASSERT_EQ(SendDatagramPastRefusals(sock.Get(), datagram, ClosedPort()), 0);
  ASSERT_TRUE(AwaitRefusal(sock.Get(), deadline));
  EXPECT_EQ(SendTo(sock.Get(), datagram, &to, sizeof to, MSG_NOSIGNAL), ECONNREFUSED);
  ReadRefusals(sock.Get(), 8, ignore);

  ASSERT_EQ(SendDatagramPastRefusals(sock.Get(), datagram, ClosedPort()), 0);
  ASSERT_TRUE(AwaitRefusal(sock.Get(), deadline));
  ASSERT_EQ(SendDatagramPastRefusals(sock.Get(), datagram, to), 0);
  ASSERT_TRUE(WaitReady(listener.Get(), POLLIN, deadline));
  std::array<std::uint8_t, 8> got{};
  EXPECT_EQ(::recv(listener.Get(), got.data(), got.size(), MSG_DONTWAIT), 3);
  EXPECT_EQ(::recv(listener.Get(), got.data(), got.size(), MSG_DONTWAIT), -1) << "one arrived";

  // An error that is no refusal is not tried again: it is the answer.
  sockaddr_in nowhere{};
  nowhere.sin_family = AF_UNIX;
  EXPECT_EQ(SendDatagramPastRefusals(sock.Get(), datagram, nowhere), EAFNOSUPPORT);
}

}  // namespace
}  // namespace base
