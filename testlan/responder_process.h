// testlan::ResponderProcess: the process side every test-LAN responder shares. It turns
// SIGTERM and SIGINT into a descriptor to wait on, writes the pid file the test LAN
// scripts wait for once the responder is ready (and removes it when dropped), and waits
// for the responder's socket or a stop request, whichever comes first.
//
//   auto process = testlan::ResponderProcess::Start();
//   if (!process) return testlan::Fail(process.error());
//   base::UniqueFd sock = OpenAndBind();
//   process->WritePidFile(pidFile);  // ready: the scripts may now send to it
//   for (;;) {
//     auto wake = process->Wait(sock.Get());
//     if (!wake) return testlan::Fail(wake.error());
//     if (*wake == testlan::Wake::kStop) break;
//     Answer(sock);  // a slow answer waits with process->StopRequestedWithin(ms)
//   }
//
// Single-threaded: made, used and dropped by the responder's main thread.
#pragma once

#include <expected>
#include <string>

#include "base/error.h"
#include "base/unique_fd.h"

namespace testlan {

// Why ResponderProcess::Wait returned.
enum class Wake {
  kReadable,  // the descriptor waited on has something to read (or an error to collect)
  kStop,      // SIGTERM or SIGINT arrived
  kTimeout,   // the time given to Wait passed first
};

// Prints `error` on stderr and returns 1, a failed responder's exit status.
int Fail(const base::Error& error);

class ResponderProcess {
 public:
  // Blocks SIGTERM and SIGINT for the whole process and opens a descriptor that reports
  // them, so that a stop request never interrupts a half-sent answer.
  static std::expected<ResponderProcess, base::Error> Start();

  ResponderProcess(ResponderProcess&& other) noexcept;
  ResponderProcess& operator=(ResponderProcess&&) = delete;
  ResponderProcess(const ResponderProcess&) = delete;
  ResponderProcess& operator=(const ResponderProcess&) = delete;
  // Removes the pid file, if one was written.
  ~ResponderProcess();

  // Writes this process's id to `path`; nothing when `path` is empty. Call it once the
  // responder's sockets are ready: the test LAN scripts take the file as that sign.
  void WritePidFile(std::string path);

  // Waits until `fd` is readable or a stop signal arrives, or `timeoutMs` milliseconds
  // pass (never when negative); an error only when polling itself fails.
  std::expected<Wake, base::Error> Wait(int fd, int timeoutMs = -1) const;

  // Waits up to `ms` milliseconds for a stop signal; true when one arrived. The signal
  // stays pending, so a later Wait reports it as well.
  bool StopRequestedWithin(int ms) const;

 private:
  explicit ResponderProcess(base::UniqueFd stopFd);

  base::UniqueFd stopFd_;
  std::string pidFile_;
};

}  // namespace testlan
