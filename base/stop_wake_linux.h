// base::StopWake: a descriptor that turns readable once a stop is requested, so that a
// poll(2) over it beside the descriptors a loop waits for ends at the stop at once,
// rather than at the loop's next look at its stop token.
//
//   base::StopWake stopped(stop);
//   if (base::WaitReady(sock, POLLIN, deadline, stopped)) ... read ...;  // else: time or stop
//   std::vector<pollfd> fds = {{sock, POLLIN, 0}, stopped.Entry()};
#pragma once

#include <poll.h>

#include <chrono>
#include <span>
#include <stop_token>

#include "base/socket_io.h"
#include "base/unique_fd.h"

namespace base {

// Threading: made and polled on one thread; the stop may come from any.
class StopWake {
 public:
  // With no descriptor to be had (eventfd refused) Fd() is -1, which poll(2) skips:
  // waits then end at their deadlines only.
  explicit StopWake(std::stop_token stop);
  StopWake(const StopWake&) = delete;
  StopWake& operator=(const StopWake&) = delete;

  int Fd() const { return fd_.Get(); }
  // Its place in a poll set.
  pollfd Entry() const { return pollfd{fd_.Get(), POLLIN, 0}; }

 private:
  struct Signal {
    int Fd;
    void operator()() const noexcept;
  };

  UniqueFd fd_;  // before signal_, which may write to it as it is made
  std::stop_callback<Signal> signal_;
};

// Waits until `fd` is ready for `events`, `deadline` passes or the stop behind
// `stopped` is requested, as Poll. True only when `fd` is ready.
inline bool WaitReady(int fd, short events, std::chrono::steady_clock::time_point deadline,
                      const StopWake& stopped) {
  pollfd polled[2] = {{fd, events, 0}, stopped.Entry()};
  const auto ready = Poll(std::span(polled), deadline);
  return ready && *ready > 0 && (polled[0].revents & (events | POLLERR | POLLHUP)) != 0;
}

}  // namespace base
