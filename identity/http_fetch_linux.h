// identity::HttpFetch: one HTTP/1.1 GET over an open connection to a device, on the
// scan's loop: the request of identity::HttpGetRequest (no credentials), then the answer
// read until the device closes, its declared length has arrived, kMaxHttpResponse bytes
// have arrived, or the time is up. Nothing is followed: a redirect is an answer like any
// other. The caller reads the bytes (identity::ReadHttpPage, identity::ReadHttpResponse).
//
//   auto fetch = std::make_unique<identity::HttpFetch>(loop, std::move(connection), url,
//       loop.Now() + 1s, [](std::string answer, bool whole) { ... ReadHttpPage(answer, 80) ... });
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/reactor.h"
#include "identity/http_message.h"
#include "identity/tcp_connector_linux.h"

namespace identity {

// Threading: construction, the destructor and `done` on the loop's thread.
class HttpFetch {
 public:
  // What arrived, at most kMaxHttpResponse bytes: the whole answer (`whole`: the device
  // closed after it, or its declared length arrived), or as much of it as came before
  // the bound was reached, the device reset the connection or the time ran out. May end
  // the fetch.
  using Done = std::function<void(std::string answer, bool whole)>;

  // Sends the GET for `url` over `connection` (open to url.Host:url.Port); `done` runs
  // once, by `giveUp`, never inside the constructor.
  HttpFetch(base::Reactor& loop, TcpConnection connection, const HttpUrl& url,
            base::Reactor::Clock::time_point giveUp, Done done);
  // Closes the connection; `done` does not run.
  ~HttpFetch();
  HttpFetch(const HttpFetch&) = delete;
  HttpFetch& operator=(const HttpFetch&) = delete;

 private:
  void Ready(std::uint32_t events);
  bool Send();     // false once the fetch has ended
  void Receive();  // may end the fetch
  void ReadHead();
  void Finish(bool closed);

  base::Reactor& loop_;
  TcpConnection connection_;
  const std::string request_;
  std::size_t sent_ = 0;
  std::string answer_;
  std::optional<std::size_t> bodyStart_;  // once the head has arrived
  std::optional<std::size_t> declared_;   // its Content-Length
  Done done_;
  base::Reactor::TimerId timer_ = 0;
  bool watched_ = false;
  std::shared_ptr<int> alive_ = std::make_shared<int>();
};

}  // namespace identity
