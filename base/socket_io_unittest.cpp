#include "base/socket_io.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <optional>
#include <span>
#include <string>
#include <string_view>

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

}  // namespace
}  // namespace base
