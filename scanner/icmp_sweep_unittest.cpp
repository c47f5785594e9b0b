#include "scanner/icmp_sweep.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <map>
#include <stop_token>
#include <thread>

#include "base/unique_fd.h"
#include "scanner/neighbour_pacing.h"
#include "scanner/ping_engine.h"

namespace scanner {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

constexpr std::uint16_t kIdentifier = 0x4242;
constexpr std::uint8_t kTTL = 128;  // the TTL every scripted answer arrives with

// What a fake host does with the echo request it gets.
enum class Reply {
  kNone,
  kAnswer,         // one echo reply after 5 ms
  kTwice,          // the reply and a duplicate
  kWrongId,        // a reply carrying another identifier
  kWrongSequence,  // a reply carrying the next sequence number
  kError,          // an ICMP unreachable carrying the probe's id and sequence
  kLate,           // a reply just after the probe's timeout
  kFromOther,      // the reply, sent from another probed address (silent itself)
  kFromOutside,    // the reply, sent from an address nobody probed
};

// A socket whose "network" answers at once from a table of scripted hosts; Received
// times are set by the script, so lateness needs no real waiting.
class FakeEchoSocket : public EchoSocket {
 public:
  FakeEchoSocket(std::map<nic::IPv4Address, Reply> hosts, std::chrono::nanoseconds timeout)
      : hosts_(std::move(hosts)), timeout_(timeout) {}

  int Send(nic::IPv4Address addr, std::uint16_t sequence) override {
    const auto now = Clock::now();
    Sent.push_back(addr);
    if (OnSend) OnSend();
    auto host = hosts_.find(addr);
    if (host == hosts_.end()) return 0;
    const EchoPacket reply{addr, 0, kIdentifier, sequence, now + 5ms, kTTL};
    switch (host->second) {
      case Reply::kNone:
        break;
      case Reply::kAnswer:
        queue_.push_back(reply);
        break;
      case Reply::kTwice:
        queue_.push_back(reply);
        queue_.push_back(reply);
        break;
      case Reply::kWrongId:
        queue_.push_back(EchoPacket{addr, 0, kIdentifier + 1, sequence, now + 5ms});
        break;
      case Reply::kWrongSequence:
        queue_.push_back(
            EchoPacket{addr, 0, kIdentifier, static_cast<std::uint16_t>(sequence + 1), now + 5ms});
        break;
      case Reply::kError:
        queue_.push_back(EchoPacket{addr, 3, kIdentifier, sequence, now + 5ms});
        break;
      case Reply::kLate:
        queue_.push_back(EchoPacket{addr, 0, kIdentifier, sequence, now + timeout_ + 1ms});
        break;
      case Reply::kFromOther:
        queue_.push_back(EchoPacket{kOther, 0, kIdentifier, sequence, now + 5ms});
        break;
      case Reply::kFromOutside:
        queue_.push_back(EchoPacket{kOutside, 0, kIdentifier, sequence, now + 5ms});
        break;
    }
    return 0;
  }

  std::vector<EchoPacket> Receive(Clock::time_point until,
                                  const std::function<bool(nic::IPv4Address)>& wanted,
                                  const base::StopWake& /*stopped*/) override {
    if (OnReceive) OnReceive();
    if (queue_.empty()) {
      std::this_thread::sleep_until(std::min(until, Clock::now() + 5ms));
      return {};
    }
    std::vector<EchoPacket> packets;
    for (const EchoPacket& packet : std::exchange(queue_, {})) {
      if (wanted(packet.Source)) packets.push_back(packet);
    }
    return packets;
  }

  std::uint16_t Identifier() const override { return kIdentifier; }

  static constexpr nic::IPv4Address kOther{10, 0, 0, 99};   // probed, silent
  static constexpr nic::IPv4Address kOutside{11, 0, 0, 1};  // never probed

  std::vector<nic::IPv4Address> Sent;
  std::function<void()> OnSend;
  std::function<void()> OnReceive;

