// Both counters read /proc: /proc/<pid>/stat of every process for the zombies, and
// /proc/self/fd for the descriptors.
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <string>

#include "testsupport/process_counters.h"

namespace testsupport {
namespace {

// Calls fn(name) for every entry of a directory but "." and "..", with the
// directory's own descriptor; false when it cannot be opened.
template <class Fn>
bool ForEachEntry(const char* path, Fn fn) {
  DIR* dir = ::opendir(path);
  if (dir == nullptr) return false;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') fn(std::string(entry->d_name), ::dirfd(dir));
  }
  ::closedir(dir);
  return true;
}

}  // namespace

int ZombieChildCount() {
  int zombies = 0;
  const std::string self = std::to_string(::getpid());
  const bool listed = ForEachEntry("/proc", [&](const std::string& name, int) {
    std::ifstream stat("/proc/" + name + "/stat");
    std::string line;
    if (!std::getline(stat, line)) return;
    // pid (comm) state ppid ...; comm may hold spaces, so read after the last ')'.
    auto close = line.rfind(')');
    if (close == std::string::npos) return;
    std::string state, ppid;
    std::istringstream rest(line.substr(close + 1));
    rest >> state >> ppid;
    if (ppid == self && state == "Z") ++zombies;
  });
  return listed ? zombies : -1;
}

int OpenDescriptorCount() {
  int count = 0;
  ForEachEntry("/proc/self/fd",
               [&](const std::string& name, int listing) { count += std::stoi(name) != listing; });
  return count;
}

std::set<std::string> InheritableDescriptors() {
  std::set<std::string> fds = {"0", "1", "2"};
  ForEachEntry("/proc/self/fd", [&](const std::string& name, int listing) {
    const int fd = std::stoi(name);
    if (fd != listing && (::fcntl(fd, F_GETFD) & FD_CLOEXEC) == 0) fds.insert(name);
  });
  return fds;
}

}  // namespace testsupport
