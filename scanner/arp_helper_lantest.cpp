// The engine's ARP sweep through bvx-arp-sweep, as the user nobody on a real test LAN
// (hosts in CMakeLists.txt): hosts 2, 4 and 5 answer everything, host 3 drops ICMP
// echo. The LAN is a /24, below the neighbour table's ceiling, so the sweeps force the
// ARP sweep with their test seam, and run the helper through a wrapper that notes each
// start. The capability goes only to a copy of the helper inside the build tree.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <stop_token>
#include <string>

#include "nic/nic.h"
#include "scanner/lan_test_support.h"
#include "scanner/ping_engine.h"
#include "scanner/process.h"
#include "testlan/testlan.h"
#include "testsupport/process_counters.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr const char* kGroupRange = "/proc/sys/net/ipv4/ping_group_range";

std::string Host(int n) { return testlan::HostAddr(n); }

// Children of this process that are still there, running or not.
int ChildCount() {
  int count = 0;
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : fs::directory_iterator("/proc")) {
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    if (!std::getline(stat, line)) continue;
    // "pid (comm) state ppid ...": the name may hold blanks, so read after its ')'.
    std::istringstream rest(line.substr(line.rfind(')') + 1));
    std::string state;
    std::string ppid;
    if (rest >> state >> ppid && ppid == self) ++count;
  }
  return count;
}

class ArpHelperLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BVX_REQUIRE_TEST_LAN();
    iface_ = lan_testing::TestLanInterface();
    ASSERT_EQ(iface_.IP.String(), Host(1));
    std::ifstream in(kGroupRange);
    std::getline(in, savedRange_);
    ASSERT_FALSE(savedRange_.empty());
    std::ofstream(kGroupRange) << "0 2147483647\n";  // nobody's ICMP socket, here only

    std::string pattern = (fs::path(BVX_ARP_HELPER_PATH).parent_path() / "arp-helper.XXXXXX");
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    fs::permissions(folder_, fs::perms(0755));
    helper_ = folder_ / "bvx-arp-sweep";
    fs::copy_file(BVX_ARP_HELPER_PATH, helper_);  // a copy holds no capability
    starts_ = folder_ / "starts";
    std::ofstream(starts_).close();
    fs::permissions(starts_, fs::perms(0666));
    wrapper_ = folder_ / "noting-helper";
    std::ofstream(wrapper_) << "#!/bin/sh\necho \"$*\" >>'" << starts_.string() << "'\nexec '"
                            << helper_.string() << "' \"$@\"\n";
    fs::permissions(wrapper_, fs::perms(0755));
  }
  void TearDown() override {
    if (!savedRange_.empty()) std::ofstream(kGroupRange) << savedRange_ << '\n';
    if (!folder_.empty()) fs::remove_all(folder_);
  }

  void GiveCapability() { ASSERT_TRUE(RunQuiet("setcap", {"cap_net_raw+p", helper_.string()})); }
  std::string Starts() const {
    std::ifstream in(starts_);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
  }

  // Sweeps the LAN's /24 as nobody through the helper; "2:yes 3:no ..." for the hosts
  // 2..7, then "stopped" or "left N children" when `stopAfterFirst`.
  std::string SweepAsNobody(bool stopAfterFirst = false) {
    const std::string wrapper = wrapper_.string();
    return testlan::AsNobody([this, wrapper, stopAfterFirst]() -> std::string {
      auto sweeper = PingSweeper::Open(PingEngine::kSocket, iface_);
      if (!sweeper) return sweeper.error().Message();
      sweeper->PresweepAboveForTesting(0);
      sweeper->ArpHelperForTesting(wrapper);
      std::map<int, bool> answered;
      std::stop_source stop;
      const auto swept = sweeper->Sweep(
          nic::HostRange(*nic::IPv4Address::Parse(Host(1)), 254), {.Concurrency = 0, .Timeout = 1s},
          [&](const PingResult& result) {
            const int n = static_cast<int>(result.IP.ToUint32() & 0xff);
            answered[n] = answered[n] || result.Alive;
            if (stopAfterFirst) stop.request_stop();
          },
          stop.get_token());
      if (!swept) return swept.error().Message();
      if (stopAfterFirst) {
        return "stopped, " + std::to_string(ChildCount()) + " children, " +
               std::to_string(testsupport::ZombieChildCount()) + " zombies";
      }
      std::string out;
      for (int n = 2; n <= 7; ++n) out += std::to_string(n) + (answered[n] ? ":yes " : ":no ");
      return out;
    });
  }

  nic::Interface iface_;
  std::string savedRange_;
  fs::path folder_;
  fs::path helper_;
  fs::path starts_;
  fs::path wrapper_;
};

constexpr const char* kExpected = "2:yes 3:no 4:yes 5:yes 6:no 7:no ";

TEST_F(ArpHelperLanTest, WithTheCapabilityTheHelperSweepsForNobody) {
  GiveCapability();
  EXPECT_EQ(SweepAsNobody(), kExpected);
  EXPECT_EQ(Starts(), testlan::Iface() + "\n") << "the helper ran once, on the interface";
}

TEST_F(ArpHelperLanTest, WithoutTheCapabilityTheSweepFallsBackToPinging) {
  EXPECT_EQ(SweepAsNobody(), kExpected);
  EXPECT_EQ(Starts(), testlan::Iface() + "\n") << "the helper was tried";
}

TEST_F(ArpHelperLanTest, AStopEndsTheHelperAndLeavesNoChild) {
  GiveCapability();
  EXPECT_EQ(SweepAsNobody(/*stopAfterFirst=*/true), "stopped, 0 children, 0 zombies");
  EXPECT_EQ(Starts(), testlan::Iface() + "\n");
}

}  // namespace
}  // namespace scanner
