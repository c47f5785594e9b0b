// The sweeps' socket readers under a flood: a socket pair that is never empty stands in
// for the ICMP and ARP sockets. Each read takes at most a turn's worth, drops what comes
// from an address nobody waits for, and a sweep fed strays without end still ends at
// its deadline and at a stop.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/unique_fd.h"
#include "scanner/arp_sweep.h"
#include "scanner/icmp_sweep.h"
#include "scanner/neighbour_pacing.h"

namespace scanner {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kTurn = 4;

struct Pair {
  base::UniqueFd Reader;
  base::UniqueFd Writer;
};

Pair SocketPair() {
  std::array<int, 2> fds{-1, -1};
  EXPECT_EQ(::socketpair(AF_UNIX, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0, fds.data()), 0);
  return {base::UniqueFd(fds[0]), base::UniqueFd(fds[1])};
}

// Fills the pair's queue as far as it goes; how many datagrams went in.
int Fill(int fd, const std::vector<std::uint8_t>& datagram) {
  int sent = 0;
  while (::send(fd, datagram.data(), datagram.size(), MSG_DONTWAIT) >= 0) ++sent;
  return sent;
}

// An echo reply as the datagram ICMP socket hands it over: no IP header.
const std::vector<std::uint8_t> kEchoReply = {0, 0, 0, 0, 0x12, 0x34, 0, 1};
// An ARP reply from 10.0.0.5.
std::vector<std::uint8_t> ArpReplyBytes() {
  auto packet = EncodeArpRequest(nic::MacAddress({2, 0, 0, 0, 0, 5}), {10, 0, 0, 5}, {10, 0, 0, 1});
  packet[7] = 2;
  return {packet.begin(), packet.end()};
}

const auto kAll = [](nic::IPv4Address) { return true; };
const auto kNone = [](nic::IPv4Address) { return false; };

TEST(SocketFlood, AReadTakesAtMostATurnAndDropsWhatNobodyWaitsFor) {
  for (const bool arp : {false, true}) {
    SCOPED_TRACE(arp ? "ARP socket" : "ICMP socket");
    Pair pair = SocketPair();
    const int writer = pair.Writer.Get();
    const auto datagram = arp ? ArpReplyBytes() : kEchoReply;
    std::unique_ptr<EchoSocket> echo;
    std::unique_ptr<ArpSocket> arpSocket;
    if (arp) {
      arpSocket = detail::ArpSocketOverForTesting(std::move(pair.Reader), 0, nic::MacAddress(),
                                                  nic::IPv4Address(10, 0, 0, 1), kTurn);
    } else {
      echo = detail::EchoSocketOverForTesting(std::move(pair.Reader), false, 0x1234, kTurn);
    }
    const auto receive = [&](const std::function<bool(nic::IPv4Address)>& wanted) {
      const base::StopWake never(std::stop_token{});
      return arp ? arpSocket->Receive(Clock::now() + 1s, wanted, never).size()
                 : echo->Receive(Clock::now() + 1s, wanted, never).size();
    };
    const int queued = Fill(writer, datagram);
    ASSERT_GT(queued, static_cast<int>(2 * kTurn)) << "the pair holds more than two turns";
    EXPECT_EQ(receive(kAll), kTurn);
    EXPECT_EQ(receive(kNone), 0u) << "a stray is read and dropped";
    // What is left after two turns, then nothing.
    EXPECT_EQ(receive(kAll), std::min<std::size_t>(kTurn, queued - 2 * kTurn));

    // Kept full by a writer that never stops: every read still returns.
    std::jthread flood([writer, &datagram](std::stop_token stop) {
      while (!stop.stop_requested()) {
        if (Fill(writer, datagram) == 0) std::this_thread::yield();
      }
    });
    for (int turn = 0; turn < 200; ++turn) EXPECT_LE(receive(kAll), kTurn);
  }
}

// A socket whose every read returns a full turn of strays at once.
class StraySocket final : public EchoSocket {
 public:
  int Send(nic::IPv4Address, std::uint16_t) override { return 0; }
  std::vector<EchoPacket> Receive(Clock::time_point,
                                  const std::function<bool(nic::IPv4Address)>& wanted,
                                  const base::StopWake& /*stopped*/) override {
    ++reads_;
    std::vector<EchoPacket> kept;
    for (std::size_t i = 0; i < kEchoPacketsPerTurn; ++i) {
      const EchoPacket stray{
          nic::IPv4Address::FromUint32(0x0B000000 + static_cast<std::uint32_t>(i)), 0, Identifier(),
          1, Clock::now()};
      if (wanted(stray.Source)) kept.push_back(stray);
    }
    kept_ += kept.size();
    return kept;
  }
  std::uint16_t Identifier() const override { return 7; }
  int Reads() const { return reads_; }
  std::size_t Kept() const { return kept_; }

 private:
  int reads_ = 0;
  std::size_t kept_ = 0;
};

class StrayArpSocket final : public ArpSocket {
 public:
  int Send(nic::IPv4Address) override { return 0; }
  std::vector<ArpReply> Receive(Clock::time_point,
                                const std::function<bool(nic::IPv4Address)>& wanted,
                                const base::StopWake& /*stopped*/) override {
    std::vector<ArpReply> kept;
    for (std::size_t i = 0; i < kArpPacketsPerTurn; ++i) {
      const ArpReply stray{nic::IPv4Address::FromUint32(0x0B000000 + static_cast<std::uint32_t>(i)),
                           nic::MacAddress()};
      if (wanted(stray.SenderIP)) kept.push_back(stray);
    }
    kept_ += kept.size();
    return kept;
  }
  std::size_t Kept() const { return kept_; }

 private:
  std::size_t kept_ = 0;
};

TEST(SocketFlood, ASweepFedStraysWithoutEndStillEndsAtItsDeadlineAndAtAStop) {
  const std::vector<nic::IPv4Address> addrs = {{10, 0, 0, 2}, {10, 0, 0, 3}};
  {
    StraySocket socket;
    NeighbourPacer pacer(NeighbourLimits{}, [] { return NeighbourCount{0, true}; });
    int ended = 0;
    const auto answers = SweepEcho(
        socket, pacer, addrs,
        {.Timeout = 200ms, .OnProbeEnded = [&](nic::IPv4Address, auto) { ++ended; }, .Stop = {}});
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(ended, 2) << "both waits ended";
    EXPECT_EQ(socket.Kept(), 0u) << "no stray was kept";
  }
  {
    StraySocket socket;
    NeighbourPacer pacer(NeighbourLimits{}, [] { return NeighbourCount{0, true}; });
    std::stop_source stop;
    std::jthread stopper([&stop] {
      std::this_thread::sleep_for(50ms);
      stop.request_stop();
    });
    SweepEcho(socket, pacer, addrs,
              {.Timeout = std::chrono::hours(1), .OnProbeEnded = {}, .Stop = stop.get_token()});
    EXPECT_TRUE(stop.stop_requested()) << "the sweep ended by the stop, not by its wait";
  }
  {
    StrayArpSocket socket;
    std::stop_source stop;
    std::jthread stopper([&stop] {
      std::this_thread::sleep_for(50ms);
      stop.request_stop();
    });
    const auto answers =
        SweepArp(socket, addrs,
                 {.Wait = std::chrono::hours(1), .OnProbeEnded = {}, .Stop = stop.get_token()});
    EXPECT_TRUE(answers.empty());
    EXPECT_EQ(socket.Kept(), 0u);
    EXPECT_TRUE(stop.stop_requested());
  }
}

}  // namespace
}  // namespace scanner
