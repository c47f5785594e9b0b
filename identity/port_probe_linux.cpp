#include "identity/port_probe_linux.h"

#include <algorithm>
#include <utility>

namespace identity {

PortProbe::PortProbe(base::Reactor& loop, TcpConnector& connector, nic::IPv4Address ip,
                     std::vector<std::uint16_t> ports, std::size_t atOnce,
                     base::Reactor::Clock::time_point deadline, OpenHandler onOpen, Done done)
    : loop_(loop),
      connector_(connector),
      ip_(ip),
      ports_(std::move(ports)),
      atOnce_(std::max<std::size_t>(atOnce, 1)),
      deadline_(deadline),
      onOpen_(std::move(onOpen)),
      done_(std::move(done)) {
  StartMore(loop_.Now());
  if (running_.empty()) {
    // Nothing to ask (no ports, or the deadline has passed): done on the next turn.
    loop_.Post([this, alive = std::weak_ptr<int>(alive_)] {
      if (alive.expired()) return;
      Finish();
    });
  }
}

PortProbe::~PortProbe() {
  for (const TcpConnector::RequestId id : running_) connector_.Cancel(id);
}

void PortProbe::StartMore(base::Reactor::Clock::time_point now) {
  while (running_.size() < atOnce_ && next_ < ports_.size() && now < deadline_) {
    const std::uint16_t port = ports_[next_++];
    // The id is known only once Connect returns, and `done` never runs inside it.
    auto id = std::make_shared<TcpConnector::RequestId>(0);
    *id = connector_.Connect(ip_, port, deadline_, [this, port, id](ConnectResult result) {
      running_.erase(*id);
      Ended(port, std::move(result));
    });
    running_.insert(*id);
  }
}

void PortProbe::Ended(std::uint16_t port, ConnectResult result) {
  if (result.Outcome == ConnectOutcome::kOpen) {
    open_.insert(port);
    if (onOpen_) onOpen_(port, result.Connection);
    // A connection the handler left is closed here, before anything is sent on it.
  }
  result.Connection = TcpConnection();
  StartMore(loop_.Now());
  if (!running_.empty()) return;
  Finish();
}

void PortProbe::Finish() {
  finished_ = true;
  std::vector<std::uint16_t> open = OpenPorts();
  const Done done = std::exchange(done_, nullptr);
  // Last: `done` may end this probe.
  done(std::move(open));
}

}  // namespace identity
