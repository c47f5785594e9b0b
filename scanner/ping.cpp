#include "scanner/ping.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>
#include <optional>

#include "scanner/fanout.h"
#include "scanner/process.h"

namespace scanner {
namespace {

constexpr int kDefaultConcurrency = 100;

int NotStartedErrno(const base::Error& err) {
  for (const base::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (const auto* notStarted = e->As<NotStartedError>()) return notStarted->Errno;
  }
  return 0;
}

}  // namespace

std::expected<void, base::Error> ProcessSweep(const nic::HostRange& hosts,
                                              const SweepOptions& options,
                                              const ProbeCallback& onProbed, std::stop_token stop) {
  return detail::ProcessSweepWith(hosts, options, onProbed, std::move(stop),
                                  detail::PingHostUnlessStopped);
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

namespace {

// The sweep over a HostRange or a list of addresses, `count` of them.
template <class Hosts>
std::expected<void, base::Error> SweepHosts(const Hosts& hosts, std::uint64_t count,
                                            const SweepOptions& options,
                                            const ProbeCallback& onProbed, std::stop_token stop,
                                            const StoppablePinger& ping) {
  if (count == 0) return {};
  // Stopped by the caller, or by the sweep itself once it is clear that ping is missing:
  // trying the remaining thousands of addresses would only fail the same way.
  std::stop_source ending;
  std::stop_callback forward(stop, [&ending] { ending.request_stop(); });

  std::atomic<std::int64_t> started{0};
  std::mutex mu;
  std::optional<int> notStartedErrno;    // guarded by mu
  std::optional<base::Error> failedRun;  // guarded by mu: the first ping that could not probe

  // More slots than hosts could never be used; capping them keeps a huge concurrency
  // value from reserving room for threads that will never exist.
  const std::uint64_t slots = options.Concurrency >= 1
                                  ? static_cast<std::uint64_t>(options.Concurrency)
                                  : static_cast<std::uint64_t>(kDefaultConcurrency);
  const auto timeout = options.Timeout;
  {
    FanOut<PingResult> fanOut(static_cast<std::ptrdiff_t>(std::min(slots, count)));
    for (const nic::IPv4Address host : hosts) {
      if (ending.stop_requested()) break;
      fanOut.Start([&, host]() -> std::optional<PingResult> {
        // A probe whose slot came only after the stop is not started at all.
        if (ending.stop_requested()) return std::nullopt;
        auto answered = ping(host, timeout, ending.get_token());
        if (!answered) {
          const int err = NotStartedErrno(answered.error());
          {
            std::lock_guard lock(mu);
            if (err == 0 && !failedRun) failedRun = std::move(answered.error());
            if (err != 0 && !notStartedErrno) notStartedErrno = err;
          }
          if ((err == ENOENT || err == EACCES) && started.load() == 0) ending.request_stop();
          onProbed(PingResult{host, false, {}});
          return std::nullopt;
        }
        const auto [alive, elapsed] = *answered;
        // A probe that saw the stop before it could start returns no answer without
        // having run: it proves nothing about ping being there.
        if (alive || !ending.stop_requested()) ++started;
        onProbed(PingResult{host, alive, alive ? elapsed : std::chrono::nanoseconds{}});
        return std::nullopt;
      });
    }
    fanOut.Wait();
  }
  // Some ping ran and probed: the others' failures count as hosts that did not answer.
  if (started.load() > 0 || stop.stop_requested()) return {};
  std::lock_guard lock(mu);
  if (notStartedErrno == ENOENT) return std::unexpected(base::Error("no ping program found"));
  if (notStartedErrno) {
    return std::unexpected(base::Error::Wrap(
        "starting ping", base::Error(std::generic_category().message(*notStartedErrno))));
  }
  if (failedRun) return std::unexpected(*std::move(failedRun));
  return {};
}

}  // namespace

std::expected<void, base::Error> ProcessSweepWith(const nic::HostRange& hosts,
                                                  const SweepOptions& options,
                                                  const ProbeCallback& onProbed,
                                                  std::stop_token stop,
                                                  const StoppablePinger& ping) {
  return SweepHosts(hosts, hosts.Size(), options, onProbed, std::move(stop), ping);
}

std::vector<PingResult> PingSweepWith(const std::vector<nic::IPv4Address>& hosts, int concurrency,
                                      std::chrono::nanoseconds timeout, const Pinger& ping) {
  if (hosts.empty()) return {};
  const std::size_t slots = concurrency >= 1 ? static_cast<std::size_t>(concurrency)
                                             : static_cast<std::size_t>(kDefaultConcurrency);
  FanOut<PingResult> fanOut(static_cast<std::ptrdiff_t>(std::min(slots, hosts.size())));
  for (const nic::IPv4Address host : hosts) {
    fanOut.Start([&ping, host, timeout]() -> std::optional<PingResult> {
      auto [answered, elapsed] = ping(host, timeout);
      if (!answered) return std::nullopt;
      return PingResult{host, true, elapsed};
    });
  }
  return fanOut.Wait();
}

}  // namespace detail

std::expected<void, base::Error> ProcessSweepAddresses(std::span<const nic::IPv4Address> hosts,
                                                       const SweepOptions& options,
                                                       const ProbeCallback& onProbed,
                                                       std::stop_token stop) {
  return detail::SweepHosts(hosts, hosts.size(), options, onProbed, std::move(stop),
                            detail::PingHostUnlessStopped);
}

}  // namespace scanner
