#include "testlan/testlan.h"

#include <fcntl.h>
#include <grp.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string_view>
#include <vector>

#include "base/unique_fd.h"

extern char** environ;

namespace testlan {
namespace {

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Runs testlan.sh with `args` and waits for it; true when it exits with status 0.
// The responder paths known at build time are handed on unless the caller set them.
bool RunScript(std::vector<std::string> args) {
  args.insert(args.begin(), {"bash", BVX_TESTLAN_SCRIPT});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);

  std::vector<std::string> envStrings;
  bool haveResponder = false;
  bool haveMdnsResponder = false;
  for (char** e = environ; *e; ++e) {
    envStrings.emplace_back(*e);
    haveResponder |= std::string_view(*e).starts_with("BVX_NBSTAT_RESPONDER=");
    haveMdnsResponder |= std::string_view(*e).starts_with("BVX_MDNS_RESPONDER=");
  }
  if (!haveResponder) envStrings.emplace_back("BVX_NBSTAT_RESPONDER=" BVX_NBSTAT_RESPONDER_PATH);
  if (!haveMdnsResponder) envStrings.emplace_back("BVX_MDNS_RESPONDER=" BVX_MDNS_RESPONDER_PATH);
  std::vector<char*> envp;
  for (auto& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  if (::posix_spawnp(&pid, "bash", nullptr, nullptr, argv.data(), envp.data()) != 0) return false;
  int status = 0;
  pid_t done = 0;
  do {
    done = ::waitpid(pid, &status, 0);
  } while (done < 0 && errno == EINTR);
  return done == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

int Id() { return std::atoi(Env("BVX_LAN_ID").c_str()); }

std::string Prefix() { return Env("BVX_LAN_PREFIX"); }

std::string Iface() { return Env("BVX_LAN_IFACE"); }

std::string HostAddr(int n) { return Prefix() + "." + std::to_string(n); }

std::string DefaultMAC(int n) {
  static constexpr std::array<const char*, 4> kOUIs = {"00:03:93", "b8:27:eb", "00:50:56",
                                                       "00:00:0c"};
  char text[32];
  std::snprintf(text, sizeof text, "%s:77:%02x:%02x", kOUIs[static_cast<std::size_t>(n % 4)],
                Id() & 0xff, n & 0xff);
  return text;
}

bool AddHost(const std::string& hostspec) {
  if (Id() == 0) return false;
  return RunScript({"add-host", std::to_string(Id()), hostspec});
}

bool DelHost(int n) {
  if (Id() == 0) return false;
  return RunScript({"del-host", std::to_string(Id()), std::to_string(n)});
}

std::string AsNobody(const std::function<std::string()>& body) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC) != 0) return "pipe failed";
  base::UniqueFd reading(ends[0]);
  base::UniqueFd writing(ends[1]);
  const pid_t pid = ::fork();
  if (pid < 0) return "fork failed";
  if (pid == 0) {
    std::string out = "could not drop privileges";
    if (::setgroups(0, nullptr) == 0 && ::setresgid(65534, 65534, 65534) == 0 &&
        ::setresuid(65534, 65534, 65534) == 0) {
      out = body();
    }
    (void)!::write(writing.Get(), out.data(), out.size());
    ::_exit(0);
  }
  writing.Reset();
  std::string out;
  char buffer[512];
  for (ssize_t n; (n = ::read(reading.Get(), buffer, sizeof buffer)) > 0;) out.append(buffer, n);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return out;
}

}  // namespace testlan
