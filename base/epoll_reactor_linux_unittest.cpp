#include "base/epoll_reactor_linux.h"

#include <gtest/gtest.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>

namespace base {
namespace {

using namespace std::chrono_literals;

struct SocketPair {
  UniqueFd A, B;
  SocketPair() {
    int fds[2];
    EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds), 0);
    A.Reset(fds[0]);
    B.Reset(fds[1]);
  }
};

class EpollReactorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = EpollReactor::Create();
    ASSERT_TRUE(made.has_value());
    reactor_ = std::move(*made);
  }
  // Turns until `done` holds, a bounded number of times.
  void TurnUntil(const std::function<bool()>& done) {
    for (int turn = 0; turn < 200 && !done(); ++turn) {
      reactor_->RunOnce(Reactor::Clock::now() + 50ms);
    }
  }
  std::unique_ptr<EpollReactor> reactor_;
};

TEST_F(EpollReactorTest, ReadyDescriptorRunsItsHandlerUntilUnwatched) {
  SocketPair pair;
  int calls = 0;
  ASSERT_TRUE(reactor_->Watch(pair.A.Get(), EPOLLIN, [&](std::uint32_t events) {
    EXPECT_TRUE(events & EPOLLIN);
    ++calls;
    reactor_->Unwatch(pair.A.Get());  // from inside its own handler
  }));
  EXPECT_FALSE(reactor_->Watch(pair.A.Get(), EPOLLIN, [](std::uint32_t) {}));
  ASSERT_EQ(::write(pair.B.Get(), "x", 1), 1);
  TurnUntil([&] { return calls > 0; });
  reactor_->RunOnce(Reactor::Clock::now());  // still readable, but no longer watched
  EXPECT_EQ(calls, 1);
  EXPECT_FALSE(reactor_->Modify(pair.A.Get(), EPOLLOUT));
}

TEST_F(EpollReactorTest, ModifySwitchesTheEventsWatched) {
  SocketPair pair;
  std::vector<std::uint32_t> seen;
  ASSERT_TRUE(reactor_->Watch(pair.A.Get(), EPOLLIN, [&](std::uint32_t e) { seen.push_back(e); }));
  reactor_->RunOnce(Reactor::Clock::now());
  EXPECT_TRUE(seen.empty());  // writable, but only reading is watched
  ASSERT_TRUE(reactor_->Modify(pair.A.Get(), EPOLLOUT));
  TurnUntil([&] { return !seen.empty(); });
  ASSERT_FALSE(seen.empty());
  EXPECT_TRUE(seen.front() & EPOLLOUT);
  reactor_->Unwatch(pair.A.Get());
}

TEST_F(EpollReactorTest, TimersFireInTimeOrderAndCancelledOnesNever) {
  const auto now = Reactor::Clock::now();
  std::vector<int> fired;
  reactor_->At(now + 30ms, [&] { fired.push_back(3); });
  const auto cancelled = reactor_->At(now + 10ms, [&] { fired.push_back(99); });
  reactor_->At(now + 20ms, [&] { fired.push_back(2); });
  reactor_->At(now - 1s, [&] {
    fired.push_back(1);
    reactor_->Cancel(cancelled);  // a timer cancels another
  });
  TurnUntil([&] { return fired.size() >= 3; });
  EXPECT_EQ(fired, (std::vector<int>{1, 2, 3}));
  EXPECT_FALSE(reactor_->NextTimer().has_value());
}

TEST_F(EpollReactorTest, PostedTasksRunOnTheLoopInOrderAndStopEndsRun) {
  std::vector<int> ran;  // loop thread only
  std::atomic<std::thread::id> ranOn;
  std::atomic<bool> last = false;
  {
    std::jthread loop([&](std::stop_token stop) { reactor_->Run(stop); });
    for (int i = 0; i < 100; ++i) {
      reactor_->Post([&, i] {
        ran.push_back(i);
        ranOn = std::this_thread::get_id();
        if (i == 99) last = true;
      });
    }
    for (int wait = 0; wait < 500 && !last; ++wait) std::this_thread::sleep_for(10ms);
    ASSERT_TRUE(last);
    EXPECT_NE(ranOn.load(), std::this_thread::get_id());
  }  // the stop wakes the waiting loop, which returns
  ASSERT_EQ(ran.size(), 100U);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(ran[i], i);
}

TEST_F(EpollReactorTest, ReusedDescriptorNumberGetsNoStaleEvent) {
  // Two ready descriptors in one turn: the first handler closes the second and watches a
  // new descriptor that reuses its number; the old event must not reach the new handler.
  SocketPair first, second;
  ASSERT_EQ(::write(first.B.Get(), "x", 1), 1);
  ASSERT_EQ(::write(second.B.Get(), "x", 1), 1);
  int newCalls = 0;
  int oldCalls = 0;
  SocketPair reused;
  const auto onFirst = [&](std::uint32_t) {
    reactor_->Unwatch(first.A.Get());
    reactor_->Unwatch(second.A.Get());
    const int number = second.A.Get();
    second.A.Reset();
    SocketPair fresh;  // quiet: nothing written to it
    ASSERT_EQ(::dup2(fresh.A.Get(), number), number);
    reused.A.Reset(number);
    reactor_->Watch(number, EPOLLIN, [&](std::uint32_t) { ++newCalls; });
    reused.B = std::move(fresh.B);
  };
  ASSERT_TRUE(reactor_->Watch(first.A.Get(), EPOLLIN, onFirst));
  ASSERT_TRUE(reactor_->Watch(second.A.Get(), EPOLLIN, [&](std::uint32_t) {
    // Runs first when epoll lists it first: then the other handler meets nothing stale.
    ++oldCalls;
    reactor_->Unwatch(second.A.Get());
  }));
  for (int turn = 0; turn < 5; ++turn) reactor_->RunOnce(Reactor::Clock::now() + 10ms);
  EXPECT_EQ(newCalls, 0);
  EXPECT_LE(oldCalls, 1);
  reactor_->Unwatch(reused.A.Get());
}

}  // namespace
}  // namespace base
