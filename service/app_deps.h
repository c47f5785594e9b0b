// The parts of App that tests replace: the interface listing, the scan, the wait
// between the ticks of a continuous run and the start of that run's thread.
//
//   service::Deps deps;
//   deps.Scan = [](const scanner::ScanConfig&) { return std::vector<scanner::Device>{}; };
//   auto app = service::NewApp(std::move(deps));
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/error.h"
#include "memory/inventory.h"
#include "nic/nic.h"
#include "scanner/discovery.h"
#include "service/stop_wait.h"

namespace service {

struct Deps {
  using ListFn = std::function<std::expected<std::vector<nic::Interface>, base::Error>()>;
  using ScanFn = std::function<std::expected<std::vector<scanner::Device>, base::Error>(
      const scanner::ScanConfig&)>;
  // Waits up to the interval for the run's stop request; true when it came. Called
  // on the run's thread.
  using WaitFn = std::function<bool(std::stop_token stop, std::chrono::seconds interval)>;
  // Starts the thread of a continuous run; throws std::system_error when it cannot.
  using StartThreadFn = std::function<std::jthread(std::function<void(std::stop_token)> body)>;

  ListFn ListInterfaces = [] { return nic::List(); };
  // Device memory; none (nullptr) means it cannot be turned on. NewApp() gives the
  // user's own file (memory::DefaultFile).
  std::shared_ptr<memory::Inventory> Memory;
  ScanFn Scan = [](const scanner::ScanConfig& config) { return scanner::Scan(config); };
  WaitFn Wait = [](std::stop_token stop, std::chrono::seconds interval) {
    return WaitForStop(stop, interval);
  };
  // Replaced to make the start of a run fail.
  StartThreadFn StartThread = [](std::function<void(std::stop_token)> body) {
    return std::jthread(std::move(body));
  };
};

}  // namespace service
