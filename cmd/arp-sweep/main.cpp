// bvx-arp-sweep INTERFACE: the ARP sweep of the interface's own subnet for a scanner
// without CAP_NET_RAW. The only program of the package that holds a privilege (the
// package gives it cap_net_raw+p): it makes the capability effective only to open and
// bind its packet socket, then drops every capability for good before it reads a
// packet or writes a line. It writes the lines of scanner/arp_helper_lines.h and ends
// when the sweep ends or its standard input closes, so it never outlives its caller.
// Exit status: 0 done (or its input closed), 1 its output failed, 2 a usage error,
// 3 it could not sweep (the reason on standard error).
#include <poll.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <span>
#include <stop_token>
#include <string>
#include <thread>

#include "base/socket_io.h"
#include "cmd/arp-sweep/capabilities_linux.h"
#include "cmd/arp-sweep/sweep_target.h"
#include "nic/nic.h"
#include "scanner/arp_helper_lines.h"
#include "scanner/arp_sweep.h"
#include "scanner/send_rate.h"

namespace {

int Fail(const base::Error& error, int status) {
  std::fprintf(stderr, "bvx-arp-sweep: %s\n", error.Message().c_str());
  return status;
}

// One whole line per write(2), so a reader never sees half of one from us.
bool WriteLine(std::string line) {
  line += '\n';
  return base::WriteAll(STDOUT_FILENO, line) == 0;
}

// Asks the sweep to stop once standard input reaches its end or fails; what arrives on
// it is read and ignored. Looks at its own stop every 100 ms.
void WatchInput(const std::stop_token& own, std::stop_source& sweep) {
  while (!own.stop_requested()) {
    pollfd input{STDIN_FILENO, POLLIN, 0};
    const auto ready = base::Poll(
        std::span(&input, 1), std::chrono::steady_clock::now() + std::chrono::milliseconds(100));
    if (!ready || (input.revents & (POLLERR | POLLNVAL)) != 0) break;
    if (*ready == 0) continue;
    std::array<char, 256> ignored{};
    const auto n = base::ReadSome(STDIN_FILENO, ignored);
    if (!n || *n == 0) break;
  }
  sweep.request_stop();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace arpsweep;
  if (auto forbidden = ForbidNewPrivileges(); !forbidden) return Fail(forbidden.error(), 3);
  auto name = ParseArguments(std::span<const char* const>(argv, static_cast<std::size_t>(argc)));
  if (!name) return Fail(name.error(), 2);
  auto listed = nic::List();
  if (!listed) return Fail(listed.error(), 3);
  auto target = PickTarget(*listed, *name);
  if (!target) return Fail(target.error(), 3);

  // The privileged part: one socket opened and bound, then every capability gone. No
  // other thread exists yet (capabilities belong to each thread).
  std::expected<std::unique_ptr<scanner::ArpSocket>, base::Error> socket =
      std::unexpected(base::Error("not opened"));
  if (auto raised = RaiseNetRaw(); raised) {
    socket = scanner::OpenArpSocket(target->Interface, target->MAC, target->Own.Address());
  } else {
    socket = std::unexpected(raised.error());
  }
  if (auto dropped = DropAllCapabilities(); !dropped) return Fail(dropped.error(), 3);
  if (!socket) return Fail(socket.error(), 3);

  if (!WriteLine(scanner::FormatArpHelperSweep(target->Own))) return 1;
  std::stop_source stop;
  std::jthread inputWatch([&stop](std::stop_token own) { WatchInput(own, stop); });
  bool written = true;
  const std::vector<nic::IPv4Address> hosts = target->Hosts();
  scanner::SweepArp(**socket, hosts,
                    {.Rate = scanner::SendRateFor(target->Wireless),
                     .OnProbeEnded =
                         [&](nic::IPv4Address addr, std::optional<nic::MacAddress> mac) {
                           if (written && !WriteLine(scanner::FormatArpHelperAnswer(addr, mac))) {
                             written = false;
                             stop.request_stop();
                           }
                         },
                     .Stop = stop.get_token()});
  return written ? 0 : 1;
}
