// The parts of App that tests replace: the interface listing, the scan and the wait
// between the ticks of a continuous run.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <vector>

#include "base/error.h"
#include "gui/backend/stop_signal.h"
#include "nic/nic.h"
#include "scanner/discovery.h"

namespace backend {

struct Deps {
  using ListFn = std::function<std::expected<std::vector<nic::Interface>, base::Error>()>;
  using ScanFn = std::function<std::expected<std::vector<scanner::Device>, base::Error>(
      const scanner::ScanConfig&)>;
  // Waits for the run's stop signal up to the interval; true when the signal fired.
  using WaitFn = std::function<bool(StopSignal& stop, std::chrono::seconds interval)>;

  ListFn ListInterfaces = [] { return nic::List(); };
  ScanFn Scan = [](const scanner::ScanConfig& config) { return scanner::Scan(config); };
  WaitFn Wait = [](StopSignal& stop, std::chrono::seconds interval) {
    return stop.WaitFor(interval);
  };
};

}  // namespace backend
