#include "testsupport/recording_observer.h"

#include <utility>

namespace testsupport {

std::string EventName(const ScanEvent& event) {
  struct Namer {
    std::string operator()(const service::ScanStarted&) const { return "ScanStarted"; }
    std::string operator()(const service::ScanComplete&) const { return "ScanComplete"; }
    std::string operator()(const service::ScanResults&) const { return "ScanResults"; }
    std::string operator()(const service::ScanStopped&) const { return "ScanStopped"; }
  };
  return std::visit(Namer{}, event);
}

void RecordingObserver::Record(ScanEvent event) {
  {
    std::lock_guard lock(mu_);
    events_.push_back(std::move(event));
  }
  cv_.notify_all();
}

std::vector<ScanEvent> RecordingObserver::Recorded() {
  std::lock_guard lock(mu_);
  return events_;
}

std::vector<std::string> RecordingObserver::Events() {
  std::vector<std::string> names;
  for (const auto& e : Recorded()) names.push_back(EventName(e));
  return names;
}

}  // namespace testsupport
