// bvx-echo-responder: a misbehaving host for the test LAN. Sees every ICMP echo request
// its network namespace receives (the kernel still answers them as usual) and sends one
// more reply: a duplicate of the kernel's (--twice), or one whose IP source is another
// address (--from A.B.C.D), as a host answering for someone else would. Runs until
// SIGTERM or SIGINT. Needs CAP_NET_RAW.

#include <arpa/inet.h>
#include <linux/icmp.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/internet_checksum.h"
#include "base/unique_fd.h"
#include "testlan/responder_process.h"

namespace {

using base::UniqueFd;

void Usage() {
  std::fputs(
      "usage: bvx-echo-responder (--twice | --from A.B.C.D) [--pid-file PATH]\n"
      "Sends one extra reply to every ICMP echo request this namespace receives: a\n"
      "duplicate (--twice) or one sent from another address (--from). The pid file is\n"
      "written once the sockets are open.\n",
      stderr);
}

void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

}  // namespace

int main(int argc, char** argv) {
  bool twice = false;
  std::optional<in_addr> from;
  std::string pidFile;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--twice") {
      twice = true;
    } else if (arg == "--from" && i + 1 < argc) {
      in_addr a{};
      if (::inet_pton(AF_INET, argv[++i], &a) != 1) {
        Usage();
        return 2;
      }
      from = a;
    } else if (arg == "--pid-file" && i + 1 < argc) {
      pidFile = argv[++i];
    } else {
      Usage();
      return 2;
    }
  }
  if (twice == from.has_value()) {
    Usage();
    return 2;
  }

  auto process = testlan::ResponderProcess::Start();
  if (!process) return testlan::Fail(base::Error::Wrap("bvx-echo-responder", process.error()));
  UniqueFd listen(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, IPPROTO_ICMP));
  // IPPROTO_RAW: the header is ours, so the source can be any address.
  UniqueFd send(::socket(AF_INET, SOCK_RAW | SOCK_CLOEXEC, from ? IPPROTO_RAW : IPPROTO_ICMP));
  if (listen.Get() < 0 || send.Get() < 0) {
    std::perror("bvx-echo-responder: opening sockets");
    return 1;
  }
  icmp_filter filter{};
  filter.data = ~(1U << ICMP_ECHO);
  if (::setsockopt(listen.Get(), SOL_RAW, ICMP_FILTER, &filter, sizeof filter) != 0) {
    std::perror("bvx-echo-responder: ICMP_FILTER");
    return 1;
  }
  process->WritePidFile(std::move(pidFile));

  std::vector<std::uint8_t> buffer(2048);
  for (;;) {
    const auto wake = process->Wait(listen.Get());
    if (!wake) return testlan::Fail(wake.error());
    if (*wake == testlan::Wake::kStop) break;
    const ssize_t n = ::recv(listen.Get(), buffer.data(), buffer.size(), 0);
    if (n < 20) continue;
    const std::size_t header = static_cast<std::size_t>(buffer[0] & 0x0f) * 4;
    if (header < 20 || static_cast<std::size_t>(n) < header + 8 || buffer[header] != ICMP_ECHO) {
      continue;
    }
    in_addr requester{};
    in_addr target{};
    std::memcpy(&requester, buffer.data() + 12, 4);
    std::memcpy(&target, buffer.data() + 16, 4);
    // The reply: the request's ICMP message with type 0 and a new checksum.
    std::vector<std::uint8_t> icmp(buffer.begin() + static_cast<std::ptrdiff_t>(header),
                                   buffer.begin() + n);
    icmp[0] = 0;
    icmp[2] = icmp[3] = 0;
    Put16(&icmp[2], base::InternetChecksum(icmp));

    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr = requester;
    std::vector<std::uint8_t> packet;
    if (from) {
      packet.assign(20, 0);
      packet[0] = 0x45;
      Put16(&packet[2], static_cast<std::uint16_t>(20 + icmp.size()));
      packet[8] = 64;
      packet[9] = IPPROTO_ICMP;
      std::memcpy(&packet[12], &*from, 4);
      std::memcpy(&packet[16], &requester, 4);
      packet.insert(packet.end(), icmp.begin(), icmp.end());
    } else {
      packet = std::move(icmp);
      (void)target;
    }
    ::sendto(send.Get(), packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  }
  return 0;
}
