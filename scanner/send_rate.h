// How fast a sweep may ask the link for new addresses (kept to it by a base::TokenBucket).
// Every ARP request, and every ICMP probe of an address the kernel has not resolved yet,
// is a broadcast that every station on the link must receive. A wired link carries 2,000
// of them a second easily; Wi-Fi sends broadcasts at its lowest basic rate (often 1 to 6
// Mbit/s), where 2,000 a second would take a large share of the airtime, so a wireless
// link gets a short burst and then 100 a second.
//
//   base::TokenBucket bucket(scanner::SendRateFor(iface.IsWireless), Clock::now());
//   std::size_t room = bucket.Available(Clock::now());  // send at most this many now
//   bucket.Spend(sent);
#pragma once

#include "base/token_bucket.h"

namespace scanner {

// 2,000 frames of 64 bytes are about 1 Mbit/s: little for a wired link or for the hosts
// that must look at every request. The burst covers a few pacing steps of a sweep's loop,
// so a step that wakes late loses nothing.
inline constexpr base::SendRate kWiredSendRate{.PerSecond = 2000, .Burst = 64};
inline constexpr base::SendRate kWirelessSendRate{.PerSecond = 100, .Burst = 256};

constexpr base::SendRate SendRateFor(bool wireless) {
  return wireless ? kWirelessSendRate : kWiredSendRate;
}

}  // namespace scanner
