#include "identity/http_fetch_linux.h"

#include <sys/epoll.h>

#include <array>
#include <cerrno>
#include <charconv>
#include <span>
#include <utility>

#include "base/socket_io.h"

namespace identity {
namespace {

// Reads per readiness event: the whole bound arrives in a few, and other descriptors of
// the loop get their turn in between.
constexpr int kReadsPerEvent = 4;
constexpr std::size_t kReadChunk = 16 * 1024;

}  // namespace

HttpFetch::HttpFetch(base::Reactor& loop, TcpConnection connection, const HttpUrl& url,
                     base::Reactor::Clock::time_point giveUp, Done done)
    : loop_(loop),
      connection_(std::move(connection)),
      request_(HttpGetRequest(url)),
      done_(std::move(done)) {
  timer_ = loop_.At(giveUp, [this] {
    timer_ = 0;
    Finish(false);
  });
  watched_ = connection_.Valid() && loop_.Watch(connection_.Fd(), EPOLLOUT | EPOLLIN,
                                                [this](std::uint32_t events) { Ready(events); });
  if (!watched_) {
    loop_.Post([this, alive = std::weak_ptr<int>(alive_)] {
      if (!alive.expired()) Finish(false);
    });
  }
}

HttpFetch::~HttpFetch() {
  if (timer_ != 0) loop_.Cancel(timer_);
  if (watched_) loop_.Unwatch(connection_.Fd());
}

void HttpFetch::Ready(std::uint32_t events) {
  if (sent_ < request_.size() && (events & (EPOLLOUT | EPOLLERR | EPOLLHUP)) != 0) {
    if (!Send()) return;
  }
  if ((events & (EPOLLIN | EPOLLERR | EPOLLHUP)) != 0) Receive();
}

bool HttpFetch::Send() {
  const auto taken = base::SendSome(connection_.Fd(), std::span(request_).subspan(sent_));
  if (!taken) {
    if (taken.error() == EAGAIN || taken.error() == EWOULDBLOCK) return true;
    Finish(false);  // reset or gone: what arrived is all there is
    return false;
  }
  sent_ += *taken;
  if (sent_ == request_.size()) loop_.Modify(connection_.Fd(), EPOLLIN);
  return true;
}

void HttpFetch::Receive() {
  std::array<char, kReadChunk> buffer{};
  for (int read = 0; read < kReadsPerEvent; ++read) {
    const std::size_t room = kMaxHttpResponse - answer_.size();
    const auto got =
        base::ReadSome(connection_.Fd(), std::span(buffer).first(std::min(room, buffer.size())));
    if (!got) {
      if (got.error() == EAGAIN || got.error() == EWOULDBLOCK) return;
      Finish(false);
      return;
    }
    if (*got == 0) {
      Finish(true);  // the device closed: its whole answer is here
      return;
    }
    answer_.append(buffer.data(), *got);
    ReadHead();
    if (answer_.size() >= kMaxHttpResponse ||
        (declared_ && answer_.size() - *bodyStart_ >= *declared_)) {
      Finish(false);  // the bound, or the declared length, has been read
      return;
    }
  }
}

// Notes where the body starts and the length the head declares, once the head is in.
void HttpFetch::ReadHead() {
  if (bodyStart_) return;
  const std::size_t headEnd = answer_.find("\r\n\r\n");
  if (headEnd == std::string::npos) return;
  bodyStart_ = headEnd + 4;
  const auto response = ReadHttpResponse(answer_);
  if (!response || response->Header("transfer-encoding")) return;
  const auto length = response->Header("content-length");
  if (!length) return;
  std::size_t declared = 0;
  const auto [end, ec] = std::from_chars(length->data(), length->data() + length->size(), declared);
  if (ec == std::errc() && end == length->data() + length->size()) declared_ = declared;
}

// `closed`: the device ended the answer.
void HttpFetch::Finish(bool closed) {
  if (timer_ != 0) loop_.Cancel(timer_);
  timer_ = 0;
  if (watched_) loop_.Unwatch(connection_.Fd());
  watched_ = false;
  connection_ = TcpConnection();
  ReadHead();
  const bool whole = bodyStart_ && (declared_ ? answer_.size() - *bodyStart_ >= *declared_
                                              : closed && answer_.size() < kMaxHttpResponse);
  Done done = std::move(done_);
  done_ = nullptr;
  // Last: `done` may end this fetch.
  if (done) done(std::move(answer_), whole);
}

}  // namespace identity
