// The gatherer on a real epoll loop against devices on loopback: what one device's
// ports and pages tell, its deadline, and ending the gatherer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/epoll_reactor_linux.h"
#include "identity/evidence.h"
#include "identity/gatherer.h"
#include "identity/tcp_test_support.h"
#include "nic/ipv4_prefix.h"
#include "testsupport/process_counters.h"

namespace identity {
namespace {

using namespace std::chrono_literals;
using tcp_testing::ClosedPort;
using tcp_testing::HttpServer;
using tcp_testing::kLoopback;
using tcp_testing::OpenPort;
using tcp_testing::SilentPort;
using ::testing::ElementsAre;
using ::testing::Field;
using ::testing::IsEmpty;

const nic::IPv4Prefix kLoopbackNet = *nic::IPv4Prefix::Parse("127.0.0.0/8");

class GathererTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made = base::EpollReactor::Create();
    ASSERT_TRUE(made.has_value());
    loop_ = std::move(*made);
  }
  void Start(GatherSettings settings) {
    auto started = Gatherer::Start(*loop_, kLoopback, kLoopbackNet, std::move(settings));
    ASSERT_TRUE(started.has_value()) << started.error().Message();
    gatherer_ = std::move(*started);
  }
  // Gathers `ip` until `after` and waits for its evidence (none if it never came).
  std::optional<Evidence> GatherOne(nic::IPv4Address ip, std::chrono::milliseconds after = 3000ms) {
    std::optional<Evidence> got;
    int calls = 0;
    gatherer_->Gather(ip, loop_->Now() + after, [&](Evidence evidence) {
      ++calls;
      got = std::move(evidence);
    });
    EXPECT_EQ(calls, 0);  // never inside Gather
    tcp_testing::TurnUntil(*loop_, [&] { return got.has_value(); });
    loop_->RunOnce(loop_->Now() + 20ms);
    EXPECT_LE(calls, 1);
    return got;
  }

  std::unique_ptr<base::EpollReactor> loop_;
  std::unique_ptr<Gatherer> gatherer_;
};

TEST_F(GathererTest, OpenPortsAscendingAndThePagesOfThePagePorts) {
  OpenPort plain;
  ClosedPort closed;
  SilentPort silent;
  HttpServer admin("HTTP/1.1 200 OK\r\nServer: mini\r\n\r\n<title>NAS Manager</title>");
  HttpServer camera(
      "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"IP Camera\"\r\n\r\n");
  HttpServer notAPagePort("HTTP/1.1 200 OK\r\n\r\n<title>Never asked</title>");
  Start({.Ports = {closed.Port(), camera.Port(), plain.Port(), silent.Port(), admin.Port(),
                   notAPagePort.Port()},
         .PagePorts = {admin.Port(), camera.Port()}});

  const auto evidence = GatherOne(kLoopback);
  ASSERT_TRUE(evidence.has_value());
  std::vector<std::uint16_t> open = {plain.Port(), admin.Port(), camera.Port(),
                                     notAPagePort.Port()};
  std::ranges::sort(open);
  EXPECT_EQ(evidence->OpenPorts, open);
  std::vector<HttpPage> pages = {
      {.Port = admin.Port(), .Status = 200, .Server = "mini", .Title = "NAS Manager"},
      {.Port = camera.Port(), .Status = 401, .Realm = "IP Camera"}};
  std::ranges::sort(pages, {}, &HttpPage::Port);
  EXPECT_EQ(evidence->Pages, pages);
  EXPECT_EQ(admin.Requests().size(), 1U);
  // An open port that is not a page port is closed with nothing sent.
  EXPECT_TRUE(notAPagePort.Requests().empty() || notAPagePort.Requests()[0].empty());
}

TEST_F(GathererTest, TheDeadlineEndsAGatheringWithWhatWasLearned) {
  OpenPort plain;
  SilentPort silent;
  HttpServer slow("HTTP/1.1 200 OK\r\n", /*holdOpen=*/true);
  Start({.Ports = {plain.Port(), slow.Port(), silent.Port()}, .PagePorts = {slow.Port()}});
  const auto evidence = GatherOne(kLoopback, 400ms);
  ASSERT_TRUE(evidence.has_value());
  std::vector<std::uint16_t> open = {plain.Port(), slow.Port()};
  std::ranges::sort(open);
  EXPECT_EQ(evidence->OpenPorts, open);
  EXPECT_THAT(evidence->Pages, IsEmpty());  // the half answer tells nothing
}

TEST_F(GathererTest, NothingIsAskedOutsideTheSubnetOrOutOfTime) {
  HttpServer page("HTTP/1.1 200 OK\r\n\r\n<title>x</title>");
  Start({.Ports = {page.Port()}, .PagePorts = {page.Port()}});
  auto outside = GatherOne(nic::IPv4Address(10, 1, 2, 3));
  ASSERT_TRUE(outside.has_value());
  EXPECT_EQ(*outside, Evidence{});
  auto late = GatherOne(kLoopback, -1ms);
  ASSERT_TRUE(late.has_value());
  EXPECT_EQ(*late, Evidence{});
  EXPECT_TRUE(page.Requests().empty());
}

TEST_F(GathererTest, ASecondGatherOfTheSameDeviceJoinsTheFirst) {
  OpenPort plain;
  Start({.Ports = {plain.Port()}, .PagePorts = {}});
  std::vector<Evidence> got;
  gatherer_->Gather(kLoopback, loop_->Now() + 3s, [&](Evidence e) { got.push_back(e); });
  gatherer_->Gather(kLoopback, loop_->Now() + 3s, [&](Evidence e) { got.push_back(e); });
  tcp_testing::TurnUntil(*loop_, [&] { return got.size() == 2; });
  ASSERT_EQ(got.size(), 2U);
  EXPECT_THAT(got, ::testing::Each(Field(&Evidence::OpenPorts, ElementsAre(plain.Port()))));
}

TEST_F(GathererTest, EndingTheGathererDropsEveryDoneAndClosesEverySocket) {
  const int before = testsupport::OpenDescriptorCount();
  int calls = 0;
  {
    SilentPort silent;
    HttpServer slow("HTTP/1.1 200 OK\r\n", /*holdOpen=*/true);
    Start({.Ports = {slow.Port(), silent.Port()}, .PagePorts = {slow.Port()}});
    gatherer_->Gather(kLoopback, loop_->Now() + 10s, [&](Evidence) { ++calls; });
    tcp_testing::TurnUntil(*loop_, [&] { return !slow.Requests().empty(); });
    ASSERT_FALSE(slow.Requests().empty());
    gatherer_.reset();
    loop_->RunOnce(loop_->Now() + 50ms);
  }
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(testsupport::OpenDescriptorCount(), before);
}

TEST_F(GathererTest, ADoneMayEndTheGatherer) {
  OpenPort plain;
  Start({.Ports = {plain.Port()}, .PagePorts = {}});
  int calls = 0;
  for (int i = 0; i < 2; ++i) {
    gatherer_->Gather(kLoopback, loop_->Now() + 3s, [&](Evidence) {
      ++calls;
      gatherer_.reset();
    });
  }
  tcp_testing::TurnUntil(*loop_, [&] { return gatherer_ == nullptr; });
  loop_->RunOnce(loop_->Now() + 20ms);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace identity
