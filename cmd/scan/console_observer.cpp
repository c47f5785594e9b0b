#include "cmd/scan/console_observer.h"

#include <ctime>
#include <iostream>

#include "cmd/scan/output.h"

namespace scancmd {
namespace {

std::string ClockTime() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  localtime_r(&now, &local);
  char text[16];
  std::strftime(text, sizeof text, "%H:%M:%S", &local);
  return text;
}

}  // namespace

void ConsoleObserver::ClearProgressLocked() {
  if (!progressShown_) return;
  err_ << "\r\033[K" << std::flush;
  progressShown_ = false;
}

void ConsoleObserver::EndProgressLine() {
  std::lock_guard lock(mu_);
  ClearProgressLocked();
}

void ConsoleObserver::OnScanProgress(const service::ScanProgress& event) {
  if (!progressLine_) return;
  std::lock_guard lock(mu_);
  const std::int64_t percent = event.Total > 0 ? event.Done * 100 / event.Total : 100;
  err_ << "\r\033[K" << event.Done << "/" << event.Total << " hosts swept (" << percent << "%), "
       << event.Found << " found" << std::flush;
  progressShown_ = true;
}

void ConsoleObserver::OnScanStarted(const service::ScanStarted& event) {
  std::lock_guard lock(mu_);
  ClearProgressLocked();
  err_ << "Scanning " << event.Hosts << " hosts on " << event.Interface << "..." << std::endl;
}

void ConsoleObserver::OnScanComplete(const service::ScanComplete& event) {
  std::lock_guard lock(mu_);
  ClearProgressLocked();
  scanCount_ = event.ScanCount;
  err_ << "Found " << event.Count << " devices" << std::endl;
  if (!event.Warning.empty()) err_ << "Warning: " << event.Warning << std::endl;
}

void ConsoleObserver::OnScanFailed(const service::ScanFailed& event) {
  std::lock_guard lock(mu_);
  ClearProgressLocked();
  err_ << "[" << ClockTime() << "] scan failed: " << event.Error
       << "; trying again at the next tick" << std::endl;
}

void ConsoleObserver::OnScanResults(const service::ScanResults& event) {
  std::lock_guard lock(mu_);
  ClearProgressLocked();
  if (watch_) {
    PrintTick(event.Devices);
    std::cout << WatchedLines(event.Watched) << std::flush;
  }
}

void ConsoleObserver::OnScanStopped(const service::ScanStopped&) {
  std::lock_guard lock(mu_);
  stopped_ = true;
  cv_.notify_all();
}

void ConsoleObserver::PrintTick(const std::vector<service::DeviceInfo>& devices) {
  std::size_t live = 0, added = 0, gone = 0;
  for (const auto& d : devices) {
    live += d.IsGone ? 0 : 1;
    added += d.IsNew ? 1 : 0;
    gone += d.IsGone ? 1 : 0;
  }
  std::cout << "[" << ClockTime() << "] scan #" << scanCount_ << ": " << live << " devices, "
            << added << " new, " << gone << " gone\n";
  // The first tick has nothing to compare with: show what is there.
  std::cout << (++ticks_ == 1 ? DeviceTable(devices) : Changes(devices)) << std::flush;
}

void ConsoleObserver::WaitStopped() {
  std::unique_lock lock(mu_);
  cv_.wait(lock, [this] { return stopped_; });
}

}  // namespace scancmd
