// Test helpers for the LAN tests that run bvx-scan as a user would: a program run with
// its arguments in the test's environment until it ends, its exit status and its whole
// standard output and error kept. A program is found on the search path unless its name
// holds a slash; RunScan runs the bvx-scan of this build tree (BVX_SCAN_PATH).
//
//   const scancmd::scan_testing::Outcome run = RunScan({"-i", testlan::Iface(), "--json"});
//   ASSERT_EQ(run.Status, 0) << run.Err;  // 128 + the signal for a program a signal ended
#pragma once

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "base/unique_fd.h"

extern char** environ;

namespace scancmd::scan_testing {

struct Outcome {
  int Status = -1;  // -1 when it could not be started
  std::string Out;
  std::string Err;
};

// The whole of the file at `path`.
inline std::string Slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Runs `program` with `args`, its standard output and error collected in files. Safe to
// call from several threads at once.
inline Outcome RunProgram(const std::string& program, const std::vector<std::string>& args) {
  char outPath[] = "/tmp/bvx-scan-out-XXXXXX";
  char errPath[] = "/tmp/bvx-scan-err-XXXXXX";
  const base::UniqueFd out(::mkstemp(outPath));
  const base::UniqueFd err(::mkstemp(errPath));
  Outcome run;
  if (!out.Valid() || !err.Valid()) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out.Get(), STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err.Get(), STDERR_FILENO);
  std::vector<std::string> argv = {program};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<char*> cargs;
  for (auto& arg : argv) cargs.push_back(arg.data());
  cargs.push_back(nullptr);
  pid_t pid = 0;
  if (::posix_spawnp(&pid, program.c_str(), &actions, nullptr, cargs.data(), environ) == 0) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }
  posix_spawn_file_actions_destroy(&actions);
  run.Out = Slurp(outPath);
  run.Err = Slurp(errPath);
  ::unlink(outPath);
  ::unlink(errPath);
  return run;
}

#ifdef BVX_SCAN_PATH
// Runs this build tree's bvx-scan with `args`, as RunProgram.
inline Outcome RunScan(const std::vector<std::string>& args) {
  return RunProgram(BVX_SCAN_PATH, args);
}
#endif

}  // namespace scancmd::scan_testing