 private:
  std::map<nic::IPv4Address, Reply> hosts_;
  std::chrono::nanoseconds timeout_;
  std::vector<EchoPacket> queue_;
};

// 10.0.0.n
constexpr nic::IPv4Address Ten(std::uint8_t n) { return {10, 0, 0, n}; }

NeighbourPacer RoomyPacer() {
  return NeighbourPacer(NeighbourLimits{}, [] { return NeighbourCount{0, true}; });
}

std::vector<nic::IPv4Address> AddrsOf(const std::vector<EchoAnswer>& answers) {
  std::vector<nic::IPv4Address> addrs;
  for (const auto& a : answers) addrs.push_back(a.Addr);
  return addrs;
}

TEST(SweepEchoTest, CountsOnlyMatchingRepliesInTimeOncePerAddress) {
  constexpr auto kTimeout = 150ms;
  const std::map<nic::IPv4Address, Reply> hosts = {
      {Ten(1), Reply::kAnswer},
      {Ten(2), Reply::kTwice},
      {Ten(3), Reply::kWrongId},
      {Ten(4), Reply::kWrongSequence},
      {Ten(5), Reply::kError},
      {Ten(6), Reply::kLate},
      {Ten(7), Reply::kFromOther},
      {Ten(8), Reply::kFromOutside},
      {FakeEchoSocket::kOther, Reply::kNone},
  };
  FakeEchoSocket socket(hosts, kTimeout);
  auto pacer = RoomyPacer();
  std::vector<nic::IPv4Address> addrs;
  for (const auto& [addr, reply] : hosts) addrs.push_back(addr);
  addrs.push_back(Ten(1));  // listed twice: probed and reported once

  std::map<nic::IPv4Address, int> endedAnswered;
  std::map<nic::IPv4Address, int> endedSilent;
  const auto start = Clock::now();
  const auto answers =
      SweepEcho(socket, pacer, addrs,
                {.Timeout = kTimeout,
                 .OnProbeEnded =
                     [&](nic::IPv4Address addr, const std::optional<EchoAnswer>& answer) {
                       ++(answer ? endedAnswered : endedSilent)[addr];
                       if (answer) {
                         EXPECT_EQ(answer->Addr, addr);
                         EXPECT_EQ(answer->TTL, kTTL);
                       }
                     },
                 .Stop = {}});
  const auto took = Clock::now() - start;

  EXPECT_THAT(AddrsOf(answers), UnorderedElementsAre(Ten(1), Ten(2)));
  // Every probed address ends exactly once, as it is answered or as its time passes.
  EXPECT_EQ(endedAnswered, (std::map<nic::IPv4Address, int>{{Ten(1), 1}, {Ten(2), 1}}));
  EXPECT_EQ(endedSilent.size(), hosts.size() - 2);
  for (const auto& [addr, count] : endedSilent) EXPECT_EQ(count, 1) << addr.String();
  for (const auto& answer : answers) {
    EXPECT_GE(answer.RTT, 5ms);  // the reply's own receive time less its send
    EXPECT_LT(answer.RTT, kTimeout);
    EXPECT_EQ(answer.TTL, kTTL);  // the reply's own
  }
  EXPECT_EQ(socket.Sent.size(), hosts.size());
  EXPECT_GE(took, kTimeout);  // the unanswered ones wait their full timeout
}

TEST(SweepEchoTest, ReportsNothingForNoAddressesAndSendsNothing) {
  FakeEchoSocket socket({}, 1s);
  auto pacer = RoomyPacer();
  EXPECT_TRUE(SweepEcho(socket, pacer, {}, {}).empty());
  EXPECT_TRUE(socket.Sent.empty());
}

// A failed send is no answer; ENOBUFS waits and sends the same address again.
class FailingSendSocket : public FakeEchoSocket {
 public:
  using FakeEchoSocket::FakeEchoSocket;
  int Send(nic::IPv4Address addr, std::uint16_t sequence) override {
    if (addr == Ten(2)) return EHOSTUNREACH;
    if (addr == Ten(1) && NoBufs-- > 0) return ENOBUFS;
    return FakeEchoSocket::Send(addr, sequence);
  }
  int NoBufs = 2;
};

TEST(SweepEchoTest, RetriesAfterENOBUFSAndCountsOtherSendErrorsAsSilence) {
  FailingSendSocket socket({{Ten(1), Reply::kAnswer}, {Ten(2), Reply::kAnswer}}, 100ms);
  auto pacer = RoomyPacer();
  const std::vector<nic::IPv4Address> addrs = {Ten(1), Ten(2)};
  const auto answers =
      SweepEcho(socket, pacer, addrs, {.Timeout = 100ms, .OnProbeEnded = {}, .Stop = {}});
  EXPECT_THAT(AddrsOf(answers), ElementsAre(Ten(1)));
  EXPECT_EQ(socket.NoBufs, -1);
}

TEST(SweepEchoTest, NeverLetsTheTableReachTheCeiling) {
  // The fake kernel: each probe adds an entry, which leaves 30 ms after the send.
  const NeighbourLimits limits{
      .GCThresh1 = 8, .GCThresh2 = 64, .GCThresh3 = 128, .UnresolvedLifetime = 30ms};
  std::deque<Clock::time_point> entries;
  std::size_t others = 20;
  std::size_t most = 0;
  const auto prune = [&] {
    while (!entries.empty() && Clock::now() - entries.front() >= 30ms) entries.pop_front();
  };
  FakeEchoSocket socket({}, 20ms);
  socket.OnSend = [&] {
    entries.push_back(Clock::now());
    most = std::max(most, entries.size() + others);
  };
  socket.OnReceive = prune;
  NeighbourPacer pacer(limits, [&] {
    prune();
    return NeighbourCount{entries.size() + others, true};
  });
  std::vector<nic::IPv4Address> addrs;
  for (std::uint32_t i = 1; i <= 300; ++i)
    addrs.push_back(nic::IPv4Address::FromUint32(0x0A000000 + i));
  const auto answers =
      SweepEcho(socket, pacer, addrs, {.Timeout = 20ms, .OnProbeEnded = {}, .Stop = {}});
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(socket.Sent.size(), addrs.size());
  EXPECT_LE(most, NeighbourCeiling(limits));
  EXPECT_EQ(NeighbourCeiling(limits), 48u);  // 64 less the 16 kept for the machine
}

TEST(SweepEchoTest, AStopRequestEndsTheSweepWithoutWaitingOutItsProbes) {
  FakeEchoSocket socket({}, 10s);  // nobody answers
  const NeighbourLimits limits{
      .GCThresh1 = 8, .GCThresh2 = 64, .GCThresh3 = 128, .UnresolvedLifetime = 10s};
  std::size_t entries = 0;
  socket.OnSend = [&] { ++entries; };  // entries never leave: the sweep soon has to wait
  NeighbourPacer pacer(limits, [&] { return NeighbourCount{entries, true}; });
  std::vector<nic::IPv4Address> addrs;
  for (std::uint32_t i = 1; i <= 300; ++i)
    addrs.push_back(nic::IPv4Address::FromUint32(0x0A000000 + i));
  std::stop_source stop;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  int ended = 0;
  const auto start = Clock::now();
  const auto answers = SweepEcho(
      socket, pacer, addrs,
      {.Timeout = 10s,
       .OnProbeEnded = [&](nic::IPv4Address, const std::optional<EchoAnswer>&) { ++ended; },
       .Stop = stop.get_token()});
  EXPECT_LT(Clock::now() - start, 5s);
  EXPECT_TRUE(answers.empty());
  EXPECT_EQ(ended, 0) << "probes cut short are not reported";
  EXPECT_LT(socket.Sent.size(), addrs.size());
}

// A raw socket's packet starts with the IP header, whose TTL the reply carries; a
// datagram socket's has none, and its TTL comes only from the kernel's note beside it
// (which a socket pair never adds).
TEST(EchoSocketTest, ReadsTheTTLOfTheIPHeader) {
  const std::vector<std::uint8_t> echoReply = {0, 0, 0, 0, 0x12, 0x34, 0, 9};
  std::vector<std::uint8_t> withHeader = {0x45, 0, 0,  28, 0, 0, 0,  0, 57, 1,
                                          0,    0, 10, 0,  0, 5, 10, 0, 0,  1};
  withHeader.insert(withHeader.end(), echoReply.begin(), echoReply.end());
  for (const bool raw : {true, false}) {
    SCOPED_TRACE(raw ? "raw" : "datagram");
    std::array<int, 2> fds{-1, -1};
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds.data()), 0);
    const base::UniqueFd writer(fds[1]);
    auto socket = detail::EchoSocketOverForTesting(base::UniqueFd(fds[0]), raw, 0x1234, 8);
    const auto& packet = raw ? withHeader : echoReply;
    ASSERT_EQ(::send(writer.Get(), packet.data(), packet.size(), 0),
              static_cast<ssize_t>(packet.size()));
    const base::StopWake never(std::stop_token{});
    const auto got = socket->Receive(
        Clock::now() + 1s, [](nic::IPv4Address) { return true; }, never);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].Identifier, 0x1234);
    EXPECT_EQ(got[0].Sequence, 9);
    EXPECT_EQ(got[0].TTL, raw ? std::optional<std::uint8_t>(57) : std::nullopt);
  }
}

