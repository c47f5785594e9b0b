// bvx-bench-run: runs one command and measures it from outside: wall time, CPU time
// (its own and that of every child it reaped), and, sampled from /proc, the peak number
// of processes in its tree, its threads, open descriptors, resident memory and zombie
// children. Used by scan_bench.sh and soak16.sh; prints key=value lines.

#include <dirent.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

struct Sample {
  int Processes = 0;  // the command and all its descendants
  int Threads = 0;    // threads of the command's own process
  int Fds = 0;        // open descriptors of the command's own process
  long RssKb = 0;     // resident memory of the command's own process
  int Zombies = 0;    // children of the command that exited and were not yet reaped
};

std::vector<int> ChildrenOf(int pid) {
  std::vector<int> out;
  const std::string taskDir = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = ::opendir(taskDir.c_str());
  if (!dir) return out;
  while (dirent* e = ::readdir(dir)) {
    if (e->d_name[0] == '.') continue;
    std::ifstream in(taskDir + "/" + e->d_name + "/children");
    for (int child; in >> child;) out.push_back(child);
  }
  ::closedir(dir);
  return out;
}

char StateOf(int pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  std::getline(in, line);
  const auto close = line.rfind(')');
  return close == std::string::npos || close + 2 >= line.size() ? '?' : line[close + 2];
}

int CountEntries(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());
  if (!dir) return 0;
  int n = 0;
  while (dirent* e = ::readdir(dir)) n += e->d_name[0] != '.';
  ::closedir(dir);
  return n;
}

Sample TakeSample(int pid) {
  Sample s;
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) s.Threads = std::stoi(line.substr(8));
    if (line.starts_with("VmRSS:")) s.RssKb = std::stol(line.substr(6));
  }
  s.Fds = CountEntries("/proc/" + std::to_string(pid) + "/fd");
  // Breadth-first over the tree; bounded by the number of processes the system has.
  std::vector<int> todo = {pid};
  for (std::size_t i = 0; i < todo.size() && i < 100000; ++i) {
    ++s.Processes;
    for (int child : ChildrenOf(todo[i])) {
      if (todo[i] == pid && StateOf(child) == 'Z') ++s.Zombies;
      todo.push_back(child);
    }
  }
  return s;
}

void Usage() {
  std::fputs(
      "usage: bvx-bench-run [--interval-ms N] [--every-s N] -- COMMAND ARGS...\n"
      "Runs COMMAND, samples it from /proc every N ms (50) and prints on standard error:\n"
      "wall_s user_s sys_s peak_procs peak_threads peak_fds peak_rss_kb peak_zombies\n"
      "last_zombies last_fds status. --every-s also prints a progress line every N s.\n",
      stderr);
}

}  // namespace

int main(int argc, char** argv) {
  int intervalMs = 50;
  int everyS = 0;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") {
      ++i;
      break;
    }
    if (i + 1 >= argc) {
      Usage();
      return 2;
    }
    if (arg == "--interval-ms") {
      intervalMs = std::max(1, std::atoi(argv[++i]));
    } else if (arg == "--every-s") {
      everyS = std::max(0, std::atoi(argv[++i]));
    } else {
      Usage();
      return 2;
    }
  }
  if (i >= argc) {
    Usage();
    return 2;
  }

  const auto start = Clock::now();
  pid_t pid = 0;
  if (const int err = ::posix_spawnp(&pid, argv[i], nullptr, nullptr, &argv[i], environ)) {
    std::fprintf(stderr, "bvx-bench-run: cannot start %s: %s\n", argv[i], std::strerror(err));
    return 127;
  }

  Sample peak, last;
  auto nextReport = start + std::chrono::seconds(everyS);
  int status = 0;
  rusage usage{};
  for (;;) {
    const pid_t done = ::wait4(pid, &status, WNOHANG, &usage);
    if (done == pid) break;
    if (done < 0 && errno != EINTR) {
      std::perror("bvx-bench-run: wait4");
      return 1;
    }
    const Sample s = TakeSample(pid);
    if (s.Processes > 0 && s.Threads > 0) {
      last = s;
      peak.Processes = std::max(peak.Processes, s.Processes);
      peak.Threads = std::max(peak.Threads, s.Threads);
      peak.Fds = std::max(peak.Fds, s.Fds);
      peak.RssKb = std::max(peak.RssKb, s.RssKb);
      peak.Zombies = std::max(peak.Zombies, s.Zombies);
    }
    const auto now = Clock::now();
    if (everyS > 0 && now >= nextReport) {
      std::fprintf(stderr, "t=%.0fs procs=%d threads=%d fds=%d rss_kb=%ld zombies=%d\n",
                   std::chrono::duration<double>(now - start).count(), s.Processes, s.Threads,
                   s.Fds, s.RssKb, s.Zombies);
      nextReport += std::chrono::seconds(everyS);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(intervalMs));
  }
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  std::fprintf(stderr,
               "wall_s=%.3f user_s=%.3f sys_s=%.3f peak_procs=%d peak_threads=%d peak_fds=%d "
               "peak_rss_kb=%ld peak_zombies=%d last_zombies=%d last_fds=%d status=%d\n",
               wall, seconds(usage.ru_utime), seconds(usage.ru_stime), peak.Processes, peak.Threads,
               peak.Fds, peak.RssKb, peak.Zombies, last.Zombies, last.Fds,
               WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
