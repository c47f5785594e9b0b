#include "cmd/arp-sweep/capabilities_linux.h"

#include <gtest/gtest.h>
#include <linux/capability.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>

namespace arpsweep {
namespace {

constexpr std::uint64_t kNetRaw = std::uint64_t{1} << CAP_NET_RAW;

// Each case runs in a child process of its own (the sets it changes are that
// process's) and tells through its exit status which step failed.
int DropAndTryToRaise() {
  if (!ForbidNewPrivileges()) return 10;
  if (::prctl(PR_GET_NO_NEW_PRIVS, 0, 0, 0, 0) != 1) return 11;
  if (!DropAllCapabilities()) return 12;
  const auto sets = CurrentCapabilities();
  if (!sets || sets->Effective != 0 || sets->Permitted != 0 || sets->Inheritable != 0) return 13;
  const auto raised = RaiseNetRaw();
  if (raised) return 14;
  if (raised.error().Message() !=
      "no CAP_NET_RAW (give it with: setcap cap_net_raw+p bvx-arp-sweep)") {
    return 15;
  }
  return 0;
}

int RaiseFromPermittedThenDrop() {
  // What setcap cap_net_raw+p gives: permitted, not effective.
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[2] = {{0, static_cast<std::uint32_t>(kNetRaw), 0}, {0, 0, 0}};
  if (::syscall(SYS_capset, &header, data) != 0) return 10;
  if (!RaiseNetRaw()) return 11;
  const auto raised = CurrentCapabilities();
  if (!raised || raised->Effective != kNetRaw || raised->Permitted != kNetRaw) return 12;
  if (!DropAllCapabilities()) return 13;
  return 0;
}

TEST(CapabilitiesTest, DroppingLeavesNothingAndNothingCanBeRaisedAgain) {
  EXPECT_EXIT(std::_Exit(DropAndTryToRaise()), ::testing::ExitedWithCode(0), "");
}

TEST(CapabilitiesTest, RaisesNetRawFromThePermittedSetOnly) {
  const auto sets = CurrentCapabilities();
  ASSERT_TRUE(sets.has_value());
  if ((sets->Permitted & kNetRaw) == 0) GTEST_SKIP() << "this process may not hold CAP_NET_RAW";
  EXPECT_EXIT(std::_Exit(RaiseFromPermittedThenDrop()), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace arpsweep
