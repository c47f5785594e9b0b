#include "scanner/arp_helper.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "testsupport/process_counters.h"

namespace scanner {
namespace {

namespace fs = std::filesystem;

const nic::IPv4Prefix kOwn = *nic::IPv4Prefix::Make(nic::IPv4Address(10, 77, 0, 1), 24);

// Stand-ins for the helper: shell scripts in a temporary folder that write what a
// helper might, good or bad.
class ArpHelperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "bvx-arp-helper-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { fs::remove_all(folder_); }

  std::string Script(const std::string& name, const std::string& body) {
    const fs::path path = folder_ / name;
    std::ofstream(path) << "#!/bin/sh\n" << body << '\n';
    fs::permissions(path, fs::perms(0755));
    return path.string();
  }

  fs::path folder_;
};

TEST_F(ArpHelperTest, StartRefusesAHelperThatDoesNotSweepTheSubnet) {
  const struct {
    const char* Name;
    const char* Body;
    const char* Error;
  } cases[] = {
      {"no-capability", "echo 'bvx-arp-sweep: no CAP_NET_RAW' >&2; exit 3",
       "ARP helper no-capability: ended before it swept: exit status 3"},
      {"other-subnet", "echo 'sweep 10.1.0.1/16'; exec sleep 30",
       "ARP helper other-subnet: sweeps 10.1.0.1/16, not 10.77.0.1/24"},
      {"other-address", "echo 'sweep 10.77.0.9/24'; exec sleep 30",
       "ARP helper other-address: sweeps 10.77.0.9/24, not 10.77.0.1/24"},
      {"chatter", "echo 'hello'; exec sleep 30",
       "ARP helper chatter: began with something other than its subnet"},
      {"flood", "yes | tr -d '\\n'", "ARP helper flood: a line longer than 40 bytes"},
  };
  for (const auto& c : cases) {
    const auto helper = ArpHelper::Start(Script(c.Name, c.Body), "lan0", kOwn);
    ASSERT_FALSE(helper.has_value()) << c.Name;
    EXPECT_EQ(helper.error().Message(), c.Error);
  }
  EXPECT_EQ(testsupport::ZombieChildCount(), 0) << "every refused helper was ended and reaped";
}

TEST_F(ArpHelperTest, AStopWhileItStartsEndsIt) {
  std::stop_source stop;
  std::jthread stopper([&stop] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    stop.request_stop();
  });
  const auto helper =
      ArpHelper::Start(Script("silent", "exec sleep 30"), "lan0", kOwn, stop.get_token());
  ASSERT_FALSE(helper.has_value());
  EXPECT_EQ(helper.error().Message(),
            "ARP helper silent: ended before it swept: killed by signal 9");
  EXPECT_EQ(testsupport::ZombieChildCount(), 0);
}

TEST_F(ArpHelperTest, SweepReportsEachAddressOfTheSubnetOnce) {
  // It is given only the interface name, and it answers as the real one would, with a
  // repeat and an address outside the subnet thrown in.
  const std::string program = Script("helper", R"([ "$#" = 1 ] && [ "$1" = lan0 ] || exit 2
echo 'sweep 10.77.0.1/24'
echo '10.77.0.2 00:03:93:77:00:02'
echo '10.77.0.3'
echo '10.77.0.2'
echo '10.78.0.4 00:03:93:77:00:04'
echo '10.77.0.5 b8:27:eb:12:34:05')");
  auto helper = ArpHelper::Start(program, "lan0", kOwn);
  ASSERT_TRUE(helper.has_value()) << helper.error().Message();
  std::vector<std::string> ended;
  const auto swept = helper->Sweep(
      [&](nic::IPv4Address addr, std::optional<nic::MacAddress> mac) {
        ended.push_back(addr.String() + " " + (mac ? mac->String() : "-"));
      },
      {});
  ASSERT_TRUE(swept.has_value()) << swept.error().Message();
  EXPECT_EQ(ended, (std::vector<std::string>{"10.77.0.2 00:03:93:77:00:02", "10.77.0.3 -",
                                             "10.77.0.5 b8:27:eb:12:34:05"}));
}

TEST_F(ArpHelperTest, SweepFailsOnAnythingButAnswersAndOnABadEnd) {
  const struct {
    const char* Name;
    const char* Body;
    const char* Error;
    std::size_t Reported;
  } cases[] = {
      {"garbage", "echo 'sweep 10.77.0.1/24'; echo '10.77.0.2'; echo '10.77.0.3 <b>'",
       "ARP helper garbage: wrote a line that is not an answer", 1},
      {"second-sweep", "echo 'sweep 10.77.0.1/24'; echo 'sweep 10.77.0.1/24'",
       "ARP helper second-sweep: wrote a line that is not an answer", 0},
      {"crash", "echo 'sweep 10.77.0.1/24'; echo '10.77.0.2'; kill -9 $$",
       "ARP helper crash: killed by signal 9", 1},
      {"endless", "echo 'sweep 10.77.0.1/24'; while :; do echo '10.77.0.2'; done",
       "ARP helper endless: wrote more lines than its subnet has addresses", 1},
  };
  for (const auto& c : cases) {
    auto helper = ArpHelper::Start(Script(c.Name, c.Body), "lan0", kOwn);
    ASSERT_TRUE(helper.has_value()) << c.Name << ": " << helper.error().Message();
    std::size_t reported = 0;
    const auto swept =
        helper->Sweep([&](nic::IPv4Address, std::optional<nic::MacAddress>) { ++reported; }, {});
    ASSERT_FALSE(swept.has_value()) << c.Name;
    EXPECT_EQ(swept.error().Message(), c.Error);
    EXPECT_EQ(reported, c.Reported) << c.Name;
  }
}

}  // namespace
}  // namespace scanner
