// Helpers for tests that run inside the test LAN (see testlan.sh and run-in-lan.sh):
// where the LAN is, and changing its hosts while a test runs.
#pragma once

#include <string>

namespace testlan {

// The LAN's id from BVX_LAN_ID; 0 when not running inside a test LAN.
int Id();

// "10.77.ID" from BVX_LAN_PREFIX; empty when not inside a test LAN.
std::string Prefix();

// The scanner's interface from BVX_LAN_IFACE ("lan0"); empty when not inside a test LAN.
std::string Iface();

// The address of host n: Prefix() + "." + n.
std::string HostAddr(int n);

// The MAC address host n gets when its spec names none, e.g. "00:03:93:77:14:08".
std::string DefaultMAC(int n);

// Adds one host (a HOSTSPEC of testlan.sh, e.g. "12,dns=late,netbios=LATE@200") to the
// running LAN; true on success. The host is ready when this returns.
bool AddHost(const std::string& spec);

// Removes host n from the running LAN, with its cache entry in the scanner; true on success.
bool DelHost(int n);

}  // namespace testlan
