// The ping command line of iputils/BSD-style ping: one echo, a whole-second wait.
#include <string>

#include "scanner/ping.h"
#include "scanner/process.h"

namespace scanner {

std::pair<bool, std::chrono::nanoseconds> PingHost(nic::IPv4Address ip,
                                                   std::chrono::nanoseconds timeout) {
  const auto start = std::chrono::steady_clock::now();
  bool answered = RunQuiet("ping", {"-c", "1", "-W", PingWaitValue(timeout), ip.String()});
  return {answered, std::chrono::steady_clock::now() - start};
}

namespace detail {

std::expected<std::pair<bool, std::chrono::nanoseconds>, base::Error> PingHostUnlessStopped(
    nic::IPv4Address ip, std::chrono::nanoseconds timeout, std::stop_token stop) {
  const auto start = std::chrono::steady_clock::now();
  auto status =
      RunQuietUnlessStopped("ping", {"-c", "1", "-W", PingWaitValue(timeout), ip.String()}, stop);
  if (!status) return std::unexpected(std::move(status.error()));
  // 1 is ping's "no reply" (and -1 a probe that was stopped); any other failure is ping
  // failing to do its work at all, such as opening its socket without the permission.
  if (*status != 0 && *status != 1 && *status != -1) {
    return std::unexpected(base::Error("running ping: exit status " + std::to_string(*status)));
  }
  return std::pair{*status == 0, std::chrono::steady_clock::now() - start};
}

}  // namespace detail
}  // namespace scanner
