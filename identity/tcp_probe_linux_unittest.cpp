// The TCP side of identity gathering on a real epoll loop against loopback ports:
// connects (open, reset, no answer) and their bound, one device's port probe, and the
// GET of a page.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/resource.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/epoll_reactor_linux.h"
#include "identity/http_fetch_linux.h"
#include "identity/http_message.h"
#include "identity/port_probe_linux.h"
#include "identity/probe_test_support.h"
#include "identity/tcp_connector_linux.h"
#include "testsupport/process_counters.h"

namespace identity {
namespace {

using namespace std::chrono_literals;
using probe_testing::ClosedPort;
using probe_testing::HttpServer;
using probe_testing::kLoopback;
using probe_testing::OpenPort;
using probe_testing::SilentPort;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

class TcpProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = base::EpollReactor::Create();
    ASSERT_TRUE(made.has_value());
    loop_ = std::move(*made);
  }
  void TurnUntil(const std::function<bool()>& done, std::chrono::seconds limit = 10s,
                 const std::function<void()>& each = {}) {
    probe_testing::TurnUntil(*loop_, done, limit, each);
  }
  base::Reactor::Clock::time_point In(std::chrono::milliseconds after) const {
    return loop_->Now() + after;
  }

  std::unique_ptr<base::EpollReactor> loop_;
};

TEST_F(TcpProbeTest, ConnectTellsOpenFromResetFromNoAnswer) {
  OpenPort open;
  ClosedPort closed;
  SilentPort silent;
  TcpConnector connector(*loop_, {.ConnectTimeout = 300ms});
  struct Case {
    std::uint16_t Port;
    ConnectOutcome Expected;
  };
  const std::vector<Case> cases = {{open.Port(), ConnectOutcome::kOpen},
                                   {closed.Port(), ConnectOutcome::kRefused},
                                   {silent.Port(), ConnectOutcome::kNoAnswer}};
  std::vector<std::optional<ConnectOutcome>> outcomes(cases.size());
  std::vector<bool> connected(cases.size(), false);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    connector.Connect(kLoopback, cases[i].Port, In(10s), [&, i](ConnectResult result) {
      outcomes[i] = result.Outcome;
      connected[i] = result.Connection.Valid();
    });
  }
  TurnUntil([&] { return std::ranges::all_of(outcomes, [](auto& o) { return o.has_value(); }); });
  for (std::size_t i = 0; i < cases.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(outcomes[i], cases[i].Expected);
    EXPECT_EQ(connected[i], cases[i].Expected == ConnectOutcome::kOpen);
  }
  EXPECT_EQ(connector.OpenSockets(), 0U);  // every connection was dropped
}

TEST_F(TcpProbeTest, SocketsStayWithinTheBoundAndHeldConnectionsKeepTheirPlace) {
  SilentPort silent;
  OpenPort open;
  TcpConnector connector(*loop_, {.MaxSockets = 2, .ConnectTimeout = 200ms});
  ASSERT_EQ(connector.MaxSockets(), 2U);
  std::size_t most = 0;
  int ended = 0;
  for (int i = 0; i < 6; ++i) {
    connector.Connect(kLoopback, silent.Port(), In(10s), [&](ConnectResult result) {
      EXPECT_EQ(result.Outcome, ConnectOutcome::kNoAnswer);
      ++ended;
    });
  }
  TurnUntil([&] { return ended == 6; }, 10s,
            [&] { most = std::max(most, connector.OpenSockets()); });
  EXPECT_EQ(ended, 6);
  EXPECT_EQ(most, 2U);

  // An open connection keeps its place until it is dropped.
  std::vector<TcpConnection> held;
  int opened = 0;
  const auto keep = [&](ConnectResult result) {
    ++opened;
    held.push_back(std::move(result.Connection));
  };
  for (int i = 0; i < 3; ++i) connector.Connect(kLoopback, open.Port(), In(10s), keep);
  TurnUntil([&] { return opened == 2; });
  loop_->RunOnce(In(100ms));
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(connector.OpenSockets(), 2U);
  held.erase(held.begin());
  TurnUntil([&] { return opened == 3; });
  EXPECT_EQ(opened, 3);
}

