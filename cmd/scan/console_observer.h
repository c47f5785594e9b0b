// The service's events as bvx-scan shows them: progress on standard error, and in a
// watch the changes of every tick on standard output.
//
//   auto console = std::make_shared<scancmd::ConsoleObserver>(/*watch=*/true);
//   app->Startup(console);
//   app->StartContinuousScan("eth0", 10);
//   console->WaitStopped();
#pragma once

#include <condition_variable>
#include <cstdint>
#include <iostream>
#include <mutex>
#include <ostream>

#include "service/scan_observer.h"

namespace scancmd {

// Called from any thread, as the service does; prints one event at a time.
class ConsoleObserver final : public service::ScanObserver {
 public:
  // watch: print every tick's results (the first as a table, later ones as changes).
  // progressLine: keep one line of scan progress on `err`, rewritten in place; only
  // for a terminal (main passes whether standard error is one).
  explicit ConsoleObserver(bool watch, bool progressLine = false, std::ostream& err = std::cerr)
      : watch_(watch), progressLine_(progressLine), err_(err) {}

  void OnScanStarted(const service::ScanStarted& event) override;
  void OnScanComplete(const service::ScanComplete& event) override;
  void OnScanResults(const service::ScanResults& event) override;
  void OnScanStopped(const service::ScanStopped& event) override;
  void OnScanProgress(const service::ScanProgress& event) override;
  void OnScanFailed(const service::ScanFailed& event) override;
  // Clears a progress line still shown, so that what follows starts on a clean line.
  void EndProgressLine();

  // Waits until a continuous run has stopped.
  void WaitStopped();

 private:
  void PrintTick(const std::vector<service::DeviceInfo>& devices);
  void ClearProgressLocked();

  const bool watch_;
  const bool progressLine_;
  std::ostream& err_;
  bool progressShown_ = false;  // guarded by mu_
  std::mutex mu_;
  std::condition_variable cv_;
  bool stopped_ = false;        // guarded by mu_
  std::int64_t scanCount_ = 0;  // guarded by mu_
  int ticks_ = 0;               // guarded by mu_
};

}  // namespace scancmd
