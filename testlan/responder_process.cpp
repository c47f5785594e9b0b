#include "testlan/responder_process.h"

#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <utility>

namespace testlan {
namespace {

base::Error SystemError(const char* what, int error) {
  return base::Error::Wrap(what, base::Error(std::strerror(error)));
}

}  // namespace

int Fail(const base::Error& error) {
  std::fprintf(stderr, "%s\n", error.Message().c_str());
  return 1;
}

std::expected<ResponderProcess, base::Error> ResponderProcess::Start() {
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGTERM);
  sigaddset(&stopSignals, SIGINT);
  if (::sigprocmask(SIG_BLOCK, &stopSignals, nullptr) != 0) {
    return std::unexpected(SystemError("sigprocmask", errno));
  }
  base::UniqueFd stopFd(::signalfd(-1, &stopSignals, SFD_CLOEXEC));
  if (!stopFd.Valid()) return std::unexpected(SystemError("signalfd", errno));
  return ResponderProcess(std::move(stopFd));
}

ResponderProcess::ResponderProcess(base::UniqueFd stopFd) : stopFd_(std::move(stopFd)) {}

ResponderProcess::ResponderProcess(ResponderProcess&& other) noexcept
    : stopFd_(std::move(other.stopFd_)), pidFile_(std::exchange(other.pidFile_, {})) {}

ResponderProcess::~ResponderProcess() {
  if (!pidFile_.empty()) std::remove(pidFile_.c_str());
}

void ResponderProcess::WritePidFile(std::string path) {
  pidFile_ = std::move(path);
  if (!pidFile_.empty()) std::ofstream(pidFile_) << ::getpid() << '\n';
}

std::expected<Wake, base::Error> ResponderProcess::Wait(int fd, int timeoutMs) const {
  for (;;) {
    pollfd fds[2] = {{stopFd_.Get(), POLLIN, 0}, {fd, POLLIN, 0}};
    const int ready = ::poll(fds, 2, timeoutMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(SystemError("poll", errno));
    }
    if (ready == 0) return Wake::kTimeout;
    if (fds[0].revents != 0) return Wake::kStop;
    if (fds[1].revents != 0) return Wake::kReadable;
  }
}

bool ResponderProcess::StopRequestedWithin(int ms) const {
  pollfd stop{stopFd_.Get(), POLLIN, 0};
  return ::poll(&stop, 1, ms) > 0;
}

}  // namespace testlan
