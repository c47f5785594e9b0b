#include "gui/backend/stop_signal.h"

#include <algorithm>

namespace backend {

void StopSignal::Fire() {
  {
    std::lock_guard lock(mu_);
    fired_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::Fired() {
  std::lock_guard lock(mu_);
  return fired_;
}

bool StopSignal::WaitFor(std::chrono::nanoseconds timeout) {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, timeout, [this] { return fired_; });
}

bool StopSignal::WaitFor(std::chrono::seconds timeout) {
  // Waited in slices of a day so that adding a huge interval to the clock's "now"
  // never overflows.
  constexpr std::chrono::seconds kSlice = std::chrono::hours(24);
  std::unique_lock lock(mu_);
  for (auto left = timeout; left > std::chrono::seconds::zero(); left -= kSlice) {
    const auto slice = std::min(left, kSlice);
    if (cv_.wait_for(lock, slice, [this] { return fired_; })) return true;
  }
  return fired_;
}

}  // namespace backend
