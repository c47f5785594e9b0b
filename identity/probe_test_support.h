// Test helpers for the identity probes: TCP ports on 127.0.0.1 that are open (a listener
// that never accepts), closed (bound, not listening: a connect is reset), silent (a
// listener whose one-place queue is full, so that further connects get no answer), an
// HTTP server that gives every connection one canned answer, and UDP endpoints (a UDP
// port that refuses, one that stands for the SSDP group or answers as a device, and the
// answer such a device gives), and an epoll loop on a thread of its own.
// Nothing leaves the machine and nothing needs privileges.
//
//   identity::probe_testing::HttpServer server("HTTP/1.1 200 OK\r\n\r\n<title>x</title>");
//   ... fetch http://127.0.0.1:server.Port()/ ...;  server.Requests();  // what arrived
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/epoll_reactor_linux.h"
#include "base/socket_io.h"
#include "base/unique_fd.h"
#include "nic/ipv4_address.h"

namespace identity::probe_testing {

inline const nic::IPv4Address kLoopback(127, 0, 0, 1);

// Turns `loop` on this thread until `done` holds, for at most `limit`; `each` runs after
// every turn.
inline void TurnUntil(base::EpollReactor& loop, const std::function<bool()>& done,
                      std::chrono::milliseconds limit = std::chrono::seconds(10),
                      const std::function<void()>& each = {}) {
  const auto end = base::Reactor::Clock::now() + limit;
  while (!done() && base::Reactor::Clock::now() < end) {
    loop.RunOnce(base::Reactor::Clock::now() + std::chrono::milliseconds(20));
    if (each) each();
  }
}

// An epoll loop and a thread of its own to turn it, as the scan's. Start starts the
// thread; Run hands a task to the loop and waits until it ran (while the loop is not
// turning, it runs the task at once on the caller's thread); Stop, or the destructor,
// stops and joins the thread. Start, Run and Stop are called from one thread, the test's.
//
//   LoopThread loop;
//   ASSERT_TRUE(loop.Made());
//   auto probe = DnsSdProbe::Open(loop.Reactor());  // before the loop turns: on this thread
//   loop.Start();
//   loop.Run([&] { (*probe)->Ask(...); });          // on the loop's thread
class LoopThread {
 public:
  LoopThread() {
    if (auto made = base::EpollReactor::Create()) reactor_ = std::move(*made);
  }
  ~LoopThread() { Stop(); }
  LoopThread(const LoopThread&) = delete;
  LoopThread& operator=(const LoopThread&) = delete;

  bool Made() const { return reactor_ != nullptr; }
  base::EpollReactor& Reactor() { return *reactor_; }
  bool Running() const { return thread_.joinable(); }
  void Start() {
    thread_ = std::jthread([this](std::stop_token stop) { reactor_->Run(stop); });
  }
  void Run(const std::function<void()>& task) {
    if (!Running()) {
      task();
      return;
    }
    std::promise<void> ran;
    reactor_->Post([&] {
      task();
      ran.set_value();
    });
    ran.get_future().wait();
  }
  void Stop() {
    if (!thread_.joinable()) return;
    thread_.request_stop();
    thread_.join();
  }

 private:
  std::unique_ptr<base::EpollReactor> reactor_;
  std::jthread thread_;
};

inline sockaddr_in LoopbackAddress(std::uint16_t port, nic::IPv4Address at = kLoopback) {
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(at.ToUint32());
  sa.sin_port = htons(port);
  return sa;
}

inline std::uint16_t PortOf(int fd) {
  sockaddr_in sa{};
  socklen_t length = sizeof sa;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&sa), &length);
  return ntohs(sa.sin_port);
}

// A TCP socket bound to a free port of `at` (127.0.0.1), listening with `backlog` unless
// negative.
inline base::UniqueFd BoundTcp(int backlog, nic::IPv4Address at = kLoopback) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  const sockaddr_in sa = LoopbackAddress(0, at);
  if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) != 0)
    return base::UniqueFd();
  if (backlog >= 0 && ::listen(fd.Get(), backlog) != 0) return base::UniqueFd();
  return fd;
}

// An open port: the kernel completes every handshake; nobody accepts.
struct OpenPort {
  base::UniqueFd Socket = BoundTcp(64);
  std::uint16_t Port() const { return PortOf(Socket.Get()); }
};

// A closed port: bound (so that nothing else takes it) but not listening, so a connect
// is reset at once.
struct ClosedPort {
  base::UniqueFd Socket = BoundTcp(-1);
  std::uint16_t Port() const { return PortOf(Socket.Get()); }
};

// A port whose SYNs get no answer: a listener with room for one waiting connection,
// filled by a connection of its own; the kernel drops every further SYN.
struct SilentPort {
  base::UniqueFd Socket = BoundTcp(0);
  base::UniqueFd Filler;
  SilentPort() {
    Filler.Reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const sockaddr_in sa = LoopbackAddress(Port());
    ::connect(Filler.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa);
  }
  std::uint16_t Port() const { return PortOf(Socket.Get()); }
};

