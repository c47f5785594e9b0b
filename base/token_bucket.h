// base::TokenBucket: keeps sends to a rate with a burst allowed at once, and
// base::SendRate, its two numbers. The sweeps keep their ARP requests and new pings to
// one; the scan's probes keep their connect starts to another.
//
//   base::TokenBucket bucket({.PerSecond = 2000, .Burst = 64}, Clock::now());
//   std::size_t room = bucket.Available(Clock::now());  // send at most this many now
//   bucket.Spend(sent);
//   if (room == 0) wake up at bucket.NextTokenAt();
#pragma once

#include <chrono>
#include <cstddef>

namespace base {

struct SendRate {
  double PerSecond = 2000;  // sends a second once the burst is spent
  double Burst = 64;        // sends allowed at once, after a pause at the latest
};

// A token bucket: it starts full with rate.Burst tokens, gains rate.PerSecond a second
// up to that burst, and each send spends one. So in any span of t seconds at most
// Burst + PerSecond * t sends go. A rate or burst below 1 counts as 1. Not thread-safe:
// one owner calls it.
class TokenBucket {
 public:
  using Clock = std::chrono::steady_clock;

  TokenBucket(SendRate rate, Clock::time_point start);

  // The whole tokens there are at `now`; times before the last one seen count as it.
  std::size_t Available(Clock::time_point now);
  // Spends `count` tokens, at most those Available last returned.
  void Spend(std::size_t count);
  // When the next whole token is there: the last time seen when one is there already.
  Clock::time_point NextTokenAt() const;
  // From `now` on the bucket fills at `rate` up to its burst; the tokens it holds stay
  // (cut to the new burst when that is smaller).
  void SetRate(SendRate rate, Clock::time_point now);

 private:
  double perSecond_;
  double burst_;
  double tokens_;
  Clock::time_point last_;
};

}  // namespace base
