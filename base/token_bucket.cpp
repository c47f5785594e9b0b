#include "base/token_bucket.h"

#include <algorithm>

namespace base {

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

TokenBucket::Clock::time_point TokenBucket::NextTokenAt() const {
  if (tokens_ >= 1) return last_;
  // Rounded up and a tick later, so that Available at that time holds the token.
  const auto wait = std::chrono::duration<double>((1 - tokens_) / perSecond_);
  return last_ + std::chrono::ceil<Clock::duration>(wait) + Clock::duration(1);
}

void TokenBucket::SetRate(SendRate rate, Clock::time_point now) {
  Available(now);
  perSecond_ = std::max(1.0, rate.PerSecond);
  burst_ = std::max(1.0, rate.Burst);
  tokens_ = std::min(tokens_, burst_);
}

}  // namespace base
