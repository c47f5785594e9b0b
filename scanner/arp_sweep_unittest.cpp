#include "scanner/arp_sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <deque>
#include <map>
#include <stop_token>
#include <thread>
#include <vector>

namespace scanner {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::UnorderedElementsAre;

constexpr nic::IPv4Address kOwnIP(10, 77, 0, 1);
const nic::MacAddress kOwnMAC({0x02, 0x00, 0x00, 0x00, 0x00, 0x01});

nic::MacAddress MacOf(nic::IPv4Address addr) {
  const auto& b = addr.Bytes();
  return nic::MacAddress({0x02, 0xaa, b[0], b[1], b[2], b[3]});
}

// 10.77.0.n
constexpr nic::IPv4Address Host10770(std::uint8_t n) { return {10, 77, 0, n}; }

// A reply from 10.77.0.5 (00:03:93:77:00:05) to 10.77.0.1, as it follows the Ethernet
// header, with `edit` applied.
std::vector<std::uint8_t> Reply(const std::function<void(std::vector<std::uint8_t>&)>& edit = {}) {
  std::vector<std::uint8_t> packet = {
      0x00, 0x01, 0x08, 0x00, 6,    4,    0x00, 0x02,         // Ethernet, IPv4, reply
      0x00, 0x03, 0x93, 0x77, 0x00, 0x05, 10,   77,   0, 5,   // sender
      0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 10,   77,   0, 1};  // target
  if (edit) edit(packet);
  return packet;
}

TEST(DecodeArpReplyTest, TakesOnlyEthernetIPv4Replies) {
  const struct {
    const char* Name;
    std::vector<std::uint8_t> Packet;
    bool Decoded;
  } cases[] = {
      {"reply", Reply(), true},
      {"reply with Ethernet padding", Reply([](auto& p) { p.resize(46, 0); }), true},
      {"request", Reply([](auto& p) { p[7] = 1; }), false},
      {"unknown operation", Reply([](auto& p) { p[6] = 1; }), false},
      {"other hardware type", Reply([](auto& p) { p[1] = 6; }), false},
      {"other protocol type", Reply([](auto& p) {
         p[2] = 0x86;
         p[3] = 0xdd;
       }),
       false},
      {"hardware length 8", Reply([](auto& p) { p[4] = 8; }), false},
      {"protocol length 16", Reply([](auto& p) { p[5] = 16; }), false},
      {"one byte short", Reply([](auto& p) { p.pop_back(); }), false},
      {"header only", Reply([](auto& p) { p.resize(8); }), false},
      {"empty", {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    const auto reply = DecodeArpReply(c.Packet);
    ASSERT_EQ(reply.has_value(), c.Decoded);
    if (!reply) continue;
    EXPECT_EQ(reply->SenderIP, Host10770(5));
    EXPECT_EQ(reply->SenderMAC.String(), "00:03:93:77:00:05");
  }
}

TEST(EncodeArpRequestTest, AsksForTheTargetFromTheInterface) {
  const auto packet = EncodeArpRequest(kOwnMAC, kOwnIP, Host10770(5));
  EXPECT_THAT(packet, ElementsAreArray<std::uint8_t>(
                          {0x00, 0x01, 0x08, 0x00, 6,    4,    0x00, 0x01,           // request
                           0x02, 0x00, 0x00, 0x00, 0x00, 0x01, 10,   77,   0, 1,     // sender
                           0,    0,    0,    0,    0,    0,    10,   77,   0, 5}));  // target
  EXPECT_FALSE(DecodeArpReply(packet).has_value()) << "a request is no reply";
}

// What a fake host does with the requests it gets.
enum class Host {
  kAnswer,       // answers the first request
  kLoseFirst,    // the first request is lost; answers the second
  kTwice,        // answers with a duplicate reply
  kSilent,       // never answers
  kForOutsider,  // answers with a reply from an address nobody asked for
};

constexpr nic::IPv4Address kOutsider = Host10770(0xfe);

// A socket whose "network" answers at once from a table of scripted hosts.
class FakeArpSocket : public ArpSocket {
 public:
  explicit FakeArpSocket(std::map<nic::IPv4Address, Host> hosts) : hosts_(std::move(hosts)) {}

  int Send(nic::IPv4Address addr) override {
    if (BlockNext > 0) {
      --BlockNext;
      return ENOBUFS;
    }
    Sent.push_back(addr);
    if (OnSend) OnSend();
    const auto host = hosts_.find(addr);
    if (host == hosts_.end()) return 0;
    const bool first = ++asked_[addr] == 1;
    const ArpReply reply{addr, MacOf(addr)};
    switch (host->second) {
      case Host::kAnswer:
        queue_.push_back(reply);
        break;
      case Host::kLoseFirst:
        if (!first) queue_.push_back(reply);
        break;
      case Host::kTwice:
        queue_.push_back(reply);
        queue_.push_back(reply);
        break;
      case Host::kSilent:
        break;
      case Host::kForOutsider:
        queue_.push_back(ArpReply{kOutsider, MacOf(kOutsider)});
        break;
    }
    return 0;
  }

  std::vector<ArpReply> Receive(Clock::time_point until,
                                const std::function<bool(nic::IPv4Address)>& wanted,
                                const base::StopWake& stopped) override {
    if (queue_.empty()) {
      // Nothing comes: the wait ends at its time or the stop, as a socket's does.
      pollfd woken = stopped.Entry();
      (void)base::Poll(std::span(&woken, 1), until);
      return {};
    }
    std::vector<ArpReply> replies;
    for (const ArpReply& reply : queue_) {
      if (wanted(reply.SenderIP)) replies.push_back(reply);
    }
    queue_.clear();
    return replies;
  }

  std::vector<nic::IPv4Address> Sent;
  int BlockNext = 0;
  std::function<void()> OnSend;

 private:
  std::map<nic::IPv4Address, Host> hosts_;
  std::map<nic::IPv4Address, int> asked_;
  std::deque<ArpReply> queue_;
};

TEST(SweepArpTest, FindsEveryAnsweringAddressOnceAndAsksTheOthersTwice) {
  const nic::IPv4Address answer = Host10770(2), loseFirst = Host10770(3), twice = Host10770(4),
                         silent = Host10770(5), forOutsider = Host10770(6), absent = Host10770(7);
  FakeArpSocket socket({{answer, Host::kAnswer},
                        {loseFirst, Host::kLoseFirst},
                        {twice, Host::kTwice},
                        {silent, Host::kSilent},
                        {forOutsider, Host::kForOutsider}});
  std::map<nic::IPv4Address, std::vector<std::optional<nic::MacAddress>>> ended;
  const std::vector<nic::IPv4Address> addrs = {answer,      loseFirst, twice, silent,
                                               forOutsider, absent,    answer};
  const auto answers = SweepArp(
      socket, addrs,
      {.RetryAfter = 5ms,
       .Wait = 20ms,
       .OnProbeEnded = [&](nic::IPv4Address addr,
                           std::optional<nic::MacAddress> mac) { ended[addr].push_back(mac); },
       .Stop = {}});

  std::vector<std::pair<nic::IPv4Address, nic::MacAddress>> found;
  for (const ArpAnswer& a : answers) found.emplace_back(a.Addr, a.MAC);
  EXPECT_THAT(found, UnorderedElementsAre(std::pair{answer, MacOf(answer)},
                                          std::pair{loseFirst, MacOf(loseFirst)},
                                          std::pair{twice, MacOf(twice)}));
  // Every address ends exactly once, the outsider never.
  ASSERT_EQ(ended.size(), 6U);
  for (const auto& [addr, ends] : ended) {
    SCOPED_TRACE(addr.String());
    ASSERT_EQ(ends.size(), 1U);
    const bool answers = addr == answer || addr == loseFirst || addr == twice;
    EXPECT_EQ(ends[0], answers ? std::optional(MacOf(addr)) : std::nullopt);
  }
  std::map<nic::IPv4Address, int> asked;
  for (const nic::IPv4Address addr : socket.Sent) ++asked[addr];
  EXPECT_EQ(
      asked,
      (std::map<nic::IPv4Address, int>{
          {answer, 1}, {loseFirst, 2}, {twice, 1}, {silent, 2}, {forOutsider, 2}, {absent, 2}}));
}

TEST(SweepArpTest, AFullSendBufferDelaysTheRequestInsteadOfLosingIt) {
  const nic::IPv4Address host = Host10770(2);
  FakeArpSocket socket({{host, Host::kAnswer}});
  socket.BlockNext = 3;
  const std::vector<nic::IPv4Address> addrs = {host};
  const auto answers =
      SweepArp(socket, addrs, {.RetryAfter = 5ms, .Wait = 20ms, .OnProbeEnded = {}, .Stop = {}});
  ASSERT_EQ(answers.size(), 1U);
  EXPECT_EQ(answers[0].Addr, host);
  EXPECT_THAT(socket.Sent, ElementsAre(host));
}

TEST(SweepArpTest, AStopEndsTheSweepWithoutReportingWhatStillWaits) {
  std::vector<nic::IPv4Address> addrs;
  for (std::uint32_t a = 0x0a4d0002; a < 0x0a4d0002 + 1000; ++a)
    addrs.push_back(nic::IPv4Address::FromUint32(a));
  FakeArpSocket socket({});
  std::stop_source stop;
  socket.OnSend = [&] {
    if (socket.Sent.size() == 10) stop.request_stop();
  };
  int ended = 0;
  const auto answers =
      SweepArp(socket, addrs,
               {.Rate = {.PerSecond = 100000, .Burst = 1000},
                .OnProbeEnded = [&](nic::IPv4Address, std::optional<nic::MacAddress>) { ++ended; },
                .Stop = stop.get_token()});
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(ended, 0);
  EXPECT_EQ(socket.Sent.size(), 10U) << "no request after the stop";
}

}  // namespace
}  // namespace scanner