TEST(NeighbourPacerTest, RoomFollowsTheCount) {
  const NeighbourLimits limits;  // 128 / 512 / 1024, 3 s
  struct Case {
    std::optional<NeighbourCount> Count;
    std::size_t InFlight;
    std::size_t Room;
  };
  const std::vector<Case> cases = {
      {NeighbourCount{0, true}, 0, 448},    // ceiling: 512 less an eighth
      {NeighbourCount{400, true}, 10, 48},  // others' and our entries both count
      {NeighbourCount{500, true}, 0, 1},    // full of others' entries: one at a time
      {NeighbourCount{500, true}, 1, 0},
      {NeighbourCount{100, false}, 0, 220},  // this namespace only: gc_thresh1 for others
      {std::nullopt, 0, 320},                // no count: gc_thresh1 for others
  };
  for (const Case& c : cases) {
    NeighbourPacer pacer(limits, [&] { return c.Count; });
    EXPECT_EQ(pacer.Room(Clock::now(), c.InFlight), c.Room)
        << (c.Count ? c.Count->Entries : 0) << " entries, " << c.InFlight << " in flight";
  }
}

TEST(NeighbourPacerTest, WithoutACountRemembersSendsUntilTheirEntriesAreCollected) {
  NeighbourLimits limits;  // 3 s unresolved, then up to 15 s failed
  NeighbourPacer pacer(limits, [] { return std::optional<NeighbourCount>(); });
  const auto t0 = Clock::now();
  pacer.NoteSent(t0, 300);
  EXPECT_EQ(pacer.Room(t0 + 1s, 300), 20u);
  EXPECT_EQ(pacer.Room(t0 + 10s, 0), 20u);   // failed, still in the table
  EXPECT_EQ(pacer.Room(t0 + 18s, 0), 320u);  // collected
}

TEST(NeighbourPacerTest, FullOfItsOwnEntriesTheSweepWaits) {
  std::size_t entries = 0;
  NeighbourPacer pacer(NeighbourLimits{}, [&] { return NeighbourCount{entries, true}; });
  const auto t0 = Clock::now();
  pacer.NoteSent(t0, 448);
  entries = 460;  // its own, failed, plus a few of others
  EXPECT_EQ(pacer.Room(t0 + 5s, 0), 0u);
}

TEST(PingEngineTest, NamesRoundTrip) {
  for (PingEngine engine :
       {PingEngine::kAuto, PingEngine::kSocket, PingEngine::kRaw, PingEngine::kSystem}) {
    EXPECT_EQ(ParsePingEngine(PingEngineName(engine)), engine);
  }
  EXPECT_EQ(ParsePingEngine("Socket"), std::nullopt);
  EXPECT_EQ(ParsePingEngine(""), std::nullopt);
  EXPECT_EQ(ParsePingEngine("icmp"), std::nullopt);
}

}  // namespace
}  // namespace scanner
