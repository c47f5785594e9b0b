#include "base/socket_io.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "base/stop_wake_linux.h"
#include "base/unique_fd.h"

namespace base {
namespace {

using std::chrono::steady_clock;

struct Pipe {
  UniqueFd Read;
  UniqueFd Write;
};

Pipe MakePipe(int flags = 0) {
  std::array<int, 2> fds{};
  EXPECT_EQ(::pipe2(fds.data(), O_CLOEXEC | flags), 0);
  return Pipe{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

TEST(SocketIO, OpenSocketIsCloseOnExecAndReportsTheRefusal) {
  auto sock = OpenSocket(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK, 0);
  ASSERT_TRUE(sock.has_value()) << sock.error();
  EXPECT_NE(::fcntl(sock->Get(), F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_NE(::fcntl(sock->Get(), F_GETFL) & O_NONBLOCK, 0);

  auto refused = OpenSocket(AF_UNIX, SOCK_DGRAM, 12345);
  ASSERT_FALSE(refused.has_value());
  EXPECT_NE(refused.error(), 0);
}

TEST(SocketIO, PollWaitsForDataOrTheDeadline) {
  Pipe pipe = MakePipe();
  pollfd polled{pipe.Read.Get(), POLLIN, 0};
  // Nothing there: the deadline ends the wait, even one already past.
  EXPECT_EQ(Poll(std::span(&polled, 1), steady_clock::now() + std::chrono::milliseconds(20)), 0);
  EXPECT_EQ(Poll(std::span(&polled, 1), steady_clock::now() - std::chrono::seconds(1)), 0);
  EXPECT_FALSE(WaitReady(pipe.Read.Get(), POLLIN, steady_clock::now()));

  ASSERT_EQ(WriteAll(pipe.Write.Get(), std::string_view("x")), 0);
  // What is waiting counts, with a past deadline and with none at all.
  EXPECT_EQ(Poll(std::span(&polled, 1), steady_clock::now() - std::chrono::seconds(1)), 1);
  EXPECT_EQ(Poll(std::span(&polled, 1), std::nullopt), 1);
  EXPECT_TRUE(WaitReady(pipe.Read.Get(), POLLIN, steady_clock::now()));

  pollfd closed{-1, POLLIN, 0};  // a negative descriptor is skipped, not an error
  EXPECT_EQ(Poll(std::span(&closed, 1), steady_clock::now()), 0);
}

TEST(SocketIO, ReadSomeAndWriteAll) {
  Pipe pipe = MakePipe(O_NONBLOCK);
  std::array<char, 8> buffer{};
  auto empty = ReadSome(pipe.Read.Get(), buffer);
  ASSERT_FALSE(empty.has_value());
  EXPECT_EQ(empty.error(), EAGAIN);

  // More than one read's worth arrives whole, in order.
  const std::string text(20, 'a');
  ASSERT_EQ(WriteAll(pipe.Write.Get(), text), 0);
  std::string got;
  while (got.size() < text.size()) {
    auto n = ReadSome(pipe.Read.Get(), buffer);
    ASSERT_TRUE(n.has_value());
    got.append(buffer.data(), *n);
  }
  EXPECT_EQ(got, text);

  pipe.Write.Reset();
  EXPECT_EQ(ReadSome(pipe.Read.Get(), buffer), 0u) << "the end of the input";
  EXPECT_EQ(WriteAll(-1, std::string_view("x")), EBADF);
}

TEST(SocketIO, ConnectOutcomesAndASendToAPeerThatHasGone) {
  // A listener that is there, and a port that was free a moment ago.
  auto listener = OpenSocket(AF_INET, SOCK_STREAM, 0);
  ASSERT_TRUE(listener.has_value());
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener->Get(), reinterpret_cast<const sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(::listen(listener->Get(), 4), 0);
  socklen_t length = sizeof at;
  ASSERT_EQ(::getsockname(listener->Get(), reinterpret_cast<sockaddr*>(&at), &length), 0);
  auto unused = OpenSocket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in closed = at;
  closed.sin_port = 0;
  ASSERT_EQ(::bind(unused->Get(), reinterpret_cast<const sockaddr*>(&closed), sizeof closed), 0);
  length = sizeof closed;
  ASSERT_EQ(::getsockname(unused->Get(), reinterpret_cast<sockaddr*>(&closed), &length), 0);

  const auto outcome = [](const sockaddr_in& to) {
    auto sock = OpenSocket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    EXPECT_TRUE(sock.has_value());
    const int started = StartConnect(sock->Get(), &to, sizeof to);
    if (started != EINPROGRESS) return std::pair(started, std::move(*sock));
    EXPECT_TRUE(WaitReady(sock->Get(), POLLOUT, steady_clock::now() + std::chrono::seconds(5)));
    return std::pair(TakeSocketError(sock->Get()), std::move(*sock));
  };
  auto [open, connected] = outcome(at);
  EXPECT_EQ(open, 0);
  EXPECT_EQ(outcome(closed).first, ECONNREFUSED);

  // The listener goes: the peer resets, and sending says so instead of raising SIGPIPE.
  listener->Reset();
  const std::string_view text = "GET / HTTP/1.1\r\n\r\n";
  std::expected<std::size_t, int> sent = SendSome(connected.Get(), text);
  for (int i = 0; i < 8 && sent.has_value(); ++i) {
    WaitReady(connected.Get(), POLLIN, steady_clock::now() + std::chrono::milliseconds(50));
    sent = SendSome(connected.Get(), text);
  }
  ASSERT_FALSE(sent.has_value());
  EXPECT_TRUE(sent.error() == EPIPE || sent.error() == ECONNRESET) << sent.error();
}

TEST(StopWakeTest, AStopFromAnotherThreadEndsAWaitWithoutADeadline) {
  const Pipe silent = MakePipe();
  std::stop_source source;
  StopWake stopped(source.get_token());
  ASSERT_GE(stopped.Fd(), 0);
  std::jthread stopper([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    source.request_stop();
  });
  // An hour's deadline: only the stop can end this wait.
  EXPECT_FALSE(
      WaitReady(silent.Read.Get(), POLLIN, steady_clock::now() + std::chrono::hours(1), stopped));
  EXPECT_TRUE(source.stop_requested());
}

TEST(StopWakeTest, AStopBeforehandIsSeenAndAReadyDescriptorStillCounts) {
  Pipe pipe = MakePipe();
  std::stop_source source;
  source.request_stop();
  StopWake stopped(source.get_token());
  EXPECT_FALSE(
      WaitReady(pipe.Read.Get(), POLLIN, steady_clock::now() + std::chrono::hours(1), stopped));
  ASSERT_EQ(::write(pipe.Write.Get(), "x", 1), 1);
  EXPECT_TRUE(
      WaitReady(pipe.Read.Get(), POLLIN, steady_clock::now() + std::chrono::hours(1), stopped));
}

TEST(StopWakeTest, WithoutAStopTheDeadlineEndsTheWait) {
  const Pipe silent = MakePipe();
  StopWake never(std::stop_token{});
  EXPECT_FALSE(WaitReady(silent.Read.Get(), POLLIN,
                         steady_clock::now() + std::chrono::milliseconds(10), never));
}

}  // namespace
}  // namespace base
