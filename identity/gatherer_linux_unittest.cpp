// The gatherer on a real epoll loop against devices on loopback: what one device's
// ports and pages tell, its deadline, and ending the gatherer.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/epoll_reactor_linux.h"
#include "identity/evidence.h"
#include "identity/gatherer.h"
#include "identity/probe_test_support.h"
#include "nic/ipv4_prefix.h"
#include "testsupport/process_counters.h"

namespace identity {
namespace {

using namespace std::chrono_literals;
using probe_testing::ClosedPort;
using probe_testing::HttpServer;
using probe_testing::kLoopback;
using probe_testing::OpenPort;
using probe_testing::SilentPort;
using probe_testing::SsdpAnswer;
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
  // Starts the gatherer on 127.0.0.1: DNS-SD questions go to a port that refuses them,
  // the SSDP search to the group's stand-in.
  void Start(GatherSettings settings) {
    settings.DnsSdPort = probe_testing::RefusingUdpPort();
    settings.SsdpPort = group_.Port();
    settings.SsdpDestination = kLoopback;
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
    probe_testing::TurnUntil(*loop_, [&] { return got.has_value(); });
    loop_->RunOnce(loop_->Now() + 20ms);
    EXPECT_LE(calls, 1);
    return got;
  }

  std::unique_ptr<base::EpollReactor> loop_;
  probe_testing::UdpEndpoint group_;
  std::unique_ptr<Gatherer> gatherer_;
};

std::string Description(const std::string& type, const std::string& name) {
  return "<?xml version=\"1.0\"?><root xmlns=\"urn:schemas-upnp-org:device-1-0\"><device>"
         "<deviceType>urn:schemas-upnp-org:device:" +
         type + "</deviceType><friendlyName>" + name +
         "</friendlyName><manufacturer>Example</manufacturer>"
         "<modelName>Model 1</modelName></device></root>";
}

std::string Ok(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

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

TEST_F(GathererTest, TheDescriptionsOfTheDevicesOwnLocationsOnly) {
  const nic::IPv4Address other(127, 0, 0, 2);
  HttpServer description(Ok(Description("MediaServer:1", "Family NAS")));
  HttpServer later(Ok(Description("InternetGatewayDevice:2", "Home Router")));
  HttpServer elsewhere(Ok(Description("Printer:1", "Not this one")), false, other);
  // Well-formed where it is cut at the bound, but longer than a description may be.
  HttpServer oversized(Ok(Description("Basic:1", "Too big") + std::string(70000, ' ')));
  HttpServer missing("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  const auto at = [](const HttpServer& server, nic::IPv4Address host = kLoopback) {
    return "http://" + host.String() + ":" + std::to_string(server.Port()) + "/desc.xml";
  };
  Start({.Ports = {}, .PagePorts = {}});
  gatherer_->SearchUpnp();
  const auto searcher = group_.Receive();
  ASSERT_TRUE(searcher.has_value());

  // Answers before the device's gathering starts are kept for it.
  probe_testing::UdpEndpoint device;
  device.SendTo(SsdpAnswer(at(description)), searcher->From);
  device.SendTo(SsdpAnswer(at(elsewhere, other)), searcher->From);  // another host's address
  for (int turn = 0; turn < 5; ++turn) loop_->RunOnce(loop_->Now() + 10ms);
  std::optional<Evidence> got;
  gatherer_->Gather(kLoopback, loop_->Now() + 3s, [&](Evidence e) { got = std::move(e); });
  // And those that come while it runs are read at once.
  for (const HttpServer* server : {&later, &oversized, &missing, &description}) {
    device.SendTo(SsdpAnswer(at(*server)), searcher->From);
  }
  probe_testing::TurnUntil(*loop_, [&] { return got.has_value(); });
  ASSERT_TRUE(got.has_value());
  EXPECT_THAT(got->Upnp, ElementsAre(Field(&UpnpDevice::FriendlyName, "Family NAS"),
                                     Field(&UpnpDevice::FriendlyName, "Home Router")));
  EXPECT_EQ(got->Upnp[0].DeviceType, "urn:schemas-upnp-org:device:MediaServer:1");
  EXPECT_EQ(later.Requests().size(), 1U);
  EXPECT_EQ(description.Requests().size(), 1U);  // told twice, fetched once
  EXPECT_TRUE(description.Requests()[0].starts_with("GET /desc.xml HTTP/1.1\r\n"));
  EXPECT_EQ(oversized.Requests().size(), 1U);
  EXPECT_EQ(missing.Requests().size(), 1U);
  EXPECT_TRUE(elsewhere.Requests().empty());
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
  probe_testing::TurnUntil(*loop_, [&] { return got.size() == 2; });
  ASSERT_EQ(got.size(), 2U);
  EXPECT_THAT(got, ::testing::Each(Field(&Evidence::OpenPorts, ElementsAre(plain.Port()))));
}

TEST_F(GathererTest, DevicesBeyondTheStartBurstWaitTheirTurnAndLoseNothing) {
  // Twenty devices at once, more than start together while the sweep runs, then twenty
  // more after its end: each gets its evidence once, and the last asked its open port.
  const nic::IPv4Address last(127, 0, 0, 41);
  const base::UniqueFd listener = probe_testing::BoundTcp(64, last);
  const std::uint16_t port = probe_testing::PortOf(listener.Get());
  Start({.Ports = {port}, .PagePorts = {}});
  std::map<int, int> calls;
  std::map<int, Evidence> got;
  const auto gather = [&](int from, int to) {
    for (int n = from; n <= to; ++n) {
      gatherer_->Gather(nic::IPv4Address(127, 0, 0, static_cast<std::uint8_t>(n)),
                        loop_->Now() + 5s, [&, n](Evidence evidence) {
                          ++calls[n];
                          got[n] = std::move(evidence);
                        });
    }
  };
  gather(2, 21);
  probe_testing::TurnUntil(*loop_, [&] { return calls.size() == 20; });
  gatherer_->SweepEnded();
  gather(22, 41);
  probe_testing::TurnUntil(*loop_, [&] { return calls.size() == 40; });
  loop_->RunOnce(loop_->Now() + 20ms);
  ASSERT_EQ(calls.size(), 40U);
  for (const auto& [n, count] : calls) {
    SCOPED_TRACE(n);
    EXPECT_EQ(count, 1);
    if (n == 41) {
      EXPECT_THAT(got[n].OpenPorts, ElementsAre(port));
    } else {
      EXPECT_THAT(got[n].OpenPorts, IsEmpty());
    }
  }
}

TEST_F(GathererTest, EndingTheGathererDropsEveryDoneAndClosesEverySocket) {
  const int before = testsupport::OpenDescriptorCount();
  int calls = 0;
  {
    SilentPort silent;
    HttpServer slow("HTTP/1.1 200 OK\r\n", /*holdOpen=*/true);
    Start({.Ports = {slow.Port(), silent.Port()}, .PagePorts = {slow.Port()}});
    gatherer_->Gather(kLoopback, loop_->Now() + 10s, [&](Evidence) { ++calls; });
    probe_testing::TurnUntil(*loop_, [&] { return !slow.Requests().empty(); });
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
  probe_testing::TurnUntil(*loop_, [&] { return gatherer_ == nullptr; });
  loop_->RunOnce(loop_->Now() + 20ms);
  EXPECT_EQ(calls, 1);
}

}  // namespace
}  // namespace identity