TEST_F(TcpProbeTest, ConnectsStartAtTheirPaceAndAWiderPaceTakesTheRest) {
  // A pace of a burst of 3 and then one a second, as while a sweep runs, then a wide one.
  ClosedPort closed;
  const auto start = loop_->Now();
  TcpConnector connector(*loop_, {.Pace = {.PerSecond = 1, .Burst = 3}});
  std::vector<base::Reactor::Clock::time_point> ends;
  for (int i = 0; i < 8; ++i) {
    connector.Connect(kLoopback, closed.Port(), In(10s), [&](ConnectResult result) {
      EXPECT_EQ(result.Outcome, ConnectOutcome::kRefused);
      ends.push_back(loop_->Now());
    });
  }
  TurnUntil([&] { return ends.size() >= 3; });
  loop_->RunOnce(In(50ms));
  // However slow the machine: by any time, at most the burst and a start a second.
  for (std::size_t i = 0; i < ends.size(); ++i) {
    EXPECT_LE(static_cast<double>(i + 1),
              3 + std::chrono::duration<double>(ends[i] - start).count())
        << "connect " << i;
  }
  connector.SetPace({.PerSecond = 100000, .Burst = 64});
  TurnUntil([&] { return ends.size() == 8; });
  EXPECT_EQ(ends.size(), 8U);
  EXPECT_EQ(connector.OpenSockets(), 0U);
}

TEST_F(TcpProbeTest, AddressesTakeTurnsForTheSockets) {
  // One device that drops every SYN, with many ports asked, and one that answers.
  SilentPort silent;
  const nic::IPv4Address other(127, 0, 0, 2);
  const base::UniqueFd listener = probe_testing::BoundTcp(64, other);
  TcpConnector connector(*loop_, {.MaxSockets = 1, .ConnectTimeout = 200ms});
  int silentEnded = 0;
  std::optional<int> silentEndedBeforeOther;
  for (int i = 0; i < 6; ++i) {
    connector.Connect(kLoopback, silent.Port(), In(10s), [&](ConnectResult) { ++silentEnded; });
  }
  connector.Connect(other, probe_testing::PortOf(listener.Get()), In(10s),
                    [&](ConnectResult result) {
                      EXPECT_EQ(result.Outcome, ConnectOutcome::kOpen);
                      silentEndedBeforeOther = silentEnded;
                    });
  TurnUntil([&] { return silentEnded == 6; });
  ASSERT_TRUE(silentEndedBeforeOther.has_value());
  EXPECT_LE(*silentEndedBeforeOther, 1);  // its turn came after the first, not the sixth
}

TEST_F(TcpProbeTest, AWaitingRequestEndsAtItsDeadlineAndACancelledOneNever) {
  SilentPort silent;
  TcpConnector connector(*loop_, {.MaxSockets = 1, .ConnectTimeout = 5000ms});
  int first = 0;
  int cancelledCalls = 0;
  std::optional<ConnectOutcome> waiting;
  connector.Connect(kLoopback, silent.Port(), In(10s), [&](ConnectResult) { ++first; });
  const auto cancelled = connector.Connect(kLoopback, silent.Port(), In(10s),
                                           [&](ConnectResult) { ++cancelledCalls; });
  connector.Connect(kLoopback, silent.Port(), In(100ms),
                    [&](ConnectResult result) { waiting = result.Outcome; });
  connector.Cancel(cancelled);
  TurnUntil([&] { return waiting.has_value(); });
  EXPECT_EQ(waiting, ConnectOutcome::kNoAnswer);  // while the first still holds the place
  EXPECT_EQ(first, 0);
  EXPECT_EQ(cancelledCalls, 0);
}

TEST_F(TcpProbeTest, EndingTheConnectorClosesEverySocketWithoutCallingBack) {
  SilentPort silent;
  OpenPort open;
  const int before = testsupport::OpenDescriptorCount();
  int calls = 0;
  {
    TcpConnector connector(*loop_, {.MaxSockets = 4});
    for (int i = 0; i < 8; ++i) {
      connector.Connect(kLoopback, silent.Port(), In(10s), [&](ConnectResult) { ++calls; });
    }
    loop_->RunOnce(In(50ms));
    EXPECT_EQ(connector.OpenSockets(), 4U);
  }
  loop_->RunOnce(In(50ms));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(testsupport::OpenDescriptorCount(), before);

  // A connection that outlives its connector still closes its socket.
  std::optional<TcpConnection> kept;
  {
    TcpConnector connector(*loop_, {});
    connector.Connect(kLoopback, open.Port(), In(10s),
                      [&](ConnectResult result) { kept = std::move(result.Connection); });
    TurnUntil([&] { return kept.has_value(); });
  }
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(kept->Valid());
  kept.reset();
  EXPECT_EQ(testsupport::OpenDescriptorCount(), before);
}

TEST_F(TcpProbeTest, TheSocketBoundStaysWellBelowTheDescriptorLimit) {
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit low = saved;
  low.rlim_cur = 64;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  const std::size_t cut = TcpConnector::SocketLimit(256);
  const std::size_t kept = TcpConnector::SocketLimit(8);
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_EQ(cut, 16U);
  EXPECT_EQ(kept, 8U);
}

