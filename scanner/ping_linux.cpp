// The ping command line of iputils/BSD-style ping: one echo, a whole-second wait.
#include "scanner/ping.h"
#include "scanner/process.h"

namespace scanner {

std::pair<bool, std::chrono::nanoseconds> PingHost(const std::string& addr,
                                                   std::chrono::nanoseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  bool answered = RunQuiet("ping", {"-c", "1", "-W", PingWaitValue(timeout), addr});
  return {answered, std::chrono::steady_clock::now() - start};
}

namespace detail {

std::expected<std::pair<bool, std::chrono::nanoseconds>, base::Error> PingHostUnlessStopped(
    const std::string& addr, std::chrono::nanoseconds timeout, std::stop_token stop) {
  const auto start = std::chrono::steady_clock::now();
  auto answered =
      RunQuietUnlessStopped("ping", {"-c", "1", "-W", PingWaitValue(timeout), addr}, stop);
  if (!answered) return std::unexpected(std::move(answered.error()));
  return std::pair{*answered, std::chrono::steady_clock::now() - start};
}

}  // namespace detail
}  // namespace scanner
