// Helpers for tests that run inside the test LAN (see testlan.sh and run-in-lan.sh):
// where the LAN is, and changing its hosts while a test runs.
#pragma once

#include <cstdlib>
#include <functional>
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

// The MAC address host n gets when its hostspec names none, e.g. "00:03:93:77:14:08".
std::string DefaultMAC(int n);

// Adds one host (a HOSTSPEC of testlan.sh, e.g. "12,dns=late,netbios=LATE@200") to the
// running LAN; true on success. The host is ready when this returns.
bool AddHost(const std::string& hostspec);

// Removes host n from the running LAN, with its cache entry in the scanner; true on success.
bool DelHost(int n);

// Runs `body` in a child process that has become the user nobody (no capabilities,
// no supplementary groups) and returns what it wrote, or "could not drop privileges".
std::string AsNobody(const std::function<std::string()>& body);

// True under CI, where a test that cannot run must fail rather than skip.
inline bool UnderCI() {
  const char* ci = std::getenv("CI");
  return ci != nullptr && std::string(ci) == "true";
}

}  // namespace testlan

// For a GoogleTest SetUp or test body: scans only ever run inside the test LAN, so
// outside it the test skips (or fails under CI).
#define BVX_REQUIRE_TEST_LAN()                                                    \
  do {                                                                            \
    if (testlan::Id() == 0 || testlan::Iface().empty()) {                         \
      if (testlan::UnderCI()) FAIL() << "not inside a test LAN";                  \
      GTEST_SKIP() << "not inside a test LAN: run through testlan/run-in-lan.sh"; \
    }                                                                             \
  } while (0)
