// identity::PortProbe: which of one device's TCP ports are open, by connects through the
// scan's identity::TcpConnector, a few ports at a time in the order given. An open port's
// connection is handed to the caller (for a page to be read over it) or closed at once,
// with nothing sent; a closed port (RST) is known as soon as the reset arrives.
//
//   identity::PortProbe probe(loop, connector, device, {80, 22, 9100}, 14, deadline,
//       [&](std::uint16_t port, identity::TcpConnection& open) { ...may move it out... },
//       [&](std::vector<std::uint16_t> open) { ... ascending ... });
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <vector>

#include "base/reactor.h"
#include "identity/tcp_connector_linux.h"
#include "nic/ipv4_address.h"

namespace identity {

// Threading: construction, every method, the destructor and both handlers on the loop's
// thread.
class PortProbe {
 public:
  // Runs for each open port as it is found; a connection it leaves in place is closed
  // when it returns. It must not end the probe.
  using OpenHandler = std::function<void(std::uint16_t port, TcpConnection& connection)>;
  // Runs once, when every port is known or the deadline has passed: the open ports,
  // ascending. It may end the probe.
  using Done = std::function<void(std::vector<std::uint16_t> openPorts)>;

  // Starts at once: at most `atOnce` connects of this device run together, no connect
  // starts at or after `deadline`, and `done` never runs inside the constructor.
  PortProbe(base::Reactor& loop, TcpConnector& connector, nic::IPv4Address ip,
            std::vector<std::uint16_t> ports, std::size_t atOnce,
            base::Reactor::Clock::time_point deadline, OpenHandler onOpen, Done done);
  // Cancels every connect still running; `done` does not run.
  ~PortProbe();
  PortProbe(const PortProbe&) = delete;
  PortProbe& operator=(const PortProbe&) = delete;

  // The ports found open so far, ascending.
  std::vector<std::uint16_t> OpenPorts() const { return {open_.begin(), open_.end()}; }
  bool Finished() const { return finished_; }

 private:
  void StartMore(base::Reactor::Clock::time_point now);
  void Ended(std::uint16_t port, ConnectResult result);
  void Finish();

  base::Reactor& loop_;
  TcpConnector& connector_;
  const nic::IPv4Address ip_;
  const std::vector<std::uint16_t> ports_;
  const std::size_t atOnce_;
  const base::Reactor::Clock::time_point deadline_;
  OpenHandler onOpen_;
  Done done_;
  std::size_t next_ = 0;  // the next port of ports_ to connect to
  std::set<TcpConnector::RequestId> running_;
  std::set<std::uint16_t> open_;
  bool finished_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace identity
