// bvx-dns-responder: a slow name server for the test LAN. Listens on one UDP address
// (127.0.1.N:53 in the scanner's namespace, where the LAN's dnsmasq forwards one host's
// reverse zone) and answers every PTR question with one name, each answer after a delay,
// as a distant or overloaded server would. Questions of another type get an empty
// answer at once. Runs until SIGTERM or SIGINT.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/byte_order.h"
#include "base/unique_fd.h"
#include "testlan/responder_options.h"
#include "testlan/responder_process.h"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kHeaderSize = 12;
constexpr std::uint16_t kTypePtr = 12;
constexpr std::uint16_t kClassIn = 1;
// Answers waiting for their time; past this, new questions are dropped (a bound, not a
// figure any test reaches: dnsmasq sends one question per lookup).
constexpr std::size_t kMaxWaiting = 1024;

struct Options {
  in_addr Address{};
  int Port = 53;
  std::string Name;
  int DelayMs = 0;
  std::string PidFile;
};

void Usage() {
  std::fputs(
      "usage: bvx-dns-responder --address A.B.C.D --name NAME [--delay-ms N] [--port P]\n"
      "                         [--pid-file PATH]\n"
      "Answers every PTR question sent to UDP A.B.C.D:P (53) with NAME, DELAYMS after it\n"
      "came (TTL 0: nothing is cached). The pid file is written once the port is bound.\n",
      stderr);
}

// "host.lan" as DNS labels; nullopt for an empty label or one over 63 bytes.
std::optional<std::vector<std::uint8_t>> EncodeName(std::string_view name) {
  std::vector<std::uint8_t> out;
  while (!name.empty()) {
    const std::size_t dot = std::min(name.find('.'), name.size());
    if (dot == 0 || dot > 63) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(dot));
    out.insert(out.end(), name.begin(), name.begin() + static_cast<std::ptrdiff_t>(dot));
    name.remove_prefix(std::min(dot + 1, name.size()));
  }
  out.push_back(0);
  if (out.size() > 255) return std::nullopt;
  return out;
}

bool ParseOptions(int argc, char** argv, Options& opt, std::vector<std::uint8_t>& name) {
  bool haveAddress = false;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view arg = argv[i];
    const std::string value = argv[i + 1];
    if (arg == "--address") {
      haveAddress = ::inet_pton(AF_INET, value.c_str(), &opt.Address) == 1;
      if (!haveAddress) return false;
    } else if (arg == "--name") {
      opt.Name = value;
    } else if (arg == "--delay-ms") {
      if (!testlan::ParseIntOption(value, 0, 600000, opt.DelayMs)) return false;
    } else if (arg == "--port") {
      if (!testlan::ParseIntOption(value, 1, 65535, opt.Port)) return false;
    } else if (arg == "--pid-file") {
      opt.PidFile = value;
    } else {
      return false;
    }
  }
  if (argc % 2 == 0 || !haveAddress || opt.Name.empty()) return false;
  auto encoded = EncodeName(opt.Name);
  if (!encoded) return false;
  name = std::move(*encoded);
  return true;
}

std::uint16_t Get16(const std::uint8_t* p) {
  return static_cast<std::uint16_t>((p[0] << 8) | p[1]);
}