TEST_F(TcpProbeTest, PortProbeFindsTheOpenPortsAFewAtATime) {
  OpenPort open1;
  OpenPort open2;
  ClosedPort closed;
  SilentPort silent;
  TcpConnector connector(*loop_, {.ConnectTimeout = 300ms});
  std::vector<std::uint16_t> handed;
  std::optional<std::vector<std::uint16_t>> found;
  std::size_t most = 0;
  const std::vector<std::uint16_t> ports = {open2.Port(), closed.Port(), silent.Port(),
                                            open1.Port(), closed.Port()};
  PortProbe probe(
      *loop_, connector, kLoopback, ports, 2, In(10s),
      [&](std::uint16_t port, TcpConnection& connection) {
        EXPECT_TRUE(connection.Valid());
        handed.push_back(port);
      },
      [&](std::vector<std::uint16_t> open) { found = std::move(open); });
  TurnUntil([&] { return found.has_value(); }, 10s,
            [&] { most = std::max(most, connector.OpenSockets()); });
  ASSERT_TRUE(found.has_value());
  std::vector<std::uint16_t> expected = {open1.Port(), open2.Port()};
  std::ranges::sort(expected);
  EXPECT_EQ(*found, expected);
  EXPECT_EQ(probe.OpenPorts(), expected);
  EXPECT_TRUE(probe.Finished());
  EXPECT_EQ(handed.size(), 2U);
  EXPECT_LE(most, 2U);
  EXPECT_EQ(connector.OpenSockets(), 0U);  // connections nobody took were closed
}

TEST_F(TcpProbeTest, PortProbeEndsByItsDeadlineAndWithNoPortsAtAll) {
  SilentPort silent;
  TcpConnector connector(*loop_, {.ConnectTimeout = 5000ms});
  std::optional<std::vector<std::uint16_t>> found;
  PortProbe probe(*loop_, connector, kLoopback, std::vector<std::uint16_t>(5, silent.Port()), 1,
                  In(200ms), {}, [&](std::vector<std::uint16_t> open) { found = std::move(open); });
  TurnUntil([&] { return found.has_value(); });
  ASSERT_TRUE(found.has_value());
  EXPECT_TRUE(found->empty());

  std::optional<std::vector<std::uint16_t>> none;
  PortProbe empty(*loop_, connector, kLoopback, {}, 4, In(10s), {},
                  [&](std::vector<std::uint16_t> open) { none = std::move(open); });
  EXPECT_FALSE(none.has_value());  // never inside the constructor
  TurnUntil([&] { return none.has_value(); });
  EXPECT_THAT(none, ::testing::Optional(::testing::IsEmpty()));
}

// Fetches http://127.0.0.1:port/ over a connection of `connector`, within `limit`; whether
// the answer came whole is in Whole().
class FetchTest : public TcpProbeTest {
 protected:
  void SetUp() override {
    TcpProbeTest::SetUp();
    connector_ = std::make_unique<TcpConnector>(*loop_, TcpConnectorSettings{});
  }
  void TearDown() override { connector_.reset(); }
  std::optional<std::string> Fetch(std::uint16_t port, std::chrono::milliseconds limit = 5000ms) {
    std::optional<TcpConnection> connection;
    connector_->Connect(kLoopback, port, In(5s),
                        [&](ConnectResult result) { connection = std::move(result.Connection); });
    TurnUntil([&] { return connection.has_value(); });
    if (!connection || !connection->Valid()) return std::nullopt;
    std::optional<std::string> answer;
    HttpFetch fetch(*loop_, std::move(*connection), {.Host = kLoopback, .Port = port}, In(limit),
                    [&](std::string got, bool whole) {
                      answer = std::move(got);
                      whole_ = whole;
                    });
    TurnUntil([&] { return answer.has_value(); });
    return answer;
  }
  bool Whole() const { return whole_; }
  std::unique_ptr<TcpConnector> connector_;
  bool whole_ = false;
};

TEST_F(FetchTest, TheGetCarriesNoCredentialsAndItsPageIsRead) {
  const std::string page =
      "<html><head><title>Printer Status</title></head><body>Ready</body></html>";
  HttpServer server("HTTP/1.1 200 OK\r\nServer: mini/1.0\r\nContent-Type: text/html\r\n\r\n" +
                    page);
  const auto answer = Fetch(server.Port());
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(Whole());  // the server closed after it
  const auto read = ReadHttpPage(*answer, 80);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(read->Status, 200);
  EXPECT_EQ(read->Title, "Printer Status");
  EXPECT_EQ(read->Server, "mini/1.0");
  ASSERT_EQ(server.Requests().size(), 1U);
  const std::string request = server.Requests()[0];
  EXPECT_TRUE(request.starts_with("GET / HTTP/1.1\r\n")) << request;
  EXPECT_THAT(request, HasSubstr("Host: 127.0.0.1:" + std::to_string(server.Port()) + "\r\n"));
  EXPECT_THAT(request, Not(HasSubstr("Authorization")));
  EXPECT_THAT(request, Not(HasSubstr("Cookie")));
}