// A non-blocking UDP socket on `at`:`port` (any free port for 0): the SSDP group's
// stand-in, or a device's port. Bound() tells whether it got that address.
class UdpEndpoint {
 public:
  struct Datagram {
    std::string Bytes;
    sockaddr_in From{};
  };

  explicit UdpEndpoint(nic::IPv4Address at = kLoopback, std::uint16_t port = 0)
      : fd_(::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0)) {
    const sockaddr_in sa = LoopbackAddress(port, at);
    bound_ = ::bind(fd_.Get(), reinterpret_cast<const sockaddr*>(&sa), sizeof sa) == 0;
  }
  bool Bound() const { return bound_; }
  int Fd() const { return fd_.Get(); }
  std::uint16_t Port() const { return PortOf(fd_.Get()); }
  // The next datagram, waiting up to `limit` for one (for 0, only one already there);
  // none if none came.
  std::optional<Datagram> Receive(std::chrono::milliseconds limit = std::chrono::seconds(5)) const {
    if (!base::WaitReady(fd_.Get(), POLLIN, std::chrono::steady_clock::now() + limit)) return {};
    Datagram got{.Bytes = std::string(9000, '\0')};
    socklen_t length = sizeof got.From;
    const ssize_t n = ::recvfrom(fd_.Get(), got.Bytes.data(), got.Bytes.size(), 0,
                                 reinterpret_cast<sockaddr*>(&got.From), &length);
    if (n < 0) return {};
    got.Bytes.resize(static_cast<std::size_t>(n));
    return got;
  }
  void SendTo(std::string_view bytes, const sockaddr_in& to) const {
    ::sendto(fd_.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  }
  void SendTo(std::span<const std::uint8_t> bytes, const sockaddr_in& to) const {
    ::sendto(fd_.Get(), bytes.data(), bytes.size(), 0, reinterpret_cast<const sockaddr*>(&to),
             sizeof to);
  }

 private:
  base::UniqueFd fd_;
  bool bound_ = false;
};

// A device's answer to the SSDP search, naming its description at `location`.
inline std::string SsdpAnswer(const std::string& location, int status = 200) {
  return "HTTP/1.1 " + std::to_string(status) +
         " OK\r\nCACHE-CONTROL: max-age=1800\r\nEXT:\r\nLOCATION: " + location +
         "\r\nSERVER: Linux/6.1 UPnP/1.1 test/1.0\r\nST: upnp:rootdevice\r\n"
         "USN: uuid:1234::upnp:rootdevice\r\n\r\n";
}

// A UDP port of 127.0.0.1 that was free a moment ago: a datagram to it is refused.
inline std::uint16_t RefusingUdpPort() { return UdpEndpoint().Port(); }

// Answers each connection to `at`:Port() (127.0.0.1) with `answer` once its request head
// has arrived, then closes it (or holds it open until the server ends, with `holdOpen`).
// Records each request head. Connections are served one after another.
class HttpServer {
 public:
  explicit HttpServer(std::string answer, bool holdOpen = false, nic::IPv4Address at = kLoopback)
      : answer_(std::move(answer)), holdOpen_(holdOpen), listener_(BoundTcp(16, at)) {
    thread_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
  }
  ~HttpServer() {
    thread_.request_stop();
    thread_.join();
  }
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  std::uint16_t Port() const { return PortOf(listener_.Get()); }
  std::vector<std::string> Requests() const {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  void Serve(const std::stop_token& stop) {
    std::vector<base::UniqueFd> held;
    while (!stop.stop_requested()) {
      if (!base::WaitReady(listener_.Get(), POLLIN,
                           std::chrono::steady_clock::now() + std::chrono::milliseconds(20))) {
        continue;
      }
      base::UniqueFd client(::accept4(listener_.Get(), nullptr, nullptr, SOCK_CLOEXEC));
      if (!client.Valid()) continue;
      std::string request;
      const auto readUntil = std::chrono::steady_clock::now() + std::chrono::seconds(5);
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536 &&
             base::WaitReady(client.Get(), POLLIN, readUntil)) {
        char buffer[4096];
        const auto got = base::ReadSome(client.Get(), buffer);
        if (!got || *got == 0) break;
        request.append(buffer, *got);
      }
      {
        std::lock_guard lock(mu_);
        requests_.push_back(request);
      }
      // The client may close early (a bounded read): no SIGPIPE, and what it took is enough.
      std::string_view rest = answer_;
      while (!rest.empty()) {
        const auto taken = base::SendSome(client.Get(), rest);
        if (!taken) break;
        rest.remove_prefix(*taken);
      }
      if (holdOpen_) held.push_back(std::move(client));
    }
  }

  const std::string answer_;
  const bool holdOpen_;
  base::UniqueFd listener_;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;  // guarded by mu_
  std::jthread thread_;                // last: started once the rest is ready
};

}  // namespace identity::probe_testing
