#include "scanner/neighbour_pacing.h"

#include <algorithm>

namespace scanner {

std::size_t NeighbourCeiling(const NeighbourLimits& limits) {
  const std::size_t margin = std::max<std::size_t>(16, limits.GCThresh2 / 8);
  return limits.GCThresh2 > margin ? limits.GCThresh2 - margin : 0;
}

NeighbourPacer::NeighbourPacer(NeighbourLimits limits, EntryCounter countEntries)
    : limits_(limits), countEntries_(std::move(countEntries)) {}

std::size_t NeighbourPacer::Room(Clock::time_point now, std::size_t inFlight) {
  const auto remembered = limits_.UnresolvedLifetime + limits_.FailedLinger;
  while (!recentSends_.empty() && now - recentSends_.front().first >= remembered) {
    recentCount_ -= recentSends_.front().second;
    recentSends_.pop_front();
  }
  const std::size_t ceiling = NeighbourCeiling(limits_);
  std::size_t room = 0;
  if (auto count = countEntries_ ? countEntries_() : std::nullopt) {
    const std::size_t held = count->Entries + (count->TableWide ? 0 : limits_.GCThresh1);
    room = ceiling > held ? ceiling - held : 0;
    const std::size_t othersHold = held - std::min(held, recentCount_);
    if (room == 0 && inFlight == 0 && othersHold >= ceiling) room = 1;
  } else {
    const std::size_t held = limits_.GCThresh1 + recentCount_;
    room = ceiling > held ? ceiling - held : 0;
  }
  return room;
}

void NeighbourPacer::NoteSent(Clock::time_point now, std::size_t count) {
  if (count == 0) return;
  recentSends_.emplace_back(now, count);
  recentCount_ += count;
}

}  // namespace scanner
