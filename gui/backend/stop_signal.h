// A one-shot signal one task fires and another waits on together with a timeout.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace backend {

class StopSignal {
 public:
  // Fires the signal; later calls change nothing.
  void Fire();
  bool Fired();
  // Waits until the signal fires or the timeout has elapsed; true when it fired.
  // Any length of timeout works, however far beyond what the clock can express.
  bool WaitFor(std::chrono::seconds timeout);
  bool WaitFor(std::chrono::nanoseconds timeout);

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool fired_ = false;
};

}  // namespace backend
