// Test helpers for the name-lookup loop: responders on loopback addresses (127.77.0.N,
// none of them in a hosts file), a name server that answers reverse questions from a
// table or never, and lookup settings that send everything there. Nothing leaves the
// machine and nothing needs privileges.
//
//   resolver::lookup_testing::Responder netbios(Host(2), port, [](const Bytes& q) { return reply;
//   }); resolver::lookup_testing::NameServer dns({{Host(2), "alpha.test."}}); auto settings =
//   resolver::lookup_testing::LoopbackSettings(dns.Address(), port, port);
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "nic/ipv4_address.h"
#include "resolver/hostname.h"

namespace resolver::lookup_testing {

using Bytes = std::vector<std::uint8_t>;

inline nic::IPv4Address Host(int n) {
  return nic::IPv4Address(127, 77, 0, static_cast<std::uint8_t>(n));
}

inline sockaddr_in SocketAddress(nic::IPv4Address ip, std::uint16_t port) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(ip.ToUint32());
  sa.sin_port = htons(port);
  return sa;
}

// A UDP socket bound to ip:port (0: any free port); -1 when the bind fails.
inline int BoundSocket(nic::IPv4Address ip, std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  const sockaddr_in sa = SocketAddress(ip, port);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&sa), sizeof(sa)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline std::uint16_t PortOf(int fd) {
  sockaddr_in sa{};
  socklen_t len = sizeof(sa);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &len);
  return ntohs(sa.sin_port);
}

// A port that was free a moment ago on every 127.77.0.N: a datagram to it is refused.
inline std::uint16_t FreePort() {
  const int fd = BoundSocket(Host(1), 0);
  const std::uint16_t port = PortOf(fd);
  ::close(fd);
  return port;
}

// Answers each datagram to ip:port with what `reply` makes of it (nothing when empty),
// after `delay`, from the same socket; records every request. `reply` also gets the
// sender, so a test can send elsewhere through Send.
class Responder {
 public:
  using Reply = std::function<Bytes(const Bytes& request)>;

  Responder(nic::IPv4Address ip, std::uint16_t port, Reply reply,
            std::chrono::milliseconds delay = {})
      : fd_(BoundSocket(ip, port)) {
    port_ = fd_ >= 0 ? PortOf(fd_) : 0;
    thread_ = std::jthread([this, reply = std::move(reply), delay](std::stop_token stop) {
      std::uint8_t buffer[9000];
      while (!stop.stop_requested() && fd_ >= 0) {
        pollfd p{fd_, POLLIN, 0};
        if (::poll(&p, 1, 20) != 1) continue;
        sockaddr_in from{};
        socklen_t fromLength = sizeof(from);
        const ssize_t n = ::recvfrom(fd_, buffer, sizeof(buffer), 0,
                                     reinterpret_cast<sockaddr*>(&from), &fromLength);
        if (n < 0) continue;
        const Bytes request(buffer, buffer + n);
        {
          std::lock_guard lock(mu_);
          requests_.push_back(request);
          arrivals_.push_back(std::chrono::steady_clock::now());
          lastSender_ = from;
        }
        if (delay.count() > 0) std::this_thread::sleep_for(delay);
        const Bytes out = reply ? reply(request) : Bytes{};
        if (!out.empty()) {
          ::sendto(fd_, out.data(), out.size(), 0, reinterpret_cast<sockaddr*>(&from), fromLength);
        }
      }
    });
  }
  ~Responder() {
    thread_.request_stop();
    thread_.join();
    if (fd_ >= 0) ::close(fd_);
  }
  Responder(const Responder&) = delete;
  Responder& operator=(const Responder&) = delete;

  std::uint16_t Port() const { return port_; }
  bool Bound() const { return fd_ >= 0; }
  std::vector<Bytes> Requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }
  std::vector<std::chrono::steady_clock::time_point> Arrivals() {
    std::lock_guard lock(mu_);
    return arrivals_;
  }
  std::optional<sockaddr_in> LastSender() {
    std::lock_guard lock(mu_);
    return lastSender_;
  }
  // Sends `bytes` from this responder's address and port.
  void Send(const Bytes& bytes, const sockaddr_in& to) {
    ::sendto(fd_, bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof(to));
  }

 private:
  int fd_;
  std::uint16_t port_ = 0;
  std::mutex mu_;
  std::vector<Bytes> requests_;                                  // guarded by mu_
  std::vector<std::chrono::steady_clock::time_point> arrivals_;  // guarded by mu_
  std::optional<sockaddr_in> lastSender_;                        // guarded by mu_
  std::jthread thread_;
};

// The question of a DNS query: from after its header to the end of the question.
inline std::optional<std::size_t> QuestionEnd(const Bytes& query) {
  std::size_t at = 12;
  while (at < query.size() && query[at] != 0) at += 1 + query[at];
  if (at + 5 > query.size()) return std::nullopt;
  return at + 5;
}

inline std::string QuestionName(const Bytes& query) {
  std::string name;
  std::size_t at = 12;
  while (at < query.size() && query[at] != 0 && at + 1 + query[at] <= query.size()) {
    if (!name.empty()) name += '.';
    name.append(reinterpret_cast<const char*>(query.data() + at + 1), query[at]);
    at += 1 + query[at];
  }
  return name;
}

