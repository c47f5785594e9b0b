// identity::TcpConnector: the non-blocking TCP connects of one scan, on its loop. At most
// a fixed number of its sockets exist at once and connects start at a bounded pace (a
// token bucket of SYNs: a link's queues, a switch port's or a software switch's, hold
// only a few hundred frames, and a burst of SYNs would crowd out the sweep's ARP
// requests); requests beyond wait, each address in turn (so that devices which drop
// every SYN never starve the others) and each address's in order. Each connect gets at
// most its time, and a refusal (RST) is known as soon as it arrives.
// identity::TcpConnection: an open connection, which keeps its socket's place in that
// bound until it is dropped.
//
//   identity::TcpConnector connector(loop, {.MaxSockets = 256,
//                                           .Pace = identity::kSweepConnectPace});
//   connector.SetPace(identity::kConnectPace);  // once the link is free
//   connector.Connect(device, 80, deadline, [](identity::ConnectResult result) {
//     if (result.Outcome == identity::ConnectOutcome::kOpen) ... result.Connection.Fd() ...
//   });
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>

#include "base/reactor.h"
#include "base/token_bucket.h"
#include "base/unique_fd.h"
#include "nic/ipv4_address.h"

namespace identity {

namespace detail {
// How many sockets of a connector are open; shared with its connections, which may be
// dropped after it. Loop thread only.
struct SocketPlaces {
  std::size_t Open = 0;
  std::function<void()> Freed;  // empty once the connector has gone
};
}  // namespace detail

// An open TCP connection of a connector. Dropping it closes the socket with a plain
// close (an orderly FIN, not a reset) and frees its place. Loop thread only.
class TcpConnection {
 public:
  TcpConnection() = default;
  TcpConnection(TcpConnection&&) noexcept = default;
  TcpConnection& operator=(TcpConnection&& other) noexcept;
  TcpConnection(const TcpConnection&) = delete;
  TcpConnection& operator=(const TcpConnection&) = delete;
  ~TcpConnection();

  bool Valid() const { return fd_.Valid(); }
  int Fd() const { return fd_.Get(); }

 private:
  friend class TcpConnector;
  TcpConnection(base::UniqueFd fd, std::shared_ptr<detail::SocketPlaces> places);
  void Close();

  base::UniqueFd fd_;
  std::shared_ptr<detail::SocketPlaces> places_;
};

enum class ConnectOutcome {
  kOpen,      // the handshake completed
  kRefused,   // the device reset the connect: the port is closed
  kNoAnswer,  // nothing came back in time, or the network said the host is unreachable
};

struct ConnectResult {
  ConnectOutcome Outcome = ConnectOutcome::kNoAnswer;
  TcpConnection Connection;  // valid for kOpen only
};

// Connect starts once the scan's sweep has ended: fast enough for every port of a /24
// full of devices within their time, while a burst stays well below the few hundred
// frames a link's queue holds.
inline constexpr base::SendRate kConnectPace{.PerSecond = 20000, .Burst = 64};
// Connect starts while the sweep still asks the link for its addresses: the link's
// queues are left to its ARP requests and pings.
inline constexpr base::SendRate kSweepConnectPace{.PerSecond = 2000, .Burst = 16};

struct TcpConnectorSettings {
  // Sockets open at once, further cut to a quarter of the process's descriptor limit.
  std::size_t MaxSockets = 256;
  // The longest a connect waits for the device's answer.
  std::chrono::milliseconds ConnectTimeout{1000};
  // How fast connects start (each sends a SYN).
  base::SendRate Pace = kConnectPace;
};

// Threading: construction, every method, the destructor and every `done` on the loop's
// thread (the destructor also after the loop has stopped).
class TcpConnector {
 public:
  using RequestId = std::uint64_t;  // never 0
  using Done = std::function<void(ConnectResult)>;

  TcpConnector(base::Reactor& loop, TcpConnectorSettings settings);
  // Closes every socket that is still connecting; no `done` runs any more.
  ~TcpConnector();
  TcpConnector(const TcpConnector&) = delete;
  TcpConnector& operator=(const TcpConnector&) = delete;

  // Connects to `ip`:`port` once a place is free; `done` runs once, never inside this
  // call, by ConnectTimeout after the connect started and by `deadline` (kNoAnswer when
  // the deadline passes while the request still waits for a place).
  RequestId Connect(nic::IPv4Address ip, std::uint16_t port,
                    base::Reactor::Clock::time_point deadline, Done done);
  // `done` of the request does not run; its socket is closed. Nothing happens for a
  // request that has ended.
  void Cancel(RequestId request);

  // Connects start at `pace` from now on (the tokens saved so far stay).
  void SetPace(base::SendRate pace);

  // Sockets open now: connecting ones and the connections handed out and not dropped.
  std::size_t OpenSockets() const { return places_->Open; }
  std::size_t MaxSockets() const { return maxSockets_; }

  // `wanted`, cut to a quarter of the soft descriptor limit (RLIMIT_NOFILE), at least 1.
  static std::size_t SocketLimit(std::size_t wanted);

 private:
  struct Request {
    nic::IPv4Address IP;
    std::uint16_t Port = 0;
    base::Reactor::Clock::time_point Deadline;
    Done OnDone;
    base::UniqueFd Socket;  // once started
    base::Reactor::TimerId Timer = 0;
  };

  void SchedulePump();
  void Pump();
  // Pumps again once the pace allows the next start.
  void AwaitPace();
  void Start(RequestId id, Request& request);
  void Finish(RequestId id, ConnectOutcome outcome);

  base::Reactor& loop_;
  const std::size_t maxSockets_;
  const std::chrono::milliseconds connectTimeout_;
  std::shared_ptr<detail::SocketPlaces> places_;
  std::map<RequestId, Request> requests_;
  // Waiting requests of each address, in request order (ended ones are skipped), and
  // the addresses with waiting requests in the order they are served.
  std::map<nic::IPv4Address, std::deque<RequestId>> waiting_;
  std::deque<nic::IPv4Address> turns_;
  base::TokenBucket pace_;
  base::Reactor::TimerId paceTimer_ = 0;  // while a start waits for the pace
  RequestId nextRequest_ = 1;
  bool pumpPosted_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace identity
