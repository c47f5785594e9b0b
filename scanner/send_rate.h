// How fast a sweep may ask the link for new addresses, and the token bucket that keeps
// it to that. Every ARP request, and every ICMP probe of an address the kernel has not
// resolved yet, is a broadcast that every station on the link must receive. A wired link
// carries 2,000 of them a second easily; Wi-Fi sends broadcasts at its lowest basic rate
// (often 1 to 6 Mbit/s), where 2,000 a second would take a large share of the airtime,
// so a wireless link gets a short burst and then 100 a second.
//
//   scanner::TokenBucket bucket(scanner::SendRateFor(iface.IsWireless), Clock::now());
//   std::size_t room = bucket.Available(Clock::now());  // send at most this many now
//   bucket.Spend(sent);
#pragma once

#include <chrono>
#include <cstddef>

namespace scanner {

struct SendRate {
  double PerSecond = 2000;  // sends a second once the burst is spent
  double Burst = 64;        // sends allowed at once, after a pause at the latest
};

// 2,000 frames of 64 bytes are about 1 Mbit/s: little for a wired link or for the hosts
// that must look at every request. The burst covers a few pacing steps of a sweep's loop,
// so a step that wakes late loses nothing.
inline constexpr SendRate kWiredSendRate{.PerSecond = 2000, .Burst = 64};
inline constexpr SendRate kWirelessSendRate{.PerSecond = 100, .Burst = 256};

constexpr SendRate SendRateFor(bool wireless) {
  return wireless ? kWirelessSendRate : kWiredSendRate;
}

// A token bucket: it starts full with rate.Burst tokens, gains rate.PerSecond a second
// up to that burst, and each send spends one. So in any span of t seconds at most
// Burst + PerSecond * t sends go. A rate or burst below 1 counts as 1. Not thread-safe:
// one sweep owns it.
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket(SendRate rate, Clock::time_point start);

  // The whole tokens there are at `now`; times before the last one seen count as it.
  std::size_t Available(Clock::time_point now);
  // Spends `count` tokens, at most those Available last returned.
  void Spend(std::size_t count);

 private:
  double perSecond_;
  double burst_;
  double tokens_;
  Clock::time_point last_;
};

}  // namespace scanner
