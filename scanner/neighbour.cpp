#include "scanner/neighbour.h"

namespace scanner {

bool ConfirmsPresence(NeighbourState state) {
  return state == NeighbourState::kReachable || state == NeighbourState::kPermanent ||
         state == NeighbourState::kNoArp;
}

bool HoldsAddress(NeighbourState state) { return ConfirmsPresence(state) || WantsLinkCheck(state); }

bool WantsLinkCheck(NeighbourState state) {
  return state == NeighbourState::kReachable || state == NeighbourState::kStale ||
         state == NeighbourState::kDelay || state == NeighbourState::kProbe;
}

}  // namespace scanner
