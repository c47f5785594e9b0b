// Runs an outside program found on the executable search path (PATH; its empty and
// relative entries are skipped, so nothing in the current folder runs by accident),
// directly and without a shell: standard input from the null device, standard error discarded,
// standard output either discarded or collected whole. Every child is waited for before these
// return, so none is left behind as a zombie.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "base/error.h"

namespace scanner {

// Payload of the error returned when the program could not be started at all (not
// found on the search path, not executable, out of processes or descriptors), as
// opposed to a program that ran and failed. Errno is the system's error number.
struct NotStartedError {
  int Errno = 0;
};

// True when err, or one of its causes, says the program could not be started.
bool IsNotStarted(const base::Error& err);

// Runs program with args, output discarded; true exactly when it started and exited
// with status 0.
bool RunQuiet(const std::string& program, const std::vector<std::string>& args);

// RunQuiet that ends the child with SIGKILL as soon as stop is requested (and still
// waits for it). Its exit status (0 to 255) when it exited, -1 when it was stopped or
// ended by a signal; an error carrying NotStartedError when it could not be started.
//
// Threading: stop may be requested from any thread while this runs.
std::expected<int, base::Error> RunQuietUnlessStopped(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      std::stop_token stop);

// Runs program with args and returns everything it wrote to standard output once it
// has exited with status 0. Errors read "running arp: exit status 1",
// "running arp: killed by signal 9" or "running arp: No such file or directory"; the
// last kind carries NotStartedError.
std::expected<std::string, base::Error> RunOutput(const std::string& program,
                                                  const std::vector<std::string>& args);

// A program that runs beside the caller and reports line by line: its standard input is
// a pipe this side holds open (a program that ends when its input closes then never
// outlives its owner), its standard output is read one line at a time, its standard
// error is discarded. Dropping it closes the input, kills the child (SIGKILL) and
// waits for it, so no child is ever left running or unreaped.
//
//   auto child = scanner::LineChild::Start("/usr/libexec/tool", {"lan0"});
//   while (auto line = child->ReadLine(64, deadline)) { if (!*line) break; ... }
//   auto status = child->Finish();  // "exit status 3"
class LineChild {
 public:
  using Clock = std::chrono::steady_clock;

  // Errors carry NotStartedError when the program could not be started.
  static std::expected<LineChild, base::Error> Start(const std::string& program,
                                                     const std::vector<std::string>& args);

  LineChild(LineChild&&) noexcept;
  LineChild& operator=(LineChild&&) noexcept;
  ~LineChild();

  // The next line, without its '\n', once it is complete; nullopt at the end of the
  // output (a last line without '\n' is dropped). Errors: "a line longer than 64 bytes"
  // (the rest of the output is not read), "no line before the deadline", or the read's
  // own error. One thread reads.
  std::expected<std::optional<std::string>, base::Error> ReadLine(std::size_t maxLength,
                                                                  Clock::time_point deadline);

  // Ends the child with SIGKILL unless it has been reaped. Any thread, also while
  // another one reads: the read then sees the end of the output.
  void Kill();

  // Closes its input, waits for it to end and reaps it: nothing when it exited with
  // status 0, else "exit status 3" or "killed by signal 9". Called again, it gives the
  // same answer. Not for a LineChild that was moved from.
  std::expected<void, base::Error> Finish();

 private:
  struct State;
  explicit LineChild(std::unique_ptr<State> state);
  void Reap();
  std::unique_ptr<State> state_;
};

}  // namespace scanner
