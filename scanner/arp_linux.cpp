// The ARP cache on Linux: net-tools "arp -an" prints the same line shape as the BSD
// arp, so one line parser serves; without net-tools the kernel's own table is read.
#include <algorithm>
#include <cerrno>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <utility>

#include "scanner/arp.h"
#include "scanner/process.h"

namespace scanner {
namespace {

constexpr std::string_view kSpace = " \t\n\v\f\r";
constexpr std::string_view kProcARP = "/proc/net/arp";

std::string_view trim(std::string_view s) {
  std::size_t first = s.find_first_not_of(kSpace);
  if (first == std::string_view::npos) return {};
  std::size_t last = s.find_last_not_of(kSpace);
  return s.substr(first, last - first + 1);
}

std::vector<std::string_view> fields(std::string_view s) {
  std::vector<std::string_view> out;
  std::size_t pos = 0;
  while ((pos = s.find_first_not_of(kSpace, pos)) != std::string_view::npos) {
    std::size_t end = s.find_first_of(kSpace, pos);
    out.push_back(s.substr(pos, end == std::string_view::npos ? end : end - pos));
    if (end == std::string_view::npos) break;
    pos = end;
  }
  return out;
}

template <class Fn>
void forEachLine(std::string_view text, Fn fn) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = text.find('\n', start);
    fn(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) return;
    start = end + 1;
  }
}

nic::IPAddress ipv4Form(const nic::IPAddress& ip) {
  auto v4 = ip.To4();
  if (!v4) return {};
  return nic::IPAddress::V4((*v4)[0], (*v4)[1], (*v4)[2], (*v4)[3]);
}

std::expected<std::string, base::Error> readFile(std::string_view path) {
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

}  // namespace

std::vector<ARPEntry> parseARPLinux(std::string_view output) {
  std::vector<ARPEntry> entries;
  forEachLine(output, [&entries](std::string_view line) {
    line = trim(line);
    if (line.empty()) return;
    std::size_t open = line.find('(');
    std::size_t close = line.find(')');
    if (open == std::string_view::npos || close == std::string_view::npos || close < open) return;
    auto ip = nic::IPAddress::Parse(line.substr(open + 1, close - open - 1));
    if (!ip) return;
    std::size_t at = line.find(" at ");
    if (at == std::string_view::npos) return;
    auto rest = fields(line.substr(at + 4));
    if (rest.empty() || rest.front() == "(incomplete)") return;
    auto mac = parseMAC(rest.front());
    if (!mac) mac = parseShortMAC(rest.front());
    if (!mac) return;
    entries.push_back(ARPEntry{ipv4Form(*ip), std::move(*mac)});
  });
  return entries;
}

std::vector<ARPEntry> parseProcNetARP(std::string_view table) {
  // IP address  HW type  Flags  HW address  Mask  Device
  std::vector<ARPEntry> entries;
  bool header = true;
  forEachLine(table, [&](std::string_view line) {
    if (std::exchange(header, false)) return;
    auto cols = fields(line);
    if (cols.size() < 4 || cols[2] == "0x0") return;
    auto ip = nic::IPAddress::Parse(cols[0]);
    auto mac = parseMAC(cols[3]);
    if (!ip || !mac) return;
    if (std::all_of(mac->begin(), mac->end(), [](std::uint8_t b) { return b == 0; })) return;
    entries.push_back(ARPEntry{ipv4Form(*ip), std::move(*mac)});
  });
  return entries;
}

std::expected<std::vector<ARPEntry>, base::Error> ReadARPTable() {
  auto output = RunOutput("arp", {"-an"});
  if (output) return parseARPLinux(*output);
  if (!IsNotStarted(output.error())) return std::unexpected(output.error());
  auto table = readFile(kProcARP);
  if (!table) return std::unexpected(table.error());
  return parseProcNetARP(*table);
}

}  // namespace scanner
