#include "scanner/ping.h"

#include <algorithm>

#include "scanner/fanout.h"

namespace scanner {
namespace {
constexpr int kDefaultConcurrency = 100;
}

std::vector<PingResult> PingSweep(const std::vector<nic::IPv4Address>& hosts, int concurrency,
                                  std::chrono::nanoseconds timeout) {
  return detail::PingSweepWith(hosts, concurrency, timeout, PingHost);
}

std::string PingWaitValue(std::chrono::nanoseconds timeout) {
  // Truncation toward zero, as the seconds count of a duration cast does.
  auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout).count();
  if (seconds < 1) seconds = 1;
  return std::to_string(seconds);
}

namespace detail {

std::vector<PingResult> PingSweepWith(const std::vector<nic::IPv4Address>& hosts, int concurrency,
                                      std::chrono::nanoseconds timeout, const Pinger& ping) {
  if (hosts.empty()) return {};
  // More slots than hosts could never be used; capping them keeps a huge concurrency
  // value from reserving room for threads that will never exist.
  const std::size_t slots = concurrency >= 1 ? static_cast<std::size_t>(concurrency)
                                             : static_cast<std::size_t>(kDefaultConcurrency);
  FanOut<PingResult> fanOut(static_cast<std::ptrdiff_t>(std::min(slots, hosts.size())));
  for (const nic::IPv4Address host : hosts) {
    fanOut.Start([&ping, host, timeout]() -> std::optional<PingResult> {
      auto [answered, elapsed] = ping(host.String(), timeout);
      if (!answered) return std::nullopt;
      return PingResult{host, true, elapsed};
    });
  }
  return fanOut.Wait();
}

}  // namespace detail
}  // namespace scanner
