#include "identity/tcp_connector_linux.h"

#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/resource.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <utility>

#include "base/socket_io.h"

namespace identity {
namespace {

sockaddr_in SocketAddressOf(nic::IPv4Address ip, std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  std::memcpy(&to.sin_addr, ip.Bytes().data(), 4);
  return to;
}

}  // namespace

TcpConnection::TcpConnection(base::UniqueFd fd, std::shared_ptr<detail::SocketPlaces> places)
    : fd_(std::move(fd)), places_(std::move(places)) {}

TcpConnection& TcpConnection::operator=(TcpConnection&& other) noexcept {
  if (this != &other) {
    Close();
    fd_ = std::move(other.fd_);
    places_ = std::move(other.places_);
  }
  return *this;
}

TcpConnection::~TcpConnection() { Close(); }

void TcpConnection::Close() {
  if (!fd_.Valid()) return;
  // A plain close: the device sees an orderly end rather than a reset.
  fd_.Reset();
  if (const auto places = std::exchange(places_, nullptr)) {
    --places->Open;
    if (places->Freed) places->Freed();
  }
}

std::size_t TcpConnector::SocketLimit(std::size_t wanted) {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) {
    return std::max<std::size_t>(wanted, 1);
  }
  // The rest of the process (the lookups' sockets, the window, files) keeps the other
  // three quarters.
  return std::clamp<std::size_t>(static_cast<std::size_t>(limit.rlim_cur / 4), 1,
                                 std::max<std::size_t>(wanted, 1));
}

TcpConnector::TcpConnector(base::Reactor& loop, TcpConnectorSettings settings)
    : loop_(loop),
      maxSockets_(SocketLimit(settings.MaxSockets)),
      connectTimeout_(settings.ConnectTimeout),
      places_(std::make_shared<detail::SocketPlaces>()),
      pace_(settings.Pace, loop.Now()) {
  places_->Freed = [this] { SchedulePump(); };
}

TcpConnector::~TcpConnector() {
  places_->Freed = nullptr;
  if (paceTimer_ != 0) loop_.Cancel(paceTimer_);
  for (auto& [id, request] : requests_) {
    if (request.Timer != 0) loop_.Cancel(request.Timer);
    if (request.Socket.Valid()) {
      loop_.Unwatch(request.Socket.Get());
      request.Socket.Reset();
      --places_->Open;
    }
  }
}

TcpConnector::RequestId TcpConnector::Connect(nic::IPv4Address ip, std::uint16_t port,
                                              base::Reactor::Clock::time_point deadline,
                                              Done done) {
  const RequestId id = nextRequest_++;
  Request& request = requests_[id];
  request.IP = ip;
  request.Port = port;
  request.Deadline = deadline;
  request.OnDone = std::move(done);
  // A request still waiting for a place at its deadline ends there.
  request.Timer = loop_.At(deadline, [this, id] {
    if (const auto found = requests_.find(id); found != requests_.end()) found->second.Timer = 0;
    Finish(id, ConnectOutcome::kNoAnswer);
  });
  std::deque<RequestId>& queue = waiting_[ip];
  if (queue.empty()) turns_.push_back(ip);
  queue.push_back(id);
  SchedulePump();
  return id;
}

void TcpConnector::Cancel(RequestId id) {
  const auto found = requests_.find(id);
  if (found == requests_.end()) return;
  Request& request = found->second;
  if (request.Timer != 0) loop_.Cancel(request.Timer);
  const bool started = request.Socket.Valid();
  if (started) {
    loop_.Unwatch(request.Socket.Get());
    request.Socket.Reset();
    --places_->Open;
  }
  requests_.erase(found);
  if (started) SchedulePump();
}

void TcpConnector::SetPace(base::SendRate pace) {
  pace_.SetRate(pace, loop_.Now());
  if (paceTimer_ != 0) {
    loop_.Cancel(paceTimer_);
    paceTimer_ = 0;
  }
  SchedulePump();
}

