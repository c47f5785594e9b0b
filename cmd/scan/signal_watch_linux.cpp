#include "cmd/scan/signal_watch_linux.h"

#include <poll.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <optional>
#include <span>

#include "base/socket_io.h"

namespace scancmd {
namespace {

sigset_t WatchedSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

base::Error SystemError(const char* what) {
  return base::Error::Wrap(what, base::Error(std::strerror(errno)));
}

}  // namespace

std::expected<std::unique_ptr<SignalWatch>, base::Error> SignalWatch::Start(
    std::function<void(int)> onSignal) {
  const sigset_t set = WatchedSignals();
  if (int rc = pthread_sigmask(SIG_BLOCK, &set, nullptr); rc != 0) {
    return std::unexpected(base::Error::Wrap("blocking signals", base::Error(std::strerror(rc))));
  }
  base::UniqueFd signalFd(signalfd(-1, &set, SFD_CLOEXEC));
  base::UniqueFd wakeFd(signalFd.Valid() ? eventfd(0, EFD_CLOEXEC) : -1);
  if (!signalFd.Valid() || !wakeFd.Valid()) {
    auto err = SystemError("watching signals");
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    return std::unexpected(std::move(err));
  }
  return std::make_unique<SignalWatch>(Key{}, std::move(signalFd), std::move(wakeFd),
                                       std::move(onSignal));
}

SignalWatch::SignalWatch(Key, base::UniqueFd signalFd, base::UniqueFd wakeFd,
                         std::function<void(int)> onSignal)
    : signalFd_(std::move(signalFd)), wakeFd_(std::move(wakeFd)), onSignal_(std::move(onSignal)) {
  thread_ = std::thread([this] { Watch(); });
}

SignalWatch::~SignalWatch() {
  const std::uint64_t one = 1;
  // An eventfd write of 1 cannot fail short of a counter overflow.
  [[maybe_unused]] auto written = write(wakeFd_.Get(), &one, sizeof one);
  thread_.join();
  const sigset_t set = WatchedSignals();
  pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
}

void SignalWatch::Watch() {
  for (;;) {
    std::array<pollfd, 2> fds = {{{.fd = signalFd_.Get(), .events = POLLIN, .revents = 0},
                                  {.fd = wakeFd_.Get(), .events = POLLIN, .revents = 0}}};
    if (!base::Poll(fds, std::nullopt)) return;
    if (fds[1].revents != 0) return;
    if (fds[0].revents & POLLIN) {
      signalfd_siginfo info{};
      const auto got =
          base::ReadSome(signalFd_.Get(), std::span(reinterpret_cast<char*>(&info), sizeof info));
      if (got && *got == sizeof info) onSignal_(static_cast<int>(info.ssi_signo));
    }
  }
}

}  // namespace scancmd
