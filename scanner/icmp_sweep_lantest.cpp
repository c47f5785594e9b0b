// The ping engines on a real test LAN (hosts in CMakeLists.txt): host 3 drops echo
// requests, host 5 answers each twice, host 6 also answers from host 7's address (no
// host 7 exists). The ICMP group range is per network namespace, so each test sets the
// scanner namespace's own and the fixture puts it back.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "scanner/neighbour_pacing.h"
#include "scanner/ping_engine.h"
#include "testlan/testlan.h"

namespace scanner {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;

constexpr const char* kGroupRange = "/proc/sys/net/ipv4/ping_group_range";
constexpr const char* kOpen = "0 2147483647";
constexpr const char* kClosed = "1 0";

std::string Host(int n) { return testlan::HostAddr(n); }

nic::HostRange Subnet() { return nic::HostRange(*nic::IPv4Address::Parse(Host(1)), 254); }

class PingEngineLanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    BVX_REQUIRE_TEST_LAN();
    std::ifstream in(kGroupRange);
    std::getline(in, saved_);
    ASSERT_FALSE(saved_.empty());
  }
  void TearDown() override {
    if (!saved_.empty()) SetGroupRange(saved_);
  }
  static void SetGroupRange(const std::string& range) {
    std::ofstream(kGroupRange) << range << '\n';
  }

 private:
  std::string saved_;
};

TEST_F(PingEngineLanTest, EveryEngineFindsTheAnsweringHostsOnceWithTheirTimes) {
  const struct {
    PingEngine Engine;
    const char* Range;
  } cases[] = {
      {PingEngine::kSocket, kOpen},
      {PingEngine::kRaw, kClosed},
      {PingEngine::kSystem, kClosed},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(PingEngineName(c.Engine));
    SetGroupRange(c.Range);
    auto sweeper = PingSweeper::Open(c.Engine, testlan::Iface());
    ASSERT_TRUE(sweeper.has_value()) << sweeper.error().Message();
    EXPECT_EQ(sweeper->Engine(), c.Engine);

    std::mutex mu;
    std::vector<PingResult> results;
    int ended = 0;
    auto swept = sweeper->Sweep(Subnet(), {.Concurrency = 128, .Timeout = 1s},
                                [&](const PingResult& result) {
                                  std::lock_guard lock(mu);
                                  ++ended;
                                  if (result.Alive) results.push_back(result);
                                },
                                {});
    ASSERT_TRUE(swept.has_value()) << swept.error().Message();
    EXPECT_EQ(ended, 254) << "every probe ends once";
    std::vector<std::string> found;
    for (const PingResult& result : results) {
      found.push_back(result.IP.String());
      EXPECT_GT(result.RTT, 0ns) << result.IP.String();
      EXPECT_LT(result.RTT, 1s) << result.IP.String();
    }
    // The scanner's own address answers; host 3 is silent; host 7 never answered, its
    // address only came as the source of host 6's extra reply.
    EXPECT_THAT(found, UnorderedElementsAre(Host(1), Host(2), Host(4), Host(5), Host(6)));
  }
}

TEST_F(PingEngineLanTest, AutoTakesTheFirstEngineThatOpens) {
  SetGroupRange(kOpen);
  EXPECT_EQ(PingSweeper::Open(PingEngine::kAuto, testlan::Iface())->Engine(), PingEngine::kSocket);
  SetGroupRange(kClosed);
  EXPECT_EQ(PingSweeper::Open(PingEngine::kAuto, testlan::Iface())->Engine(), PingEngine::kRaw);
  const std::string chosen = testlan::AsNobody([] {
    auto sweeper = PingSweeper::Open(PingEngine::kAuto, testlan::Iface());
    return std::string(sweeper ? PingEngineName(sweeper->Engine()) : "failed");
  });
  EXPECT_EQ(chosen, "system");
}

TEST_F(PingEngineLanTest, AForcedEngineThatCannotOpenSaysWhichAndWhy) {
  SetGroupRange(kClosed);
  auto socket = PingSweeper::Open(PingEngine::kSocket, testlan::Iface());
  ASSERT_FALSE(socket.has_value());
  EXPECT_EQ(socket.error().Message(),
            "ping engine socket: opening an ICMP datagram socket: Permission denied (group 0 is "
            "outside net.ipv4.ping_group_range \"1 0\")");

  const std::string raw = testlan::AsNobody([] {
    auto sweeper = PingSweeper::Open(PingEngine::kRaw, testlan::Iface());
    return sweeper ? std::string("opened") : sweeper.error().Message();
  });
  EXPECT_EQ(raw,
            "ping engine raw: opening a raw ICMP socket: Operation not permitted (needs "
            "CAP_NET_RAW)");
}

// The table-wide thresholds gc_thresh1, 2 and 3 as the initial network namespace's
// sysctls hold them (the test LAN passes them in).
std::vector<std::size_t> InitialNamespaceThresholds() {
  std::vector<std::size_t> values;
  const char* text = std::getenv("BVX_LAN_NEIGH_THRESHOLDS");
  std::istringstream in(text ? text : "");
  for (std::size_t value = 0; in >> value;) values.push_back(value);
  return values;
}

// Only the initial namespace has the table's sysctls and statistics files, but the
// table, its thresholds and its count are the whole machine's. The limits read here are
// those, not the kernel's defaults: assuming defaults of 512 entries against a table
// shared by several LANs sweeping at once cut each sweep to one probe at a time.
TEST(NeighbourTableLanTest, LimitsAndCountAreTheWholeTablesFromInsideANamespace) {
  BVX_REQUIRE_TEST_LAN();
  const NeighbourLimits limits = ReadNeighbourLimits(testlan::Iface());
  EXPECT_EQ((std::vector{limits.GCThresh1, limits.GCThresh2, limits.GCThresh3}),
            InitialNamespaceThresholds());
  const auto count = CountNeighbourEntries();
  ASSERT_TRUE(count.has_value());
  EXPECT_TRUE(count->TableWide);
}

}  // namespace
}  // namespace scanner