// The answer to one question (`request`: a whole query), or nullopt when it is no
// query with exactly one well-formed question. A PTR question is answered with `name`.
std::optional<std::vector<std::uint8_t>> Answer(std::span<const std::uint8_t> request,
                                                const std::vector<std::uint8_t>& name,
                                                bool& isPtr) {
  if (request.size() < kHeaderSize) return std::nullopt;
  const bool isResponse = (request[2] & 0x80) != 0;
  if (isResponse || Get16(&request[4]) != 1) return std::nullopt;
  std::size_t at = kHeaderSize;
  while (at < request.size() && request[at] != 0) {
    if (request[at] > 63) return std::nullopt;  // compression or a reserved label type
    at += 1 + request[at];
  }
  if (at + 5 > request.size()) return std::nullopt;
  const std::size_t questionEnd = at + 5;  // the root label, type and class
  const std::uint16_t type = Get16(&request[at + 1]);
  isPtr = type == kTypePtr && Get16(&request[at + 3]) == kClassIn;

  std::vector<std::uint8_t> reply(request.begin(),
                                  request.begin() + static_cast<std::ptrdiff_t>(questionEnd));
  reply[2] = static_cast<std::uint8_t>(0x84 | (request[2] & 0x01));  // QR, AA, RD as asked
  reply[3] = 0x80;                                                   // RA, no error
  reply[6] = 0;
  reply[7] = isPtr ? 1 : 0;                             // answers
  std::fill(reply.begin() + 8, reply.begin() + 12, 0);  // no authority, no additional
  if (isPtr) {
    base::AppendU16(reply, 0xc000 | kHeaderSize);  // the question's name
    base::AppendU16(reply, kTypePtr);
    base::AppendU16(reply, kClassIn);
    base::AppendU16(reply, 0);  // TTL 0
    base::AppendU16(reply, 0);
    base::AppendU16(reply, static_cast<std::uint16_t>(name.size()));
    reply.insert(reply.end(), name.begin(), name.end());
  }
  return reply;
}

struct Waiting {
  Clock::time_point Due;
  sockaddr_in Peer{};
  std::vector<std::uint8_t> Reply;
};

void Send(int sock, const Waiting& w) {
  ::sendto(sock, w.Reply.data(), w.Reply.size(), 0, reinterpret_cast<const sockaddr*>(&w.Peer),
           sizeof w.Peer);
}

}  // namespace

int main(int argc, char** argv) {
  Options opt;
  std::vector<std::uint8_t> name;
  if (!ParseOptions(argc, argv, opt, name)) {
    Usage();
    return 2;
  }

  auto process = testlan::ResponderProcess::Start();
  if (!process) return testlan::Fail(process.error());

  base::UniqueFd sock(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (sock.Get() < 0) {
    std::perror("socket");
    return 1;
  }
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<std::uint16_t>(opt.Port));
  addr.sin_addr = opt.Address;
  if (::bind(sock.Get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    std::perror("bind");
    return 1;
  }
  process->WritePidFile(std::move(opt.PidFile));

  // Every answer waits its own delay from its own question: a second question is not
  // held up by the first (the same delay for all keeps the queue in order).
  std::deque<Waiting> waiting;
  std::vector<std::uint8_t> buffer(1500);
  const auto delay = std::chrono::milliseconds(opt.DelayMs);
  for (;;) {
    int timeoutMs = -1;
    if (!waiting.empty()) {
      const auto left = waiting.front().Due - Clock::now();
      timeoutMs = static_cast<int>(
          std::max<std::int64_t>(0, std::chrono::ceil<std::chrono::milliseconds>(left).count()));
    }
    const auto wake = process->Wait(sock.Get(), timeoutMs);
    if (!wake) return testlan::Fail(wake.error());
    if (*wake == testlan::Wake::kStop) break;
    while (!waiting.empty() && waiting.front().Due <= Clock::now()) {
      Send(sock.Get(), waiting.front());
      waiting.pop_front();
    }
    if (*wake != testlan::Wake::kReadable) continue;

    Waiting w;
    socklen_t peerLen = sizeof w.Peer;
    const ssize_t n = ::recvfrom(sock.Get(), buffer.data(), buffer.size(), 0,
                                 reinterpret_cast<sockaddr*>(&w.Peer), &peerLen);
    if (n < 0) continue;
    bool isPtr = false;
    auto reply = Answer({buffer.data(), static_cast<std::size_t>(n)}, name, isPtr);
    if (!reply || waiting.size() >= kMaxWaiting) continue;
    w.Reply = std::move(*reply);
    if (!isPtr || opt.DelayMs == 0) {
      Send(sock.Get(), w);
      continue;
    }
    w.Due = Clock::now() + delay;
    waiting.push_back(std::move(w));
  }
  return 0;
}
