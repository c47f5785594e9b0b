// The SSDP search against loopback: the search goes to a socket standing for the group,
// and sockets on other loopback addresses answer it as devices (or strangers) would.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "base/epoll_reactor_linux.h"
#include "identity/http_message.h"
#include "identity/probe_test_support.h"
#include "identity/ssdp_message.h"
#include "identity/ssdp_search.h"

namespace identity {
namespace {

using namespace std::chrono_literals;
using probe_testing::SsdpAnswer;
using probe_testing::UdpEndpoint;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

nic::IPv4Address LoopbackHost(std::uint8_t n) { return {127, 0, 0, n}; }

class SsdpSearchTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(loop_.Made());
    ASSERT_TRUE(group_.Bound());
    loop_.Start();
  }
  void TearDown() override {
    loop_.Run([&] { search_.reset(); });
    loop_.Stop();
  }

  // Opens the search on 127.0.0.1 for 127.0.0.0/29, aimed at the group's stand-in.
  void Open() {
    loop_.Run([&] {
      auto search = SsdpSearch::Open(loop_.Reactor(),
                                     {.InterfaceIP = LoopbackHost(1),
                                      .Subnet = *nic::IPv4Prefix::Make(LoopbackHost(0), 29),
                                      .Destination = LoopbackHost(1),
                                      .Port = group_.Port()},
                                     [this](nic::IPv4Address device, const HttpUrl& location) {
                                       std::lock_guard lock(mu_);
                                       told_.emplace_back(device, location);
                                       changed_.notify_all();
                                       if (onTold_) onTold_();
                                     });
      ASSERT_TRUE(search.has_value()) << search.error().Message();
      search_ = std::move(*search);
    });
  }

  // Sends the search on the loop and returns where the group's stand-in saw it come from.
  sockaddr_in SendAndReceive() {
    loop_.Run([&] { ASSERT_TRUE(search_->Send().has_value()); });
    auto got = group_.Receive(0ms);  // a loopback datagram is there once sendto returned
    EXPECT_TRUE(got.has_value());
    if (!got) return {};
    EXPECT_EQ(got->Bytes, SsdpSearchRequest());
    return got->From;
  }

  bool WaitTold(std::size_t count) {
    std::unique_lock lock(mu_);
    return changed_.wait_for(lock, 20s, [&] { return told_.size() >= count; });
  }
  std::vector<std::pair<nic::IPv4Address, HttpUrl>> Told() {
    std::lock_guard lock(mu_);
    return told_;
  }

  probe_testing::LoopThread loop_;  // stopped in TearDown, before what it serves goes
  UdpEndpoint group_{LoopbackHost(1)};
  std::unique_ptr<SsdpSearch> search_;
  std::mutex mu_;
  std::condition_variable changed_;
  std::vector<std::pair<nic::IPv4Address, HttpUrl>> told_;
  std::function<void()> onTold_;
};

