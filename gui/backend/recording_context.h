// Test helper: a Context that records every emission and lets a test wait for one.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "gui/backend/app.h"

namespace backend {

struct Emission {
  std::string Event;
  std::vector<JSON> Values;
};

class RecordingContext final : public Context {
 public:
  void Emit(std::string_view event, std::vector<JSON> values) override {
    {
      std::lock_guard lock(mu_);
      emissions_.push_back(Emission{std::string(event), std::move(values)});
    }
    cv_.notify_all();
  }

  std::vector<Emission> Emissions() {
    std::lock_guard lock(mu_);
    return emissions_;
  }

  std::vector<std::string> Events() {
    std::vector<std::string> names;
    for (const auto& e : Emissions()) names.push_back(e.Event);
    return names;
  }

  // Waits until `count` emissions of `event` have been recorded; false when that has
  // not happened within `limit` (a safety bound against hanging, not a timing check).
  bool WaitFor(const std::string& event, std::size_t count = 1,
               std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const auto& e : emissions_) seen += e.Event == event ? 1 : 0;
      return seen >= count;
    });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<Emission> emissions_;
};

}  // namespace backend
