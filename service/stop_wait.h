// A wait that ends early when a thread's stop is requested.
//
//   std::jthread loop([](std::stop_token stop) {
//     while (!service::WaitForStop(stop, std::chrono::seconds(10))) Tick();
//   });
#pragma once

#include <chrono>
#include <stop_token>

namespace service {

// Waits until a stop is requested on `stop` or `timeout` has elapsed; true when the
// stop was requested, at once when it already had been. Any length of timeout
// works, however far beyond what the clock can express. Callable from any thread.
bool WaitForStop(std::stop_token stop, std::chrono::seconds timeout);

}  // namespace service