inline std::string ReverseName(nic::IPv4Address ip) {
  const auto& b = ip.Bytes();
  return std::to_string(b[3]) + "." + std::to_string(b[2]) + "." + std::to_string(b[1]) + "." +
         std::to_string(b[0]) + ".in-addr.arpa";
}

inline void PutName(Bytes& out, const std::string& dotted) {
  std::size_t start = 0;
  while (start < dotted.size()) {
    auto dot = dotted.find('.', start);
    if (dot == std::string::npos) dot = dotted.size();
    out.push_back(static_cast<std::uint8_t>(dot - start));
    out.insert(out.end(), dotted.begin() + static_cast<long>(start),
               dotted.begin() + static_cast<long>(dot));
    start = dot + 1;
  }
  out.push_back(0);
}

// A name server on 127.0.0.1 that answers reverse questions for the addresses of its
// table with their names and never answers the others (a hung lookup).
class NameServer {
 public:
  explicit NameServer(std::map<nic::IPv4Address, std::string> names,
                      std::chrono::milliseconds delay = {})
      : names_(std::move(names)),
        responder_(
            nic::IPv4Address(127, 0, 0, 1), 0, [this](const Bytes& query) { return Answer(query); },
            delay) {}

  std::string Address() const { return "127.0.0.1:" + std::to_string(responder_.Port()); }
  std::size_t Questions() { return responder_.Requests().size(); }
  std::vector<std::chrono::steady_clock::time_point> Arrivals() { return responder_.Arrivals(); }

 private:
  Bytes Answer(const Bytes& query) const {
    const auto end = QuestionEnd(query);
    if (!end) return {};
    const std::string asked = QuestionName(query);
    for (const auto& [ip, name] : names_) {
      if (asked != ReverseName(ip)) continue;
      Bytes out(query.begin(), query.begin() + static_cast<long>(*end));
      out[2] = 0x81;  // a response, recursion desired and available, no error
      out[3] = 0x80;
      out[6] = 0;
      out[7] = 1;  // one answer
      out[8] = out[9] = out[10] = out[11] = 0;
      const std::uint8_t record[] = {0xc0, 0x0c, 0, 12, 0, 1, 0, 0, 0, 60};
      out.insert(out.end(), std::begin(record), std::end(record));
      Bytes target;
      PutName(target, name);
      out.push_back(static_cast<std::uint8_t>(target.size() >> 8));
      out.push_back(static_cast<std::uint8_t>(target.size()));
      out.insert(out.end(), target.begin(), target.end());
      return out;
    }
    return {};
  }

  const std::map<nic::IPv4Address, std::string> names_;
  Responder responder_;
};

// A node-status reply to `request` (its transaction id) naming `name`.
inline Bytes NodeStatusAnswer(const Bytes& request, const std::string& name) {
  Bytes reply(57 + 18 + 46, 0);
  reply[0] = request.size() >= 2 ? request[0] : 0;
  reply[1] = request.size() >= 2 ? request[1] : 0;
  reply[2] = 0x84;  // response, authoritative
  reply[7] = 0x01;  // one answer
  reply[12] = 0x20;
  for (std::size_t i = 13; i < 45; ++i) reply[i] = 'A';
  reply[13] = 'C';
  reply[14] = 'K';
  reply[47] = 0x21;  // NBSTAT
  reply[49] = 0x01;  // IN
  reply[55] = 1 + 18 + 46;
  reply[56] = 1;
  std::string padded = name;
  padded.resize(15, ' ');
  std::copy(padded.begin(), padded.end(), reply.begin() + 57);
  return reply;
}

// A multicast-DNS reply to `query` (its id) whose PTR answer names `target` for the
// reverse name of `owner`.
inline Bytes PointerAnswer(const Bytes& query, nic::IPv4Address owner, const std::string& target) {
  Bytes out = {query.size() >= 2 ? query[0] : std::uint8_t{0},
               query.size() >= 2 ? query[1] : std::uint8_t{0},
               0x84,
               0,
               0,
               0,
               0,
               1,
               0,
               0,
               0,
               0};
  PutName(out, ReverseName(owner));
  const std::uint8_t record[] = {0, 12, 0x80, 1, 0, 0, 0, 120};
  out.insert(out.end(), std::begin(record), std::end(record));
  Bytes name;
  PutName(name, target);
  out.push_back(static_cast<std::uint8_t>(name.size() >> 8));
  out.push_back(static_cast<std::uint8_t>(name.size()));
  out.insert(out.end(), name.begin(), name.end());
  return out;
}

// Everything on loopback: the name server given, NetBIOS and multicast DNS at the ports
// given on each 127.77.0.N, multicast DNS asked directly only.
inline LookupSettings LoopbackSettings(std::string nameServer, std::uint16_t netbiosPort,
                                       std::uint16_t mdnsPort) {
  LookupSettings settings;
  settings.NameServers = std::move(nameServer);
  settings.NetbiosPort = netbiosPort;
  settings.MdnsPort = mdnsPort;
  const nic::IPv4Address loopback(127, 0, 0, 1);
  settings.Interfaces = std::vector<detail::LocalInterface>{
      {.Address = loopback, .Net = nic::IPv4Prefix::Make(loopback, 8)->Masked()}};
  settings.Multicast = false;
  return settings;
}

}  // namespace resolver::lookup_testing