void TcpConnector::AwaitPace() {
  if (paceTimer_ != 0) return;
  paceTimer_ = loop_.At(pace_.NextTokenAt(), [this] {
    paceTimer_ = 0;
    Pump();
  });
}

void TcpConnector::SchedulePump() {
  if (pumpPosted_) return;
  pumpPosted_ = true;
  loop_.Post([this, alive = std::weak_ptr<int>(alive_)] {
    if (!alive.expired()) Pump();
  });
}

void TcpConnector::Pump() {
  pumpPosted_ = false;
  const std::weak_ptr<int> alive = alive_;
  std::size_t starts = pace_.Available(loop_.Now());
  while (!turns_.empty() && places_->Open < maxSockets_) {
    if (starts == 0) {
      AwaitPace();
      return;
    }
    const nic::IPv4Address ip = turns_.front();
    turns_.pop_front();
    const auto queue = waiting_.find(ip);
    if (queue == waiting_.end()) continue;
    // The address's next live request: cancelled ones, and those that ended at their
    // deadline while waiting, are gone from requests_.
    std::optional<RequestId> next;
    while (!next && !queue->second.empty()) {
      const RequestId id = queue->second.front();
      queue->second.pop_front();
      if (requests_.contains(id)) next = id;
    }
    if (queue->second.empty()) {
      waiting_.erase(queue);
    } else {
      turns_.push_back(ip);  // its next request waits for the other addresses' turns
    }
    if (!next) continue;
    pace_.Spend(1);
    --starts;
    Start(*next, requests_.find(*next)->second);
    if (alive.expired()) return;  // a `done` ended the connector
  }
}

void TcpConnector::Start(RequestId id, Request& request) {
  auto socket = base::OpenSocket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, IPPROTO_TCP);
  if (!socket) {
    Finish(id, ConnectOutcome::kNoAnswer);  // out of descriptors or memory: nothing sent
    return;
  }
  request.Socket = std::move(*socket);
  ++places_->Open;
  const sockaddr_in to = SocketAddressOf(request.IP, request.Port);
  const int started = base::StartConnect(request.Socket.Get(), &to, sizeof to);
  if (started == 0) {
    Finish(id, ConnectOutcome::kOpen);
    return;
  }
  if (started != EINPROGRESS) {
    Finish(id, started == ECONNREFUSED ? ConnectOutcome::kRefused : ConnectOutcome::kNoAnswer);
    return;
  }
  const bool watched = loop_.Watch(request.Socket.Get(), EPOLLOUT, [this, id](std::uint32_t) {
    const auto found = requests_.find(id);
    if (found == requests_.end()) return;
    const int error = base::TakeSocketError(found->second.Socket.Get());
    Finish(id, error == 0              ? ConnectOutcome::kOpen
               : error == ECONNREFUSED ? ConnectOutcome::kRefused
                                       : ConnectOutcome::kNoAnswer);
  });
  if (!watched) {
    Finish(id, ConnectOutcome::kNoAnswer);
    return;
  }
  loop_.Cancel(request.Timer);
  request.Timer = loop_.At(std::min(loop_.Now() + connectTimeout_, request.Deadline), [this, id] {
    if (const auto found = requests_.find(id); found != requests_.end()) found->second.Timer = 0;
    Finish(id, ConnectOutcome::kNoAnswer);
  });
}

void TcpConnector::Finish(RequestId id, ConnectOutcome outcome) {
  const auto found = requests_.find(id);
  if (found == requests_.end()) return;
  Request request = std::move(found->second);
  requests_.erase(found);
  if (request.Timer != 0) loop_.Cancel(request.Timer);
  ConnectResult result{.Outcome = outcome, .Connection = {}};
  if (request.Socket.Valid()) {
    loop_.Unwatch(request.Socket.Get());
    if (outcome == ConnectOutcome::kOpen) {
      result.Connection = TcpConnection(std::move(request.Socket), places_);
    } else {
      request.Socket.Reset();
      --places_->Open;
      SchedulePump();
    }
  }
  // Last: `done` may end this connector.
  request.OnDone(std::move(result));
}

}  // namespace identity
