#include "service/stop_wait.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>

namespace service {

bool WaitForStop(std::stop_token stop, std::chrono::seconds timeout) {
  // Nothing else is guarded: the condition only carries the stop request's wake-up.
  std::mutex mu;
  std::condition_variable_any wakeUp;
  std::unique_lock lock(mu);
  // Waited in slices of a day so that adding a huge interval to the clock's "now"
  // never overflows.
  constexpr std::chrono::seconds kSlice = std::chrono::hours(24);
  for (auto left = timeout; left > std::chrono::seconds::zero(); left -= kSlice) {
    const auto slice = std::min(left, kSlice);
    if (wakeUp.wait_for(lock, stop, slice, [] { return false; }) || stop.stop_requested()) {
      return true;
    }
  }
  return stop.stop_requested();
}

}  // namespace service
