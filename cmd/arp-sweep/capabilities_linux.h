// The process's own capabilities, through capget(2), capset(2) and prctl(2), each
// wrapped once here. bvx-arp-sweep is installed with CAP_NET_RAW in its permitted set
// only (setcap cap_net_raw+p): it makes the capability effective just for opening its
// socket, then empties every set, so nothing after that runs with any privilege.
//
//   arpsweep::ForbidNewPrivileges();               // first: no exec may gain any
//   if (auto raised = arpsweep::RaiseNetRaw(); !raised) ...  // "no CAP_NET_RAW: ..."
//   auto socket = OpenSocket();
//   arpsweep::DropAllCapabilities();               // effective, permitted, inheritable, ambient
#pragma once

#include <cstdint>
#include <expected>

#include "base/error.h"

namespace arpsweep {

struct CapabilitySets {
  std::uint64_t Effective = 0;
  std::uint64_t Permitted = 0;
  std::uint64_t Inheritable = 0;
};

// This thread's sets (the helper has one thread while it holds any).
std::expected<CapabilitySets, base::Error> CurrentCapabilities();

// Sets no_new_privs: no program this one might start gains privileges on exec.
std::expected<void, base::Error> ForbidNewPrivileges();

// Makes CAP_NET_RAW effective when it is permitted. Error: "no CAP_NET_RAW (give it
// with: setcap cap_net_raw+p bvx-arp-sweep)".
std::expected<void, base::Error> RaiseNetRaw();

// Empties the effective, permitted and inheritable sets and the ambient set, and checks
// that they stayed empty; nothing can raise a capability again after it.
std::expected<void, base::Error> DropAllCapabilities();

}  // namespace arpsweep
