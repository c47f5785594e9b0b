#include "base/epoll_reactor_linux.h"

#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>

namespace base {
namespace {

constexpr int kEventsPerTurn = 64;
constexpr std::uint64_t kWakeTag = ~std::uint64_t{0};

// The epoll tag of a watched descriptor: its generation beside its number, so that an
// event for a descriptor unwatched (and its number reused) earlier in the same turn is
// recognised as stale.
std::uint64_t Tag(int fd, std::uint32_t generation) {
  return (static_cast<std::uint64_t>(generation) << 32) | static_cast<std::uint32_t>(fd);
}

}  // namespace

std::expected<std::unique_ptr<EpollReactor>, Error> EpollReactor::Create() {
  const auto failed = [](const char* what) {
    return std::unexpected(
        Error(std::string("starting an event loop: ") + what + ": " + std::strerror(errno)));
  };
  UniqueFd epoll(::epoll_create1(EPOLL_CLOEXEC));
  if (!epoll.Valid()) return failed("epoll");
  UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!wake.Valid()) return failed("eventfd");
  epoll_event event{};
  event.events = EPOLLIN;
  event.data.u64 = kWakeTag;
  if (::epoll_ctl(epoll.Get(), EPOLL_CTL_ADD, wake.Get(), &event) != 0) return failed("epoll_ctl");
  return std::unique_ptr<EpollReactor>(new EpollReactor(std::move(epoll), std::move(wake)));
}

EpollReactor::EpollReactor(UniqueFd epoll, UniqueFd wake)
    : epoll_(std::move(epoll)), wake_(std::move(wake)) {}

bool EpollReactor::Watch(int fd, std::uint32_t events, FdHandler handler) {
  if (fd < 0 || watched_.contains(fd)) return false;
  const std::uint32_t generation = nextGeneration_++;
  epoll_event event{};
  event.events = events;
  event.data.u64 = Tag(fd, generation);
  if (::epoll_ctl(epoll_.Get(), EPOLL_CTL_ADD, fd, &event) != 0) return false;
  watched_.emplace(fd, Watched{generation, std::move(handler)});
  return true;
}

bool EpollReactor::Modify(int fd, std::uint32_t events) {
  const auto found = watched_.find(fd);
  if (found == watched_.end()) return false;
  epoll_event event{};
  event.events = events;
  event.data.u64 = Tag(fd, found->second.Generation);
  return ::epoll_ctl(epoll_.Get(), EPOLL_CTL_MOD, fd, &event) == 0;
}

void EpollReactor::Unwatch(int fd) {
  if (watched_.erase(fd) == 0) return;
  ::epoll_ctl(epoll_.Get(), EPOLL_CTL_DEL, fd, nullptr);
}

Reactor::TimerId EpollReactor::At(Clock::time_point when, std::function<void()> fire) {
  const TimerId id = nextTimer_++;
  timers_.emplace(id, std::move(fire));
  due_.push(Due{when, id});
  return id;
}

void EpollReactor::Cancel(TimerId timer) { timers_.erase(timer); }

void EpollReactor::Post(std::function<void()> task) {
  {
    std::lock_guard lock(mu_);
    posted_.push_back(std::move(task));
  }
  Wake();
}

void EpollReactor::Wake() {
  const std::uint64_t one = 1;
  // A full counter still wakes the loop; nothing else can go wrong here.
  [[maybe_unused]] const ssize_t written = ::write(wake_.Get(), &one, sizeof(one));
}

std::optional<Reactor::Clock::time_point> EpollReactor::NextTimer() const {
  if (due_.empty()) return std::nullopt;
  return due_.top().When;
}

void EpollReactor::Run(std::stop_token stop) {
  std::stop_callback wakeOnStop(stop, [this] { Wake(); });
  while (!stop.stop_requested()) RunOnce(std::nullopt);
}

void EpollReactor::RunOnce(std::optional<Clock::time_point> until) {
  // Cancelled timers leave their place in the queue behind: they are dropped here, so
  // that they never shorten a wait.
  while (!due_.empty() && !timers_.contains(due_.top().Id)) due_.pop();
  std::optional<Clock::time_point> next = NextTimer();
  if (until && (!next || *until < *next)) next = until;
  int waitMillis = -1;
  if (next) {
    const auto now = Clock::now();
    // Rounded up, so that a wait never ends before its time.
    waitMillis =
        *next <= now
            ? 0
            : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(*next - now).count());
  }
  std::array<epoll_event, kEventsPerTurn> events{};
  const int ready =
      ::epoll_wait(epoll_.Get(), events.data(), static_cast<int>(events.size()), waitMillis);
  RunPosted();
  for (int i = 0; i < ready; ++i) {
    const std::uint64_t tag = events[i].data.u64;
    if (tag == kWakeTag) {
      std::uint64_t count = 0;
      [[maybe_unused]] const ssize_t got = ::read(wake_.Get(), &count, sizeof(count));
      RunPosted();
      continue;
    }
    const int fd = static_cast<int>(tag & 0xffffffffU);
    const auto found = watched_.find(fd);
    if (found == watched_.end() || found->second.Generation != (tag >> 32)) continue;
    // A copy: the handler may unwatch its own descriptor, which destroys the stored one.
    const FdHandler handler = found->second.Handler;
    handler(events[i].events);
  }
  RunDueTimers();
}

void EpollReactor::RunPosted() {
  std::vector<std::function<void()>> tasks;
  {
    std::lock_guard lock(mu_);
    tasks.swap(posted_);
  }
  for (auto& task : tasks) task();
}

void EpollReactor::RunDueTimers() {
  const auto now = Clock::now();
  while (!due_.empty() && due_.top().When <= now) {
    const TimerId id = due_.top().Id;
    due_.pop();
    const auto found = timers_.find(id);
    if (found == timers_.end()) continue;
    std::function<void()> fire = std::move(found->second);
    timers_.erase(found);
    fire();
  }
}

}  // namespace base
