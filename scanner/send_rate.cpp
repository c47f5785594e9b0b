#include "scanner/send_rate.h"

#include <algorithm>

namespace scanner {

TokenBucket::TokenBucket(SendRate rate, Clock::time_point start)
    : perSecond_(std::max(1.0, rate.PerSecond)),
      burst_(std::max(1.0, rate.Burst)),
      tokens_(burst_),
      last_(start) {}

std::size_t TokenBucket::Available(Clock::time_point now) {
  if (now > last_) {
    tokens_ =
        std::min(burst_, tokens_ + perSecond_ * std::chrono::duration<double>(now - last_).count());
    last_ = now;
  }
  return static_cast<std::size_t>(tokens_);
}

void TokenBucket::Spend(std::size_t count) {
  tokens_ = std::max(0.0, tokens_ - static_cast<double>(count));
}

}  // namespace scanner
