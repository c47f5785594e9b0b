// Runs an outside program found on the executable search path (PATH; its empty and
// relative entries are skipped, so nothing in the current folder runs by accident),
// directly and without a shell: standard input from the null device, standard error discarded,
// standard output either discarded or collected whole. Every child is waited for before these
// return, so none is left behind as a zombie.
#pragma once

#include <expected>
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

}  // namespace scanner
