// The process runner on Linux: posix_spawn, which glibc implements with a vfork-style
// clone, so starting a child costs the same in a large multi-threaded process as in a
// small one. All descriptors this side are close-on-exec, so concurrent spawns on other
// threads never inherit them.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/unique_fd.h"
#include "scanner/process.h"

extern char** environ;

namespace scanner {
namespace {

using base::UniqueFd;

class FileActions {
 public:
  FileActions() { ok_ = ::posix_spawn_file_actions_init(&actions_) == 0; }
  FileActions(const FileActions&) = delete;
  FileActions& operator=(const FileActions&) = delete;
  ~FileActions() {
    if (ok_) ::posix_spawn_file_actions_destroy(&actions_);
  }
  bool Ok() const { return ok_; }
  posix_spawn_file_actions_t* Get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_{};
  bool ok_ = false;
};

class SpawnAttr {
 public:
  SpawnAttr() { ok_ = ::posix_spawnattr_init(&attr_) == 0; }
  SpawnAttr(const SpawnAttr&) = delete;
  SpawnAttr& operator=(const SpawnAttr&) = delete;
  ~SpawnAttr() {
    if (ok_) ::posix_spawnattr_destroy(&attr_);
  }
  bool Ok() const { return ok_; }
  posix_spawnattr_t* Get() { return &attr_; }

 private:
  posix_spawnattr_t attr_{};
  bool ok_ = false;
};

// A started child; waited for exactly once, at the latest when this goes away.
class Child {
 public:
  explicit Child(pid_t pid) : pid_(pid) {}
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;
  ~Child() {
    if (pid_ > 0) Wait();
  }

  // The raw wait status; -1 when waiting failed for a reason other than a signal.
  int Wait() {
    int status = 0;
    pid_t got;
    do {
      got = ::waitpid(pid_, &status, 0);
    } while (got < 0 && errno == EINTR);
    pid_ = -1;
    return got < 0 ? -1 : status;
  }

