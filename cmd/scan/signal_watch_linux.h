// SIGINT and SIGTERM delivered to a callback on a thread of its own, read from a
// signalfd, so that nothing runs in signal-handler context.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <thread>
#include <utility>

#include "base/error.h"

namespace scancmd {

// An owned file descriptor, closed when dropped.
class UniqueFd {
 public:
  explicit UniqueFd(int fd = -1) : fd_(fd) {}
  ~UniqueFd();
  UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  UniqueFd& operator=(UniqueFd&& other) noexcept;
  int get() const { return fd_; }
  bool valid() const { return fd_ >= 0; }

 private:
  int fd_;
};

class SignalWatch {
  struct Key {};  // only Start makes one

 public:
  SignalWatch(Key, UniqueFd signalFd, UniqueFd wakeFd, std::function<void(int)> onSignal);
  // Blocks both signals in the calling thread, and so in every thread it starts
  // afterwards: call it before any other thread exists. `onSignal` gets the signal
  // number, once per signal received.
  static std::expected<std::unique_ptr<SignalWatch>, base::Error> Start(
      std::function<void(int)> onSignal);
  ~SignalWatch();  // ends the watching thread and unblocks the signals

  SignalWatch(const SignalWatch&) = delete;
  SignalWatch& operator=(const SignalWatch&) = delete;

 private:
  void watch();

  UniqueFd signalFd_;
  UniqueFd wakeFd_;
  std::function<void(int)> onSignal_;
  std::thread thread_;
};

}  // namespace scancmd
