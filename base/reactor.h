// What an event loop offers the code that runs on it: descriptors watched for readiness,
// timers, and tasks handed in from other threads. The scan's one loop (the name lookups'
// thread) offers it, so that every query and probe of a scan shares that thread.
//
//   reactor.Watch(fd, EPOLLOUT, [&](std::uint32_t events) { ... connected or refused ... });
//   const auto timer = reactor.At(reactor.Now() + std::chrono::seconds(1), [&] { ... });
//   reactor.Cancel(timer);
//   reactor.Unwatch(fd);  // before the descriptor is closed
//   reactor.Post([&] { ... runs on the loop's thread ... });  // from any thread
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

namespace base {

// Threading: Post may be called from any thread; everything else only on the loop's
// thread, from inside a handler, a timer or a posted task. Handlers, timers and tasks
// run on the loop's thread, one at a time, and may call back into the reactor: a handler
// may unwatch its own descriptor (or any other) and a timer may cancel any timer.
class Reactor {
 public:
  using Clock = std::chrono::steady_clock;
  // Called with the epoll events that happened (EPOLLIN, EPOLLOUT, EPOLLERR, EPOLLHUP).
  using FdHandler = std::function<void(std::uint32_t events)>;
  using TimerId = std::uint64_t;  // never 0

  virtual ~Reactor() = default;

  // Watches `fd` for `events` until Unwatch; false when the loop cannot watch it
  // (already watched, or epoll refused it).
  virtual bool Watch(int fd, std::uint32_t events, FdHandler handler) = 0;
  // The events a watched descriptor is watched for from now on; false when not watched.
  virtual bool Modify(int fd, std::uint32_t events) = 0;
  // Stops watching; its handler is not called again. Nothing happens for an unwatched fd.
  virtual void Unwatch(int fd) = 0;

  // Runs `fire` once at `when` or soon after (at once for a time passed).
  virtual TimerId At(Clock::time_point when, std::function<void()> fire) = 0;
  // The timer does not fire; nothing happens for one that fired or was cancelled.
  virtual void Cancel(TimerId timer) = 0;

  // Runs `task` on the loop's thread soon, in the order posted. Tasks still queued
  // when the loop ends are dropped without running.
  virtual void Post(std::function<void()> task) = 0;

  Clock::time_point Now() const { return Clock::now(); }
};

}  // namespace base
