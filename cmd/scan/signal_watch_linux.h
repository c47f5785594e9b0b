// SIGINT and SIGTERM delivered to a callback on a thread of its own, read from a
// signalfd, so that nothing runs in signal-handler context.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "base/error.h"
#include "base/unique_fd.h"

namespace scancmd {

class SignalWatch {
  struct Key {};  // only Start makes one

 public:
  SignalWatch(Key, base::UniqueFd signalFd, base::UniqueFd wakeFd,
              std::function<void(int)> onSignal);
  // Blocks both signals in the calling thread, and so in every thread it starts
  // afterwards: call it before any other thread exists. `onSignal` gets the signal
  // number, once per signal received.
  static std::expected<std::unique_ptr<SignalWatch>, base::Error> Start(
      std::function<void(int)> onSignal);
  ~SignalWatch();  // ends the watching thread and unblocks the signals

  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  void Watch();

  base::UniqueFd signalFd_;
  base::UniqueFd wakeFd_;
  std::function<void(int)> onSignal_;
  std::thread thread_;
};

}  // namespace scancmd
