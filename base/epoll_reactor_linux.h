// base::EpollReactor: a base::Reactor over one epoll instance, run by the thread that
// owns the loop. The scan's lookup loop runs on one; tests run one on a thread of theirs.
//
//   auto reactor = base::EpollReactor::Create();
//   if (!reactor) return reactor.error();
//   std::jthread loop([&](std::stop_token stop) { (*reactor)->Run(stop); });
//   (*reactor)->Post([&] { (*reactor)->Watch(fd, EPOLLIN, ...); });
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <queue>
#include <stop_token>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/reactor.h"
#include "base/unique_fd.h"

namespace base {

// Threading: as base::Reactor; Run and RunOnce are called by one thread, the loop's.
class EpollReactor final : public Reactor {
 public:
  // Fails when epoll or its wake-up descriptor cannot be made ("starting an event loop: ...").
  static std::expected<std::unique_ptr<EpollReactor>, Error> Create();
  ~EpollReactor() override = default;
  EpollReactor(const EpollReactor&) = delete;
  EpollReactor& operator=(const EpollReactor&) = delete;

  bool Watch(int fd, std::uint32_t events, FdHandler handler) override;
  bool Modify(int fd, std::uint32_t events) override;
  void Unwatch(int fd) override;
  TimerId At(Clock::time_point when, std::function<void()> fire) override;
  void Cancel(TimerId timer) override;
  void Post(std::function<void()> task) override;

  // Runs turns until stop is requested; a stop wakes a waiting loop at once.
  void Run(std::stop_token stop);
  // One turn: waits until a descriptor is ready, a timer is due, a task is posted, or
  // `until` (none: no limit of its own), then runs what is ready: posted tasks, handlers
  // (at most a few dozen events), due timers. For a loop that does work of its own
  // between turns.
  void RunOnce(std::optional<Clock::time_point> until);
  // Ends a RunOnce that is waiting, from any thread.
  void Wake();

  // When the next timer is due; none when no timer is set.
  std::optional<Clock::time_point> NextTimer() const;

 private:
  EpollReactor(UniqueFd epoll, UniqueFd wake);

  struct Watched {
    std::uint32_t Generation = 0;
    FdHandler Handler;
  };
  struct Due {
    Clock::time_point When;
    TimerId Id = 0;
    bool operator>(const Due& other) const {
      return When != other.When ? When > other.When : Id > other.Id;
    }
  };

  void RunPosted();
  void RunDueTimers();

  UniqueFd epoll_;
  UniqueFd wake_;
  // Loop thread only.
  std::unordered_map<int, Watched> watched_;
  std::uint32_t nextGeneration_ = 1;
  std::unordered_map<TimerId, std::function<void()>> timers_;
  std::priority_queue<Due, std::vector<Due>, std::greater<>> due_;
  TimerId nextTimer_ = 1;

  std::mutex mu_;
  std::vector<std::function<void()>> posted_;  // guarded by mu_
};

}  // namespace base
