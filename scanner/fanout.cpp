#include "scanner/fanout.h"

namespace scanner {

void Semaphore::Acquire() {
  std::unique_lock lock(mu_);
  freed_.wait(lock, [this] { return free_ > 0; });
  --free_;
}

void Semaphore::Release() {
  {
    std::lock_guard lock(mu_);
    ++free_;
  }
  freed_.notify_one();
}

std::ptrdiff_t Semaphore::Available() const {
  std::lock_guard lock(mu_);
  return free_;
}

void CompletionCounter::Add() {
  std::lock_guard lock(mu_);
  ++pending_;
}

void CompletionCounter::Done() {
  // Notifying under the lock: a waiter that wakes may destroy this counter at once.
  std::lock_guard lock(mu_);
  if (--pending_ == 0) zero_.notify_all();
}

void CompletionCounter::Wait() {
  std::unique_lock lock(mu_);
  zero_.wait(lock, [this] { return pending_ == 0; });
}

std::int64_t CompletionCounter::Pending() const {
  std::lock_guard lock(mu_);
  return pending_;
}

}  // namespace scanner
