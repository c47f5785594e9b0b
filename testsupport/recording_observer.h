// Test helper: a service::ScanObserver that records every event in arrival order and
// lets a test wait for one.
//
//   auto recorder = std::make_shared<testsupport::RecordingObserver>();
//   app->Startup(recorder);
//   ASSERT_TRUE(recorder->WaitFor<service::ScanStopped>());
//   EXPECT_THAT(recorder->Events(), ElementsAre("ScanStarted", "ScanComplete", ...));
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <variant>
#include <vector>

#include "service/scan_observer.h"

namespace testsupport {

using ScanEvent = std::variant<service::ScanStarted, service::ScanComplete, service::ScanResults,
                               service::ScanStopped>;

// "ScanStarted", "ScanComplete", "ScanResults" or "ScanStopped".
std::string EventName(const ScanEvent& event);

// Safe to call from any thread, as the service does.
class RecordingObserver final : public service::ScanObserver {
 public:
  void OnScanStarted(const service::ScanStarted& event) override { Record(event); }
  void OnScanComplete(const service::ScanComplete& event) override { Record(event); }
  void OnScanResults(const service::ScanResults& event) override { Record(event); }
  void OnScanStopped(const service::ScanStopped& event) override { Record(event); }
  // Kept apart from the other events, whose order tests compare whole.
  void OnScanProgress(const service::ScanProgress& event) override {
    std::lock_guard lock(mu_);
    progress_.push_back(event);
  }
  std::vector<service::ScanProgress> Progress() {
    std::lock_guard lock(mu_);
    return progress_;
  }
  // Kept apart as well: a run's failed ticks.
  void OnScanFailed(const service::ScanFailed& event) override {
    {
      std::lock_guard lock(mu_);
      failures_.push_back(event);
    }
    cv_.notify_all();
  }
  std::vector<service::ScanFailed> Failures() {
    std::lock_guard lock(mu_);
    return failures_;
  }
  // Kept apart as well: the device updates of running scans.
  void OnDeviceUpdated(const service::DeviceUpdated& event) override {
    std::lock_guard lock(mu_);
    updates_.push_back(event);
  }
  std::vector<service::DeviceUpdated> Updates() {
    std::lock_guard lock(mu_);
    return updates_;
  }

  // Every event so far, oldest first.
  std::vector<ScanEvent> Recorded();
  // The names of every event so far, oldest first (see EventName).
  std::vector<std::string> Events();

  // Every event of one kind so far, oldest first.
  template <class Event>
  std::vector<Event> Of() {
    std::vector<Event> out;
    for (const auto& e : Recorded()) {
      if (const auto* match = std::get_if<Event>(&e)) out.push_back(*match);
    }
    return out;
  }

  // Waits until `count` events of one kind have been recorded; false when that has
  // not happened within `limit` (a safety bound against hanging, not a timing check).
  template <class Event>
  bool WaitFor(std::size_t count = 1, std::chrono::seconds limit = std::chrono::seconds(30)) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] {
      std::size_t seen = 0;
      for (const auto& e : events_) seen += std::holds_alternative<Event>(e) ? 1 : 0;
      return seen >= count;
    });
  }

 private:
  void Record(ScanEvent event);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<ScanEvent> events_;                // guarded by mu_
  std::vector<service::ScanProgress> progress_;  // guarded by mu_
  std::vector<service::ScanFailed> failures_;    // guarded by mu_
  std::vector<service::DeviceUpdated> updates_;  // guarded by mu_
};

}  // namespace testsupport
