// Bounded fan-out: runs one task per item on threads of its own with at most N running
// at once. The calling loop counts the task as pending and takes a slot before the task
// exists, so once all N slots are taken the loop waits and nothing more is started. A
// task appends its result under a lock, gives its slot back and only then signals
// completion, so when Wait returns every slot is free again. Results come in
// completion order. Used by the system-ping sweep.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

namespace scanner {

// A counting semaphore whose free slots can be read, for tests and checks.
class Semaphore {
 public:
  explicit Semaphore(std::ptrdiff_t slots) : free_(slots) {}
  void Acquire();
  void Release();
  std::ptrdiff_t Available() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable freed_;
  std::ptrdiff_t free_;
};

// Counts started tasks that have not finished; Wait blocks until none is left.
class CompletionCounter {
 public:
  void Add();
  void Done();
  void Wait();
  std::int64_t Pending() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable zero_;
  std::int64_t pending_ = 0;
};

template <class Result>
class FanOut {
 public:
  // slots must be at least 1.
  explicit FanOut(std::ptrdiff_t slots) : slots_(slots), threads_(static_cast<std::size_t>(slots)) {
    freeThreads_.reserve(threads_.size());
    for (std::size_t i = threads_.size(); i > 0; --i) freeThreads_.push_back(i - 1);
  }
  FanOut(const FanOut&) = delete;
  FanOut& operator=(const FanOut&) = delete;
  ~FanOut() { Wait(); }

  // Counts the task as pending, takes a slot (waiting while all are taken) and starts
  // the task on a new thread; nothing is allocated for it before the slot is taken.
  // Runs it on the calling thread instead when no thread can be created. The task is
  // any callable returning std::optional<Result>.
  template <class F>
  void Start(F&& task) {
    pending_.Add();
    slots_.Acquire();
    std::size_t index;
    {
      std::lock_guard lock(mu_);
      index = freeThreads_.back();
      freeThreads_.pop_back();
    }
    // The thread that had this place has given its slot back and is about to end.
    if (threads_[index].joinable()) threads_[index].join();
    auto shared = std::make_shared<std::decay_t<F>>(std::forward<F>(task));
    try {
      threads_[index] = std::thread([this, index, shared] { Run(index, *shared); });
    } catch (const std::system_error&) {
      Run(index, *shared);
    }
  }

  // Waits until every started task has finished and returns the results so far, in
  // the order the tasks finished.
  std::vector<Result> Wait() {
    pending_.Wait();
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    std::lock_guard lock(mu_);
    return std::exchange(results_, {});
  }

  std::ptrdiff_t FreeSlots() const { return slots_.Available(); }
  std::int64_t Pending() const { return pending_.Pending(); }

  // Test seam: called by each task after it gave its slot back and before it signals
  // completion. Set before the first Start.
  void SetSlotReturnedHook(std::function<void()> hook) { slotReturned_ = std::move(hook); }

 private:
  // A task's result is kept when it has a value; a task that throws counts as one that
  // produced nothing.
  template <class F>
  void Run(std::size_t index, F& task) {
    std::optional<Result> result;
    try {
      result = task();
    } catch (...) {
      result.reset();
    }
    {
      std::lock_guard lock(mu_);
      if (result) results_.push_back(std::move(*result));
      freeThreads_.push_back(index);
    }
    slots_.Release();
    if (slotReturned_) slotReturned_();
    pending_.Done();
  }

  Semaphore slots_;
  CompletionCounter pending_;
  std::function<void()> slotReturned_;
  std::mutex mu_;  // guards results_ and freeThreads_
  std::vector<Result> results_;
  std::vector<std::size_t> freeThreads_;
  std::vector<std::thread> threads_;  // touched by the starting thread only
};

}  // namespace scanner