TEST_F(FetchTest, AChallengeAndARedirectAreAnswersNotFollowed) {
  HttpServer elsewhere("HTTP/1.1 200 OK\r\n\r\n<title>Elsewhere</title>");
  HttpServer moved("HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:" +
                   std::to_string(elsewhere.Port()) + "/\r\nContent-Length: 0\r\n\r\n");
  HttpServer camera(
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"IP Camera\"\r\n"
      "Content-Length: 0\r\n\r\n");
  const auto redirect = Fetch(moved.Port());
  const auto challenge = Fetch(camera.Port());
  ASSERT_TRUE(redirect.has_value());
  ASSERT_TRUE(challenge.has_value());
  EXPECT_EQ(ReadHttpPage(*redirect, 80)->Status, 302);
  const auto page = ReadHttpPage(*challenge, 80);
  EXPECT_EQ(page->Status, 401);
  EXPECT_EQ(page->Realm, "IP Camera");
  EXPECT_EQ(camera.Requests().size(), 1U);
  EXPECT_THAT(camera.Requests()[0], Not(HasSubstr("Authorization")));
  EXPECT_TRUE(elsewhere.Requests().empty());
}

TEST_F(FetchTest, AnAnswerEndsAtItsBoundItsLengthOrItsTime) {
  // Far more than the bound: only the first kMaxHttpResponse bytes are read.
  HttpServer oversized("HTTP/1.1 200 OK\r\n\r\n<title>Big</title>" + std::string(1 << 20, 'x'));
  // Its declared length has arrived; the server holds the connection open.
  HttpServer complete("HTTP/1.1 200 OK\r\nContent-Length: 19\r\n\r\n<title>Kept</title>",
                      /*holdOpen=*/true);
  // A declared length beyond the bound: the part that was read is not the whole.
  const std::string body = std::string(70000, ' ') + "<title>Long</title>";
  HttpServer declaredTooLong("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                             "\r\n\r\n" + body);
  // Half a head, then nothing: the time limit ends it.
  HttpServer slow("HTTP/1.1 200 OK\r\nServ", /*holdOpen=*/true);

  const auto big = Fetch(oversized.Port());
  ASSERT_TRUE(big.has_value());
  EXPECT_FALSE(Whole());
  EXPECT_EQ(big->size(), kMaxHttpResponse);
  EXPECT_EQ(ReadHttpPage(*big, 80)->Title, "Big");

  const auto cut = Fetch(declaredTooLong.Port());
  ASSERT_TRUE(cut.has_value());
  EXPECT_FALSE(Whole());
  EXPECT_EQ(cut->size(), kMaxHttpResponse);

  // The limit is far beyond the test's own bound of turns: only the length can end it.
  const auto kept = Fetch(complete.Port(), 60000ms);
  ASSERT_TRUE(kept.has_value());
  EXPECT_TRUE(Whole());
  EXPECT_EQ(ReadHttpPage(*kept, 80)->Title, "Kept");

  const auto partial = Fetch(slow.Port(), 300ms);
  ASSERT_TRUE(partial.has_value());
  EXPECT_FALSE(Whole());
  EXPECT_EQ(*partial, "HTTP/1.1 200 OK\r\nServ");
  EXPECT_FALSE(ReadHttpPage(*partial, 80).has_value());
}

TEST_F(FetchTest, EndingAFetchClosesItsConnectionWithoutCallingBack) {
  HttpServer slow("HTTP/1.1 200 OK\r\n", /*holdOpen=*/true);
  std::optional<TcpConnection> connection;
  connector_->Connect(kLoopback, slow.Port(), In(5s),
                      [&](ConnectResult result) { connection = std::move(result.Connection); });
  TurnUntil([&] { return connection.has_value(); });
  ASSERT_TRUE(connection.has_value());
  int calls = 0;
  {
    HttpFetch fetch(*loop_, std::move(*connection), {.Host = kLoopback, .Port = slow.Port()},
                    In(5s), [&](std::string, bool) { ++calls; });
    TurnUntil([&] { return !slow.Requests().empty(); });
  }
  loop_->RunOnce(In(50ms));
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(connector_->OpenSockets(), 0U);
}

}  // namespace
}  // namespace identity