 private:
  pid_t pid_;
};

std::string ErrnoText(int err) { return std::generic_category().message(err); }

base::Error NotStarted(const std::string& context, int err) {
  return base::Error::Wrap(context, base::Error::Domain(ErrnoText(err), NotStartedError{err}));
}

// Where `program` is found on the search path: the first absolute folder that holds it as
// an executable file. Empty and relative entries name the current folder, which is
// wherever the user happened to start us, so they are never searched. A program
// given with a slash is taken as it is.
std::expected<std::string, int> FindProgram(const std::string& program) {
  if (program.empty()) return std::unexpected(ENOENT);
  if (program.find('/') != std::string::npos) return program;
  const char* path = ::getenv("PATH");
  // The C library's own default when PATH is unset.
  const std::string_view searchPath = path != nullptr ? path : "/bin:/usr/bin";
  int err = ENOENT;
  for (std::size_t start = 0; start <= searchPath.size();) {
    std::size_t end = searchPath.find(':', start);
    if (end == std::string_view::npos) end = searchPath.size();
    const std::string_view folder = searchPath.substr(start, end - start);
    start = end + 1;
    if (folder.empty() || folder.front() != '/') continue;
    std::string candidate(folder);
    if (candidate.back() != '/') candidate += '/';
    candidate += program;
    struct stat info {};
    if (::stat(candidate.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
    if (::access(candidate.c_str(), X_OK) == 0) return candidate;
    err = EACCES;
  }
  return std::unexpected(err);
}

// Starts program with stdin and stderr on the null device and stdout on stdoutFd, or on
// the null device when stdoutFd is negative.
std::expected<pid_t, int> Spawn(const std::string& program, const std::vector<std::string>& args,
                                int stdoutFd) {
  FileActions actions;
  SpawnAttr attr;
  if (!actions.Ok() || !attr.Ok()) return std::unexpected(ENOMEM);

  int err =
      ::posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (err == 0) {
    err = stdoutFd >= 0 ? ::posix_spawn_file_actions_adddup2(actions.Get(), stdoutFd, STDOUT_FILENO)
                        : ::posix_spawn_file_actions_addopen(actions.Get(), STDOUT_FILENO,
                                                             "/dev/null", O_WRONLY, 0);
  }
  if (err == 0) {
    err =
        ::posix_spawn_file_actions_addopen(actions.Get(), STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  if (err != 0) return std::unexpected(err);

  // The child starts with no blocked signals and default dispositions, whatever this
  // process has set up for itself (an ignored SIGPIPE, a blocked SIGCHLD...).
  sigset_t none;
  sigset_t all;
  ::sigemptyset(&none);
  ::sigfillset(&all);
  err = ::posix_spawnattr_setsigmask(attr.Get(), &none);
  if (err == 0) err = ::posix_spawnattr_setsigdefault(attr.Get(), &all);
  if (err == 0) {
    err = ::posix_spawnattr_setflags(attr.Get(), POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  }
  if (err != 0) return std::unexpected(err);

  std::vector<char*> argv;
  argv.reserve(args.size() + 2);
  argv.push_back(const_cast<char*>(program.c_str()));
  for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
  argv.push_back(nullptr);

  const auto found = FindProgram(program);
  if (!found) return std::unexpected(found.error());
  pid_t pid = -1;
  err = ::posix_spawn(&pid, found->c_str(), actions.Get(), attr.Get(), argv.data(), environ);
  if (err != 0) return std::unexpected(err);
  return pid;
}

// "" for a clean exit with status 0, otherwise what went wrong.
std::string ExitProblem(int status) {
  if (status < 0) return "waiting for it failed";
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    return code == 0 ? std::string() : "exit status " + std::to_string(code);
  }
  if (WIFSIGNALED(status)) return "killed by signal " + std::to_string(WTERMSIG(status));
  return "ended with wait status " + std::to_string(status);
}

}  // namespace

bool IsNotStarted(const base::Error& err) {
  for (const base::Error* e = &err; e != nullptr; e = e->Cause()) {
    if (e->As<NotStartedError>() != nullptr) return true;
  }
  return false;
}

bool RunQuiet(const std::string& program, const std::vector<std::string>& args) {
  auto pid = Spawn(program, args, -1);
  if (!pid) return false;
  Child child(*pid);
  int status = child.Wait();
  return status >= 0 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

std::expected<int, base::Error> RunQuietUnlessStopped(const std::string& program,
                                                      const std::vector<std::string>& args,
                                                      std::stop_token stop) {
  if (stop.stop_requested()) return -1;
  auto pid = Spawn(program, args, -1);
  if (!pid) return std::unexpected(NotStarted("running " + program, pid.error()));
  Child child(*pid);
  // The child is killed only while it has not been reaped, so the number can never
  // belong to another process by then: the wait below first waits without reaping.
  std::mutex mu;
  bool reaped = false;
  std::stop_callback killer(stop, [&] {
    std::lock_guard lock(mu);
    if (!reaped) ::kill(*pid, SIGKILL);
  });
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(*pid), &info, WEXITED | WNOWAIT) != 0 &&
         errno == EINTR) {
  }
  int status;
  {
    std::lock_guard lock(mu);
    status = child.Wait();
    reaped = true;
  }
  return status >= 0 && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::expected<std::string, base::Error> RunOutput(const std::string& program,
                                                  const std::vector<std::string>& args) {
  const std::string context = "running " + program;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return std::unexpected(NotStarted(context, errno));
  UniqueFd readEnd(fds[0]);
  UniqueFd writeEnd(fds[1]);

  auto pid = Spawn(program, args, writeEnd.Get());
  if (!pid) return std::unexpected(NotStarted(context, pid.error()));
  Child child(*pid);
  // Only the child may hold the write end now, so EOF comes when it exits.
  writeEnd.Reset();

  std::string output;
  char buffer[65536];
  int readErr = 0;
  for (;;) {
    ssize_t n = ::read(readEnd.Get(), buffer, sizeof buffer);
    if (n > 0) {
      output.append(buffer, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      readErr = errno;
      break;
    }
  }
  // Closing before the wait lets a child still writing end on a broken pipe instead of
  // blocking forever.
  readEnd.Reset();
  std::string problem = ExitProblem(child.Wait());
  if (!problem.empty()) return std::unexpected(base::Error::Wrap(context, base::Error(problem)));
  if (readErr != 0) {
    return std::unexpected(base::Error::Wrap(
        context, base::Error::Wrap("reading its output", base::Error(ErrnoText(readErr)))));
  }
  return output;
}

}  // namespace scanner
