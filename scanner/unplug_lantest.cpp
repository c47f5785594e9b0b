// Hosts unplugged from the switch between two scans: their entries in the kernel's table
// are still REACHABLE when the second scan begins, and the scan's own check at the link
// shows them gone at once. Hosts in CMakeLists.txt: 2 and 4 answer, 3 drops echo. And the
// neighbour feed itself on a link of its own: the table's changes as they happen, only
// for its link and subnet, and the link going down and away.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "nic/nic.h"
#include "scanner/discovery.h"
#include "scanner/lan_test_support.h"
#include "scanner/neighbour.h"
#include "testlan/testlan.h"

namespace scanner {
namespace {

std::string SwitchPort(int n, const std::string& state) {
  const char* id = std::getenv("BVX_LAN_ID");
  return "ip -n bvx" + std::string(id ? id : "0") + "-sw link set h" + std::to_string(n) + " " +
         state;
}

std::set<std::string> ScanOnce(const nic::Interface& iface) {
  auto devices = Scan(DefaultConfig(iface));
  EXPECT_TRUE(devices.has_value()) << devices.error().Message();
  std::set<std::string> found;
  if (devices) {
    for (const Device& d : *devices) found.insert(d.IP.String());
  }
  return found;
}

class UnplugLanTest : public testing::Test {
 protected:
  void SetUp() override {
    BVX_REQUIRE_TEST_LAN();
    iface_ = lan_testing::TestLanInterface();
    ASSERT_EQ(iface_.Name, testlan::Iface());
  }
  void TearDown() override {
    for (int n : {2, 3}) (void)!std::system((SwitchPort(n, "up") + " 2>/dev/null").c_str());
  }
  nic::Interface iface_;
};

TEST_F(UnplugLanTest, AnUnpluggedHostIsGoneAtTheNextScan) {
  const std::string scanner = testlan::HostAddr(1);
  EXPECT_EQ(ScanOnce(iface_), (std::set<std::string>{scanner, testlan::HostAddr(2),
                                                     testlan::HostAddr(3), testlan::HostAddr(4)}));
  for (int n : {2, 3}) ASSERT_EQ(std::system(SwitchPort(n, "down").c_str()), 0);
  EXPECT_EQ(ScanOnce(iface_), (std::set<std::string>{scanner, testlan::HostAddr(4)}))
      << "the answering and the silent host are gone, though the table still says REACHABLE";
  for (int n : {2, 3}) ASSERT_EQ(std::system(SwitchPort(n, "up").c_str()), 0);
  EXPECT_EQ(ScanOnce(iface_), (std::set<std::string>{scanner, testlan::HostAddr(2),
                                                     testlan::HostAddr(3), testlan::HostAddr(4)}))
      << "plugged in again, both are back";
}

// A veth pair of this namespace: vx0 (10.99.14.1/24) and its peer vx1, removed at the end.
class FeedLink {
 public:
  FeedLink() {
    Ready = std::system(
                "ip link add vx0 type veth peer name vx1 && "
                "ip addr add 10.99.14.1/24 dev vx0 && ip link set vx1 up && "
                "ip link set vx0 up") == 0;
  }
  ~FeedLink() { (void)!std::system("ip link del vx0 2>/dev/null"); }
  FeedLink(const FeedLink&) = delete;
  FeedLink& operator=(const FeedLink&) = delete;
  bool Ready = false;
};

// Waits (bounded) until the feed has given an entry for `ip` in `state`, or a link change.
bool FeedGives(NeighbourFeed& feed, const std::string& ip, NeighbourState state,
               std::vector<Neighbour>& seen, LinkChange* link = nullptr) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    const NeighbourTurn turn =
        feed.Wait(std::chrono::steady_clock::now() + std::chrono::milliseconds(50), {});
    seen.insert(seen.end(), turn.Changed.begin(), turn.Changed.end());
    if (link && turn.Link != LinkChange::kNone) {
      *link = turn.Link;
      return true;
    }
    for (const Neighbour& entry : turn.Changed) {
      if (entry.IP.String() == ip && entry.State == state) return true;
    }
  }
  return false;
}

TEST_F(UnplugLanTest, TheFeedFollowsItsLinksTableAndSeesTheLinkGo) {
  FeedLink vx;
  ASSERT_TRUE(vx.Ready);
  // The kernel reports the new link up a moment after it was set up, later under load.
  auto link = nic::FindLink("vx0");
  for (int tries = 0; tries < 100 && !(link && link->Up); ++tries) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    link = nic::FindLink("vx0");
  }
  ASSERT_TRUE(link && link->Up);
  const auto inSubnet = [](nic::IPv4Address ip) {
    return (ip.ToUint32() & 0xffffff00U) == 0x0A630E00U;  // 10.99.14.0/24
  };
  ASSERT_EQ(std::system("ip neigh add 10.99.14.5 lladdr 02:00:00:00:0e:05 dev vx0 nud permanent"),
            0);
  auto feed = OpenNeighbourFeed(LinkId{"vx0", link->Index}, inSubnet);
  const std::vector<Neighbour> snapshot = feed->Snapshot({});
  ASSERT_EQ(snapshot.size(), 1u) << "the link's one entry, from the dump";
  EXPECT_EQ(snapshot[0].IP.String(), "10.99.14.5");
  EXPECT_EQ(snapshot[0].State, NeighbourState::kPermanent);
  EXPECT_EQ(snapshot[0].IfIndex, link->Index);

  std::vector<Neighbour> seen;
  ASSERT_EQ(
      std::system("ip neigh replace 10.99.14.6 lladdr 02:00:00:00:0e:06 dev vx0 nud reachable"), 0);
  // Not its subnet, and not its link: neither is kept.
  ASSERT_EQ(
      std::system("ip neigh replace 10.99.15.7 lladdr 02:00:00:00:0e:07 dev vx0 nud reachable"), 0);
  ASSERT_EQ(std::system(("ip neigh replace " + testlan::HostAddr(250) +
                         " lladdr 02:00:00:00:0e:08 dev lan0 nud stale")
                            .c_str()),
            0);
  EXPECT_TRUE(FeedGives(*feed, "10.99.14.6", NeighbourState::kReachable, seen));
  ASSERT_EQ(std::system("ip neigh replace 10.99.14.6 lladdr 02:00:00:00:0e:06 dev vx0 nud stale"),
            0);
  EXPECT_TRUE(FeedGives(*feed, "10.99.14.6", NeighbourState::kStale, seen));
  for (const Neighbour& entry : seen) {
    EXPECT_EQ(entry.IfIndex, link->Index) << entry.IP.String();
    EXPECT_TRUE(inSubnet(entry.IP)) << entry.IP.String();
    if (entry.IP.String() == "10.99.14.6" && !entry.Removed) {
      ASSERT_TRUE(entry.MAC.has_value());
      EXPECT_EQ(entry.MAC->String(), "02:00:00:00:0e:06");
    }
  }
  (void)!std::system(("ip neigh del " + testlan::HostAddr(250) + " dev lan0").c_str());

  LinkChange change = LinkChange::kNone;
  ASSERT_EQ(std::system("ip link set vx0 down"), 0);
  EXPECT_TRUE(FeedGives(*feed, "", NeighbourState::kNone, seen, &change));
  EXPECT_EQ(change, LinkChange::kDown);
  ASSERT_EQ(std::system("ip link del vx0"), 0);
  change = LinkChange::kNone;
  EXPECT_TRUE(FeedGives(*feed, "", NeighbourState::kNone, seen, &change));
  EXPECT_EQ(change, LinkChange::kGone);
}

}  // namespace
}  // namespace scanner
