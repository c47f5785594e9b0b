#include "base/stop_wake_linux.h"

#include <sys/eventfd.h>
#include <unistd.h>

#include <cstdint>

namespace base {

StopWake::StopWake(std::stop_token stop)
    : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), signal_(std::move(stop), Signal{fd_.Get()}) {}

void StopWake::Signal::operator()() const noexcept {
  if (Fd < 0) return;
  const std::uint64_t one = 1;
  // A full counter is readable too; nothing else can go wrong here.
  [[maybe_unused]] const ssize_t written = ::write(Fd, &one, sizeof(one));
}

}  // namespace base
