// The ARP cache on Linux: the kernel's IPv4 neighbour table through rtnetlink, or
// /proc/net/arp when rtnetlink cannot be asked. No process is started.
#include <cerrno>
#include <chrono>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "base/socket_io.h"
#include "scanner/arp.h"
#include "scanner/internal/neighbour_table_linux.h"

namespace scanner {
namespace {

constexpr std::string_view kProcARP = "/proc/net/arp";
constexpr auto kDumpTimeout = std::chrono::seconds(1);

std::expected<std::string, base::Error> ReadFile(std::string_view path) {
  std::ifstream in{std::string(path)};
  if (!in) {
    int err = errno;
    return std::unexpected(base::Error::Wrap("reading " + std::string(path),
                                             base::Error(std::generic_category().message(err))));
  }
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

// Every IPv4 entry with a hardware address, of every link, as /proc/net/arp lists them
// (no NOARP entries, no all-zero addresses); nullopt when the dump fails.
std::optional<std::vector<ARPEntry>> DumpNeighbours() {
  auto socket = detail::NeighbourSocket::Open();
  constexpr std::uint32_t kSequence = 1;
  if (!socket || !socket->RequestDump(kSequence)) return std::nullopt;
  std::vector<ARPEntry> entries;
  const detail::RouteVisitor visit{.OnNeighbour = [&entries](const Neighbour& entry) {
    if (entry.Removed || !entry.MAC || *entry.MAC == nic::MacAddress() ||
        !HoldsAddress(entry.State) || entry.State == NeighbourState::kNoArp) {
      return;
    }
    const auto& bytes = entry.MAC->Bytes();
    entries.push_back(ARPEntry{entry.IP, nic::HardwareAddr(bytes.begin(), bytes.end())});
  }};
  const auto deadline = std::chrono::steady_clock::now() + kDumpTimeout;
  while (std::chrono::steady_clock::now() < deadline) {
    base::WaitReady(socket->Fd(), POLLIN, deadline);
    const auto turn = socket->ReadWaiting(kSequence, visit);
    if (turn.Dump == detail::DumpProgress::kDone) return entries;
    if (turn.Dump == detail::DumpProgress::kFailed) return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

std::expected<std::vector<ARPEntry>, base::Error> ReadARPTable() {
  if (auto entries = DumpNeighbours()) return *std::move(entries);
  auto table = ReadFile(kProcARP);
  if (!table) return std::unexpected(table.error());
  return ParseProcNetARP(*table);
}

}  // namespace scanner