TEST_F(SsdpSearchTest, KeepsEachDevicesOwnLocationsOnly) {
  UdpEndpoint two(LoopbackHost(2));
  UdpEndpoint three(LoopbackHost(3));
  UdpEndpoint outside(LoopbackHost(9));
  ASSERT_TRUE(two.Bound() && three.Bound() && outside.Bound());
  Open();
  const sockaddr_in searcher = SendAndReceive();

  struct Sent {
    const UdpEndpoint& From;
    std::string Bytes;
  };
  const std::string tooLong =
      SsdpAnswer("http://127.0.0.3:1/long.xml") + std::string(kSsdpMaxMessageSize, 'x');
  const std::vector<Sent> answers = {
      {two, SsdpAnswer("http://127.0.0.2:49152/rootDesc.xml")},
      {two, SsdpAnswer("http://127.0.0.2:49152/rootDesc.xml")},  // again: told once
      {three, SsdpAnswer("http://127.0.0.2:1/elsewhere.xml")},   // another host's address
      {three, SsdpAnswer("https://127.0.0.3/desc.xml")},
      {three, SsdpAnswer("http://device.local/desc.xml")},
      {three, SsdpAnswer("http://127.0.0.3/notfound.xml", 404)},
      {three, "HTTP/1.1 200 OK\r\nLOCATION: http://127.0.0.3/cut.xml\r\n"},  // no end of head
      {three, tooLong},
      {outside, SsdpAnswer("http://127.0.0.9/desc.xml")},  // outside the subnet
      {two, SsdpAnswer("http://127.0.0.2:8200/desc.xml")},
      {two, SsdpAnswer("http://127.0.0.2:1/3.xml")},
      {two, SsdpAnswer("http://127.0.0.2:1/4.xml")},
      {two, SsdpAnswer("http://127.0.0.2:1/5.xml")},  // beyond the locations kept of one device
      {three, SsdpAnswer("http://127.0.0.3:5000/desc.xml")},
  };
  for (const Sent& sent : answers) sent.From.SendTo(sent.Bytes, searcher);

  ASSERT_TRUE(WaitTold(5));
  loop_.Run([] {});  // anything that followed the last one has been read too
  const auto told = Told();
  using Told = std::pair<nic::IPv4Address, HttpUrl>;
  EXPECT_THAT(
      told,
      ElementsAre(
          Told{LoopbackHost(2), {.Host = LoopbackHost(2), .Port = 49152, .Path = "/rootDesc.xml"}},
          Told{LoopbackHost(2), {.Host = LoopbackHost(2), .Port = 8200, .Path = "/desc.xml"}},
          Told{LoopbackHost(2), {.Host = LoopbackHost(2), .Port = 1, .Path = "/3.xml"}},
          Told{LoopbackHost(2), {.Host = LoopbackHost(2), .Port = 1, .Path = "/4.xml"}},
          Told{LoopbackHost(3), {.Host = LoopbackHost(3), .Port = 5000, .Path = "/desc.xml"}}));
  std::vector<HttpUrl> ofTwo;
  std::vector<HttpUrl> ofNine;
  loop_.Run([&] {
    ofTwo = search_->LocationsOf(LoopbackHost(2));
    ofNine = search_->LocationsOf(LoopbackHost(9));
  });
  EXPECT_EQ(ofTwo.size(), kSsdpMaxLocationsPerDevice);
  EXPECT_THAT(ofNine, IsEmpty());
}

TEST_F(SsdpSearchTest, SendsAFewTimesAtMost) {
  Open();
  std::vector<bool> sent;
  loop_.Run([&] {
    for (int i = 0; i < kSsdpSendsPerScan + 2; ++i) sent.push_back(search_->Send().has_value());
  });
  int received = 0;
  while (auto got = group_.Receive(0ms)) {
    EXPECT_EQ(got->Bytes, SsdpSearchRequest());
    ++received;
  }
  EXPECT_EQ(received, kSsdpSendsPerScan);
  EXPECT_EQ(std::ranges::count(sent, true), kSsdpSendsPerScan + 2);  // the rest is no error
}

TEST_F(SsdpSearchTest, ACallbackMayDropTheSearch) {
  UdpEndpoint two(LoopbackHost(2));
  Open();
  const sockaddr_in searcher = SendAndReceive();
  loop_.Run([&] { onTold_ = [this] { search_.reset(); }; });
  two.SendTo(SsdpAnswer("http://127.0.0.2/1.xml"), searcher);
  two.SendTo(SsdpAnswer("http://127.0.0.2/2.xml"), searcher);
  ASSERT_TRUE(WaitTold(1));
  loop_.Run([] {});
  EXPECT_EQ(Told().size(), 1U);
}

TEST_F(SsdpSearchTest, OpeningOnAnAddressNotOfThisMachineFails) {
  loop_.Run([&] {
    auto search = SsdpSearch::Open(
        loop_.Reactor(),
        {.InterfaceIP = {192, 0, 2, 1}, .Subnet = *nic::IPv4Prefix::Make({192, 0, 2, 0}, 24)},
        nullptr);
    ASSERT_FALSE(search.has_value());
    EXPECT_THAT(search.error().Message(),
                ::testing::StartsWith("searching for UPnP devices: binding to 192.0.2.1: "));
  });
}

}  // namespace
}  // namespace identity
