// bvx-nbstat-responder: answers NetBIOS node-status requests on UDP port 137 of the
// network namespace it runs in, like a Windows or Samba host would. Runs until
// SIGTERM or SIGINT. Used by the test LAN's hosts.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "testlan/nbstat_reply.h"
#include "testlan/responder_options.h"
#include "testlan/responder_process.h"

namespace {

struct Options {
  std::vector<testlan::NodeName> Names;
  testlan::MAC Mac{};
  int DelayMs = 0;
  int Port = 137;
  std::string PidFile;
};

void Usage() {
  std::fputs(
      "usage: bvx-nbstat-responder [--name NAME | --name-hex HEX] [--group NAME2] [--delay-ms N]\n"
      "                            [--mac aa:bb:cc:dd:ee:ff] [--port P] [--pid-file PATH]\n"
      "Answers NetBIOS node-status requests on UDP 0.0.0.0:P (137) until SIGTERM.\n"
      "The pid file is written once the port is bound. --name-hex gives the first name as\n"
      "1..15 bytes in hex, sent as they are (control bytes, NULs and all).\n",
      stderr);
}

bool ParseOptions(int argc, char** argv, Options& opt) {
  std::string name = "BVXHOST";
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return false;
    const std::string value = argv[++i];
    if (arg == "--name") {
      name = value;
    } else if (arg == "--name-hex") {
      auto bytes = testlan::ParseHexOption(value);
      if (!bytes) return false;
      name = *bytes;
    } else if (arg == "--group") {
      opt.Names.push_back({value, 0x00, true});
    } else if (arg == "--delay-ms") {
      if (!testlan::ParseIntOption(value, 0, 600000, opt.DelayMs)) return false;
    } else if (arg == "--port") {
      if (!testlan::ParseIntOption(value, 1, 65535, opt.Port)) return false;
    } else if (arg == "--mac") {
      auto mac = testlan::ParseMAC(value);
      if (!mac) return false;
      opt.Mac = *mac;
    } else if (arg == "--pid-file") {
      opt.PidFile = value;
    } else {
      return false;
    }
  }
  if (name.empty() || name.size() > 15) return false;
  opt.Names.insert(opt.Names.begin(), testlan::NodeName{name, 0x00, false});
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  if (!ParseOptions(argc, argv, opt)) {
    Usage();
    return 2;
  }

  auto process = testlan::ResponderProcess::Start();
  if (!process) return testlan::Fail(process.error());

  base::UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0));
  if (sock.Get() < 0) {
    std::perror("socket");
    return 1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(opt.Port));
  addr.sin_addr.s_addr = htonl(INADDR_ANY);
  if (::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("bind");
    return 1;
  }
  process->WritePidFile(std::move(opt.PidFile));

  std::vector<std::uint8_t> buffer(2048);
  for (;;) {
    const auto wake = process->Wait(sock.Get());
    if (!wake) return testlan::Fail(wake.error());
    if (*wake == testlan::Wake::kStop) break;

    sockaddr_in peer{};
    socklen_t peerLen = sizeof peer;
    const ssize_t n = ::recvfrom(sock.Get(), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&peer), &peerLen);
    if (n < 0) continue;
    const std::span<const std::uint8_t> request(buffer.data(), static_cast<std::size_t>(n));
    if (!testlan::IsNodeStatusRequest(request)) continue;
    // A slow host: the reply leaves late, yet a stop request is still honoured at once.
    if (opt.DelayMs > 0 && process->StopRequestedWithin(opt.DelayMs)) break;
    const auto reply = testlan::NodeStatusResponse(request, opt.Names, opt.Mac);
    ::sendto(sock.Get(), reply.data(), reply.size(), 0, reinterpret_cast<const sockaddr*>(&peer),
             peerLen);
  }
  return 0;
}
