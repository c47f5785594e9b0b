// The helper's place comes from this program's own path (/proc/self/exe), never from
// the environment or the search path: only files installed or built beside us run.
// Its output is read a bounded line at a time, and no more lines than its subnet has
// addresses.
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <filesystem>
#include <functional>
#include <optional>
#include <unordered_set>

#include "scanner/arp_helper.h"
#include "scanner/arp_helper_lines.h"

namespace scanner {
namespace {

bool IsExecutableFile(const std::string& path) {
  struct stat info {};
  return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
         ::access(path.c_str(), X_OK) == 0;
}

}  // namespace

std::optional<std::string> FindArpHelper() {
  std::array<char, 4096> self{};
  const ssize_t n = ::readlink("/proc/self/exe", self.data(), self.size() - 1);
  if (n <= 0) return std::nullopt;
  const std::filesystem::path folder =
      std::filesystem::path(std::string(self.data(), static_cast<std::size_t>(n))).parent_path();
  for (const std::filesystem::path& candidate :
       {folder / kArpHelperName,
        folder.parent_path() / "libexec" / "bvx-ipscanner" / kArpHelperName}) {
    if (IsExecutableFile(candidate.string())) return candidate.string();
  }
  return std::nullopt;
}

std::expected<ArpHelper, base::Error> ArpHelper::Start(const std::string& program,
                                                       const std::string& iface,
                                                       nic::IPv4Prefix own,
                                                       const std::stop_token& stop) {
  const std::string context = "ARP helper " + std::filesystem::path(program).filename().string();
  const auto fail = [&context](base::Error error) {
    return std::unexpected(base::Error::Wrap(context, std::move(error)));
  };
  auto child = LineChild::Start(program, {iface});
  if (!child) return fail(std::move(child.error()));
  std::optional<std::stop_callback<std::function<void()>>> killer;
  killer.emplace(stop, [&child] { child->Kill(); });
  auto first = child->ReadLine(kArpHelperLineMax, LineChild::Clock::now() + kStartWait);
  killer.reset();  // before the child moves into the result
  if (!first) return fail(std::move(first.error()));
  if (!*first) {
    auto finished = child->Finish();
    return fail(finished ? base::Error("ended before it swept")
                         : base::Error::Wrap("ended before it swept", finished.error()));
  }
  const auto line = ParseArpHelperLine(**first);
  if (!line || line->Kind != ArpHelperLineKind::kSweep) {
    return fail(base::Error("began with something other than its subnet"));
  }
  if (line->Sweep != own) {
    return fail(base::Error("sweeps " + line->Sweep.String() + ", not " + own.String()));
  }
  return ArpHelper(std::move(*child), context, own);
}

std::expected<void, base::Error> ArpHelper::Sweep(const OnEnded& onEnded, std::stop_token stop) {
  const auto fail = [this](base::Error error) {
    return std::unexpected(base::Error::Wrap(context_, std::move(error)));
  };
  std::stop_callback killer(stop, [this] { child_.Kill(); });
  std::unordered_set<nic::IPv4Address> ended;
  const std::uint64_t most = own_.AddressCount();
  for (std::uint64_t lines = 0;; ++lines) {
    // Its addresses end one after the other at its rate, each within about a second
    // of its first request: a long silence means it is stuck.
    auto read = child_.ReadLine(kArpHelperLineMax, LineChild::Clock::now() + kSilenceLimit);
    if (!read) return fail(std::move(read.error()));
    if (!*read) break;
    if (lines >= most) return fail(base::Error("wrote more lines than its subnet has addresses"));
    const auto line = ParseArpHelperLine(**read);
    if (!line || line->Kind == ArpHelperLineKind::kSweep) {
      return fail(base::Error("wrote a line that is not an answer"));
    }
    if (!own_.Contains(line->Addr) || !ended.insert(line->Addr).second) continue;
    if (onEnded) onEnded(line->Addr, line->MAC);
  }
  if (stop.stop_requested()) return {};
  auto finished = child_.Finish();
  if (!finished) return fail(std::move(finished.error()));
  return {};
}

}  // namespace scanner
