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
#include <cstring>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "base/socket_io.h"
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

// Waits until the child has exited, leaving it unreaped: its number still names it, so
// a kill meanwhile cannot reach another process.
void WaitExitedUnreaped(pid_t pid) {
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
}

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

// Starts program with stderr on the null device, stdout on stdoutFd and stdin on
// stdinFd, each on the null device where its descriptor is negative.
std::expected<pid_t, int> Spawn(const std::string& program, const std::vector<std::string>& args,
                                int stdoutFd, int stdinFd = -1) {
  FileActions actions;
  SpawnAttr attr;
  if (!actions.Ok() || !attr.Ok()) return std::unexpected(ENOMEM);

  int err = stdinFd >= 0 ? ::posix_spawn_file_actions_adddup2(actions.Get(), stdinFd, STDIN_FILENO)
                         : ::posix_spawn_file_actions_addopen(actions.Get(), STDIN_FILENO,
                                                              "/dev/null", O_RDONLY, 0);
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
  WaitExitedUnreaped(*pid);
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
    const auto n = base::ReadSome(readEnd.Get(), buffer);
    if (!n) {
      readErr = n.error();
      break;
    }
    if (*n == 0) break;
    output.append(buffer, *n);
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

// The child's number stays valid until it is reaped: Kill and Reap take the same lock,
// so a kill never reaches a process that took the number over.
struct LineChild::State {
  pid_t Pid = -1;
  UniqueFd Input;   // our end of its standard input
  UniqueFd Output;  // our end of its standard output
  std::string Buffered;
  bool Ended = false;  // the output reached its end
  std::mutex Mu;
  bool Reaped = false;  // guarded by Mu
  int Status = 0;       // the wait status once reaped; guarded by Mu
};

LineChild::LineChild(std::unique_ptr<State> state) : state_(std::move(state)) {}
LineChild::LineChild(LineChild&&) noexcept = default;
LineChild& LineChild::operator=(LineChild&& other) noexcept {
  if (this != &other) {
    Reap();
    state_ = std::move(other.state_);
  }
  return *this;
}
LineChild::~LineChild() { Reap(); }

std::expected<LineChild, base::Error> LineChild::Start(const std::string& program,
                                                       const std::vector<std::string>& args) {
  const std::string context = "running " + program;
  int input[2];
  int output[2];
  if (::pipe2(input, O_CLOEXEC) != 0) return std::unexpected(NotStarted(context, errno));
  UniqueFd inputRead(input[0]);
  UniqueFd inputWrite(input[1]);
  if (::pipe2(output, O_CLOEXEC) != 0) return std::unexpected(NotStarted(context, errno));
  UniqueFd outputRead(output[0]);
  UniqueFd outputWrite(output[1]);

  auto pid = Spawn(program, args, outputWrite.Get(), inputRead.Get());
  if (!pid) return std::unexpected(NotStarted(context, pid.error()));
  auto state = std::make_unique<State>();
  state->Pid = *pid;
  state->Input = std::move(inputWrite);
  state->Output = std::move(outputRead);
  // Only the child holds these ends now: its exit closes its output, our drop its input.
  return LineChild(std::move(state));
}

std::expected<std::optional<std::string>, base::Error> LineChild::ReadLine(
    std::size_t maxLength, Clock::time_point deadline) {
  State& s = *state_;
  for (;;) {
    const std::size_t newline = s.Buffered.find('\n');
    if (newline != std::string::npos && newline <= maxLength) {
      std::string line = s.Buffered.substr(0, newline);
      s.Buffered.erase(0, newline + 1);
      return line;
    }
    if (s.Buffered.size() > maxLength) {
      s.Ended = true;
      s.Buffered.clear();
      s.Output.Reset();
      return std::unexpected(
          base::Error("a line longer than " + std::to_string(maxLength) + " bytes"));
    }
    if (s.Ended) return std::nullopt;
    if (!base::WaitReady(s.Output.Get(), POLLIN, deadline)) {
      return std::unexpected(base::Error("no line before the deadline"));
    }
    char chunk[4096];
    const auto n = base::ReadSome(s.Output.Get(), chunk);
    if (n && *n > 0) {
      s.Buffered.append(chunk, *n);
    } else if (n) {
      s.Ended = true;
      s.Buffered.clear();  // a cut-off last line is no line
    } else if (n.error() != EAGAIN) {
      return std::unexpected(
          base::Error::Wrap("reading its output", base::Error(ErrnoText(n.error()))));
    }
  }
}

void LineChild::Kill() {
  if (!state_) return;
  std::lock_guard lock(state_->Mu);
  if (!state_->Reaped) ::kill(state_->Pid, SIGKILL);
}

std::expected<void, base::Error> LineChild::Finish() {
  state_->Input.Reset();
  bool reaped = false;
  {
    std::lock_guard lock(state_->Mu);
    reaped = state_->Reaped;
  }
  // Waits without reaping first, so that a Kill meanwhile still names this child; once
  // reaped, its number may belong to another child and is never waited for again.
  if (!reaped) WaitExitedUnreaped(state_->Pid);
  int status = 0;
  {
    std::lock_guard lock(state_->Mu);
    if (!state_->Reaped) {
      Child child(state_->Pid);
      state_->Status = child.Wait();
      state_->Reaped = true;
    }
    status = state_->Status;
  }
  const std::string problem = ExitProblem(status);
  if (!problem.empty()) return std::unexpected(base::Error(problem));
  return {};
}

void LineChild::Reap() {
  if (!state_) return;
  state_->Input.Reset();
  state_->Output.Reset();
  Kill();
  static_cast<void>(Finish());
  state_.reset();
}

}  // namespace scanner
